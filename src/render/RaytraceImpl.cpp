#include "render/RaytraceImpl.h"

#include "base/Log.h"
#include "base/PageMapping.h"
#include "base/SystemTime.h"
#include "base/WorkerPool.h"
#include "render/EmbreeDevice.h"
#include "render/ImageLoader.h"
#include "vp/VpImage.h"
#include "vp/VpInit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

bool IsFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// v scaled to unit length, or false when it is zero or not finite.
bool Normalized(const Vec3& v, Vec3& out) {
    if (!IsFinite(v))
        return false;
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    out = {float(v.x / length), float(v.y / length), float(v.z / length)};
    return true;
}

bool Parallel(const Vec3& a, const Vec3& b) {
    return Length(Cross(a, b)) < 1e-6f;
}

}  // namespace

RaytraceImpl::RaytraceImpl(int64_t process)
    : textureCache_(TextureCache::Create(TextureBudget::Shared(), process))
    , imageLoader_(ImageLoader::Create(DecodePool::Shared(), process)) {
    vpInit();
    // No thread and no rendering context yet: a model that never sends a face costs only its
    // records. The workers come with the first faces (EnsureWorkers), the render queue with the
    // prepare call.
    Initialize();
}

RaytraceImpl::~RaytraceImpl() {
    if (!released)
        Release();
    renderQueue.reset();     // joins the queue's thread before any member it might touch goes
    imageLoader_->Cancel();  // drops queued files; those decoding end by themselves, unwaited for
}

void RaytraceImpl::SetPacketWidth(int width) {
    // 1: every ray of a tile alone; otherwise a tile's active lanes go to embree as one stream.
    packetWidth = width == 1 ? 1 : kTileLanes;
}

void RaytraceImpl::PrepareSharedTables() {
    SharedConeDirections();
    Background::MakeDefaultCloudShapes();
    // The ray-tracing device too, which the first model's build would otherwise make; without one,
    // that build tries again and reports it.
    try {
        EmbreeDevice();
    } catch (const std::exception&) {}
}

void RaytraceImpl::Initialize() {
    workerCount = std::clamp(WorkerPool::UsableCores(), 1, kMaxWorkers);
    SetPacketWidth(kTileLanes);
    state = RenderState::NeverRendered;
    currentFrame = nullptr;
    finishedCallback = nullptr, finishedUserData = nullptr;
    progressCallback = nullptr, progressUserData = nullptr;
    messageCallback = nullptr, messageUserData = nullptr;
    failureCallback = nullptr, failureUserData = nullptr;

    ComputeGaussianWeights();
    sfmt_init_gen_rand(&sfmt, 1234);
    GenerateHemisphereDirections();

    scene.Clear();
    // Placeholder for the sun until the first background rebuild places it.
    Light sunLight;
    sunLight.type = LightTypeDirectional;
    std::fill(std::begin(sunLight.colour), std::end(sunLight.colour), 10000.0f);
    std::fill(std::begin(sunLight.direction), std::end(sunLight.direction), 10000.0f);
    scene.lights.push_back(sunLight);
}

void RaytraceImpl::FreeImages() {
    vpImageFree(baseFrame.pixels);
    vpImageFree(antialiasFrame.pixels);
    vpImageFree(image);
    baseFrame.pixels = antialiasFrame.pixels = nullptr;
    image = nullptr;
    edgeMask.clear();
}

void RaytraceImpl::SetImageSize(int width, int height, int antialiasIndex) {
    const RenderState s = state;
    if (s == RenderState::RequestPending || s == RenderState::Rendering)
        Stop();
    FreeImages();
    if (antialiasIndex != -1)
        antialiasSetting_ = AntialiasFactor(antialiasIndex);
    supersampling = antialiasSetting_;

    width = std::max(width, 0);
    height = std::max(height, 0);
    baseFrame.width = width;
    baseFrame.height = height;
    baseFrame.renderTime = 0.0;
    antialiasFrame.renderTime = 0.0;
    imageRowBytes = int((3 * int64_t(width) + 3) & ~int64_t(3));
    int32_t step = 0;
    baseFrame.pixels = vpImageAlloc32f3(width, height, &step);
    baseFrame.rowBytes = step;
    image = vpImageAlloc8u3(width, height, &step);
    if (!baseFrame.pixels || !image) {
        if (width > 0 && height > 0)
            Log("renderer: no memory for a %d x %d image", width, height);
        FreeImages();
        baseFrame.rowBytes = 0;
        antialiasFrame.width = antialiasFrame.height = antialiasFrame.rowBytes = 0;
        return;
    }
    edgeMask.assign(size_t(width) * size_t(height), 0);
    // A new window's first frame touches its images first: on huge pages where the kernel offers
    // them, that is one fault per 2 MiB instead of one per 4 KiB.
    AdviseHugePages(baseFrame.pixels, size_t(baseFrame.rowBytes) * size_t(height));

    // A supersampled image that does not fit in memory (or in one image block) gets a lower
    // factor; without any, the frames end after full shading.
    for (int k = supersampling; k >= 2; k /= 2) {
        const int64_t w = int64_t(width) * k, h = int64_t(height) * k;
        if (w > INT32_MAX || h > INT32_MAX)
            continue;
        antialiasFrame.pixels = vpImageAlloc32f3(int32_t(w), int32_t(h), &step);
        if (antialiasFrame.pixels) {
            AdviseHugePages(antialiasFrame.pixels, size_t(step) * size_t(h));
            supersampling = k;
            antialiasFrame.width = int(w);
            antialiasFrame.height = int(h);
            antialiasFrame.rowBytes = step;
            return;
        }
    }
    Log("renderer: no memory for antialiasing a %d x %d image", width, height);
    antialiasFrame.width = antialiasFrame.height = antialiasFrame.rowBytes = 0;
}

void RaytraceImpl::GetImageSize(int* width, int* height) const {
    if (width)
        *width = baseFrame.width;
    if (height)
        *height = baseFrame.height;
}

void RaytraceImpl::EnsureWorkers() {
    if (!contexts && !released)
        AllocateRenderingContexts();
}

void RaytraceImpl::PrepareRendering() {
    if (prepared_) {
        Log("renderer: the scene is already prepared");
        return;
    }
    if (released) {
        Log("renderer: the renderer is released; nothing is prepared");
        return;
    }
    FillWaitingFaces();
    // Made here, before the render queue runs anything: that queue and the GUI thread's tone
    // mapping then only read them. Out of memory or threads the model cannot be shown: its owner is
    // told (there is no render queue to tell it from), and the viewer with its other windows goes on.
    try {
        EnsureWorkers();
        renderQueue = std::make_unique<SerialQueue>("render");
    } catch (const std::bad_alloc&) {
        ReportFailure("memory");
        return;
    } catch (const std::system_error& error) {
        Log("renderer: the model cannot be prepared: %s", error.what());
        ReportFailure("threads");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        Vec3 lo{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
        Vec3 hi{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
        for (const auto& mesh : scene.meshes) {
            const auto& raw = mesh->vertices;
            for (size_t i = 0; i + Mesh::kVertexFloats <= raw.size(); i += Mesh::kVertexFloats) {
                lo = {std::min(lo.x, raw[i]), std::min(lo.y, raw[i + 1]), std::min(lo.z, raw[i + 2])};
                hi = {std::max(hi.x, raw[i]), std::max(hi.y, raw[i + 1]), std::max(hi.z, raw[i + 2])};
            }
        }
        scene.boundsMin = lo;
        scene.boundsMax = hi;
    }
    PrepareLEMLights();
    // Textures given back to make room for another model come into the materials between frames.
    textureCache_->OnReduced([this] {
        texturesReduced_ = true;
        renderQueue->async([this] { TakeReducedTextures(); });
    });
    prepared_ = true;
    // The build reads the textures' sizes, which may still be decoding: it waits for them on the
    // render queue, ahead of the first frame. It needs nothing of the background, which is set up
    // here meanwhile.
    renderQueue->async([this] { BuildScene(); });
    background_.Init();
    // The first frame's sky does not depend on the scene: where asked for, its faces are drawn
    // beside the build, and the render loop waits for them before its own (then unneeded) redraw.
    std::lock_guard backgroundLock(backgroundStartMutex_);
    StartFirstSkyFaces();
}

bool RaytraceImpl::BuildScene() {
    if (sceneBuilt_)
        return true;
    if (failed_)
        return false;
    textureCache_->Close(*imageLoader_);
    if (!imageLoader_->WaitIdle([this] { return WaitForTexturesAbandoned(); }))
        return false;  // the next frame's loop tries again
    // Out of memory or threads the window cannot show its model: its owner is told, and the
    // viewer with its other windows goes on.
    const char* missing = nullptr;
    try {
        // A texture that could not be decoded, or uploaded faces or lights that could not be kept,
        // for want of memory leave the model incomplete.
        if (imageLoader_->RanOutOfMemory() || inputOutOfMemory_)
            throw std::bad_alloc();
        std::lock_guard<std::mutex> lock(mutex);
        InstallLoadedTextures();
        scene.Build(this, workerPool.get());
        sceneBuilt_ = true;
        return true;
    } catch (const std::bad_alloc&) {
        missing = "memory";
    } catch (const std::system_error& error) {
        Log("renderer: the scene cannot be built: %s", error.what());
        missing = "threads";
    } catch (const std::runtime_error& error) {
        // No embree device could be made.
        Log("renderer: the scene cannot be built: %s", error.what());
        missing = "ray-tracing device";
    }
    ReportFailure(missing);
    return false;
}

void RaytraceImpl::ReportFailure(const char* what) {
    if (failed_)
        return;
    failed_ = true;
    Log("renderer: no %s left for the model's scene; nothing more is rendered", what);
    if (failureCallback)
        failureCallback(failureUserData, what);
}

void RaytraceImpl::RunRenderLoop() {
    try {
        RenderLoop();
        return;
    } catch (const std::bad_alloc&) {
        ReportFailure("memory");
    } catch (const std::system_error& error) {
        Log("renderer: a frame cannot be rendered: %s", error.what());
        ReportFailure("threads");
    }
    // The loop left mid-way: later requests must find it idle to start another.
    std::lock_guard<std::mutex> lock(mutex);
    state = RenderState::Idle;
}

bool RaytraceImpl::WaitForTexturesAbandoned() const {
    return state == RenderState::StopRequested || bakeInputAbandoned_;
}

void RaytraceImpl::FinishLoading() {
    if (!prepared_) {
        // The textures queued so far are planned as the model's: later ones make a round of their own.
        textureCache_->Close(*imageLoader_);
        if (imageLoader_->WaitIdle([this] { return WaitForTexturesAbandoned(); }))
            InstallLoadedTextures();
        return;
    }
    renderQueue->sync([this] { BuildScene(); });
}

void RaytraceImpl::StoreRequestedCamera(const Camera& camera) {
    Camera& c = requestedCamera;
    if (IsFinite(camera.position))
        c.position = camera.position;
    if (IsFinite(camera.target))
        c.target = camera.target;
    if (std::isfinite(camera.fov) && camera.fov > 0.0f && camera.fov < 3.14159f)
        c.fov = camera.fov;
    Vec3 d = c.direction, u = c.up;
    Normalized(camera.direction, d);
    Vec3 requestedUp;
    if (Normalized(camera.up, requestedUp))
        u = requestedUp;
    if (Parallel(d, u)) {
        // No image plane: keep the last up when it still works, else any perpendicular.
        if (Parallel(d, c.up)) {
            const Vec3 axis = std::fabs(d.z) < 0.9f ? Vec3{0.0f, 0.0f, 1.0f} : Vec3{0.0f, 1.0f, 0.0f};
            Normalized(axis - d * Dot(axis, d), u);
        } else {
            u = c.up;
        }
    }
    c.direction = d;
    c.up = u;
}

void RaytraceImpl::Render(const Camera& camera, RenderMode mode, bool report) {
    std::lock_guard<std::mutex> lock(mutex);
    sfmt_init_gen_rand(&sfmt, 1234);
    reportProgress = report;
    StoreRequestedCamera(camera);
    requestedSettings.passKind = PassNone;
    requestedSettings.mode = mode;
    requestedSettings.lightFactors = lightFactors;
    if (!prepared_)
        return;  // nothing to render yet; the request is kept for Rerender
    const RenderState old = state.exchange(RenderState::RequestPending);
    if (old == RenderState::NeverRendered || old == RenderState::Idle)
        renderQueue->async([this] { RunRenderLoop(); });
}

void RaytraceImpl::Rerender(RenderMode mode, bool report) {
    Render(GetRequestedCamera(), mode, report);
}

void RaytraceImpl::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (state == RenderState::StopRequested)
            return;
        state = RenderState::StopRequested;
    }
    // A loop waiting for image files gives up on the stop (the files go on decoding).
    imageLoader_->Wake();
    if (!renderQueue) {  // never prepared: no loop has run
        std::lock_guard<std::mutex> lock(mutex);
        state = RenderState::Idle;
        return;
    }
    // The queue is serial: this runs only after a running loop has ended.
    renderQueue->sync([this] {
        std::lock_guard<std::mutex> lock(mutex);
        state = RenderState::Idle;
    });
}

void RaytraceImpl::Release() {
    // No further reductions are posted; those posted run before the stop below returns.
    textureCache_->OnReduced(nullptr);
    Stop();
    WaitForFirstSkyFaces();
    FreeImages();
    background_.Release();
    FreeRenderingContexts();
    std::lock_guard<std::mutex> lock(mutex);
    scene.Clear();
    meshIntake_.Clear();
    pendingTextures_.clear();
    installedTextures_.clear();
    prepared_ = false;
    released = true;
}

void RaytraceImpl::ReportProgress(float fraction) {
    if (progressCallback)
        progressCallback(progressUserData, fraction);
}

bool RaytraceImpl::Interrupted() const {
    const RenderState s = state;
    return s == RenderState::StopRequested || s == RenderState::RequestPending;
}

void RaytraceImpl::RenderLoop() {
    const bool built = BuildScene();
    std::unique_lock<std::mutex> lock(mutex);
    while (built && state == RenderState::RequestPending) {
        // A time-of-day drag asks for mode 2: its background is drawn as a preview.
        const bool timeOfDayDrag = requestedSettings.mode == RenderMode::TimeOfDay;
        // The sky redraw takes a good part of a second: it runs without the request mutex so
        // that requests and picks from the user interface never wait for it. The background has
        // its own lock, and only this queue touches the faces and the sun, so the passes below
        // still see them complete.
        lock.unlock();
        ReportProgress(0.33f);
        WaitForFirstSkyFaces();
        if (timeOfDayDrag)
            background_.UpdatePreview();
        else
            background_.Update();
        lock.lock();
        // A stop that came during the rebuild ends the loop; a new request is taken below.
        if (state != RenderState::RequestPending)
            break;
        if (!lightMapBusy && texturesReduced_.exchange(false))
            InstallReducedTextures();
        ReportProgress(0.66f);
        currentCamera = requestedCamera;
        currentSettings = requestedSettings;
        frameSeed = sfmt_genrand_uint32(&sfmt);
        baseFrame.renderTime = 0.0;
        antialiasFrame.renderTime = 0.0;
        ComputeCameraParams(currentCamera, baseFrame.width, baseFrame.height, baseFrame.params);
        if (antialiasFrame.pixels)
            ComputeCameraParams(currentCamera, antialiasFrame.width, antialiasFrame.height,
                                antialiasFrame.params);
        scene.dirty = true;
        scene.Update(currentCamera.direction);
        if (!lightMapBusy)
            ReportProgress(1.0f);
        state = RenderState::Rendering;
        lock.unlock();

        // Nothing is rendered without a scene or an image.
        if (scene.rtcScene && baseFrame.pixels && image) {
            switch (currentSettings.mode) {
                case RenderMode::Preview:
                    RenderMode0();
                    break;
                case RenderMode::Navigation:
                    RenderMode1();
                    break;
                case RenderMode::TimeOfDay:
                    RenderMode2();
                    break;
                case RenderMode::Playback:
                    RenderMode3();
                    break;
                case RenderMode::Settings:
                    RenderMode4();
                    break;
                case RenderMode::Capture:
                    RenderMode5();
                    break;
                default:
                    break;
            }
        }

        lock.lock();
    }
    state = RenderState::Idle;
    lock.unlock();
    if (idleCallback)
        idleCallback(idleUserData);
}

void RaytraceImpl::Deliver(bool isDone, bool callback) {
    ToneMap(false);
    if (currentFrame)
        currentFrame->renderTime = GetTimeSeconds() - passStart;
    if (callback && finishedCallback)
        finishedCallback(finishedUserData, isDone);
}

void RaytraceImpl::FullShadingAndAntialias(bool mayInterrupt, bool deliverPass3) {
    interruptible = mayInterrupt;
    // Full shading shows the full background.
    const std::function<bool()> interrupted = [this] { return Interrupted(); };
    if (!background_.Refine(mayInterrupt ? interrupted : nullptr))
        return;
    RunPass(PassFullShading, &baseFrame);
    if (mayInterrupt && Interrupted())
        return;
    if (!antialiasFrame.pixels) {
        Deliver(true);
        return;
    }
    Deliver(false, deliverPass3);
    RunPass(PassAntialias, &antialiasFrame);
    if (mayInterrupt && Interrupted())
        return;
    Deliver(true);
}

void RaytraceImpl::RenderMode0() {
    interruptible = false;
    RunPass(PassFlatAmbient, &baseFrame);
    Deliver(true);
}

void RaytraceImpl::RenderMode1() {
    interruptible = false;
    RunPass(PassFlatAmbient, &baseFrame);
    Deliver(false);
    FullShadingAndAntialias(true, true);
}

void RaytraceImpl::RenderMode2() {
    interruptible = false;
    RunPass(PassDirectLight, &baseFrame);
    Deliver(false);
    FullShadingAndAntialias(true, true);
}

void RaytraceImpl::RenderMode3() {
    interruptible = false;
    RunPass(PassDirectLight, &baseFrame);
    Deliver(true);
}

void RaytraceImpl::RenderMode4() {
    FullShadingAndAntialias(true, true);
}

void RaytraceImpl::RenderMode5() {
    FullShadingAndAntialias(false, false);
}
