/*
 * Gives tests direct access to a RaytraceImpl's internals: sizing workers, building the scene,
 * aiming both frames, running one pass on the calling thread, and waiting on or probing its render
 * queue, image loader and request mutex. Fault injection either appends a FaultyMesh to the
 * scene's meshes, so the fault fires when the next scene build attaches that mesh, or posts a
 * throwing job to the image loader for a texture-decode fault. The one-pass helpers are meant to
 * run in order: BuildScene, then Aim, then RunPass.
 */
#include "RenderTestSeam.h"

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>

#include "render/EmbreeDevice.h"
#include "render/ImageLoader.h"

namespace {

// A mesh of no triangles whose entry into the ray-tracing scene meets the fault.
class FaultyMesh : public StaticMesh {
public:
    explicit FaultyMesh(BuildFault fault) : fault_(fault) {}
    // Allocation and Thread throw before StaticMesh::Attach runs, so the mesh never joins the
    // scene; the other two faults fall through to a normal attach.
    void Attach(RTCScene scene, RaytraceImpl* renderer) override {
        switch (fault_) {
            case BuildFault::Allocation:
                throw std::bad_alloc();
            case BuildFault::Thread:
                throw std::system_error(EAGAIN, std::generic_category(), "thread creation");
            case BuildFault::EmbreeAllocation: {
                // A buffer no process can hold: embree catches its allocation failure and reports
                // it on the device, as it would for a real scene too large for the memory left.
                RTCGeometry g = rtcNewGeometry(EmbreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
                rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, size_t(1) << 20,
                                        0xffffffffu);
                // The geometry is released without being committed or attached, so only the error
                // left on the device remains.
                rtcReleaseGeometry(g);
                break;
            }
            case BuildFault::TextureDecode:
                break;
        }
        StaticMesh::Attach(scene, renderer);
    }

private:
    BuildFault fault_;
};

}  // namespace

// Returns workerCount as it stands after AllocateRenderingContexts, so any limit applied there
// shows up in the result.
int RenderTestSeam::SetWorkers(RaytraceImpl& r, int count) {
    r.workerCount = count;
    r.AllocateRenderingContexts();
    return r.workerCount;
}

void RenderTestSeam::BuildScene(RaytraceImpl& r) {
    r.scene.Build(&r);
    r.PrepareLEMLights();
}

void RenderTestSeam::Aim(RaytraceImpl& r, const Camera& camera) {
    r.currentCamera = camera;
    r.requestedCamera = camera;
    r.ComputeCameraParams(camera, r.baseFrame.width, r.baseFrame.height, r.baseFrame.params);
    r.ComputeCameraParams(camera, r.antialiasFrame.width, r.antialiasFrame.height, r.antialiasFrame.params);
    // Marks the scene dirty before calling Update with the camera's direction, so the update runs
    // for the new direction.
    r.scene.dirty = true;
    r.scene.Update(camera.direction);
}

void RenderTestSeam::RunPass(RaytraceImpl& r, PassKind kind, const PassOptions& options) {
    r.EnsureWorkers();
    r.currentSettings.lightFactors = r.lightFactors;
    r.frameSeed = options.frameSeed;
    r.reportProgress = options.reportProgress;
    r.interruptible = options.interrupted;
    // The pending request is what makes an interruptible pass stop at once.
    if (options.interrupted)
        r.state = RenderState::RequestPending;
    // PassAntialias renders into antialiasFrame; every other kind renders into baseFrame.
    r.RunPass(kind, kind == PassAntialias ? &r.antialiasFrame : &r.baseFrame);
    // Cleared afterwards so later passes are not interruptible by default.
    r.interruptible = false;
}

void RenderTestSeam::DrainRenderQueue(RaytraceImpl& r) {
    // An empty task: sync returns once everything queued before it has run. Nothing happens when
    // there is no render queue.
    if (r.renderQueue)
        r.renderQueue->sync([] {});
}

bool RenderTestSeam::WaitForTextureWork(RaytraceImpl& r, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate turns true once the deadline passes; with a 500 ms timeout it stops the wait
    // 500 ms after this call.
    return r.imageLoader_->WaitIdle([deadline] { return std::chrono::steady_clock::now() >= deadline; });
}

bool RenderTestSeam::RequestMutexFree(RaytraceImpl& r) {
    // try_to_lock never blocks, and probe releases the mutex when it goes out of scope.
    std::unique_lock<std::mutex> probe(r.mutex, std::try_to_lock);
    return probe.owns_lock();
}

void RenderTestSeam::PostToLoader(RaytraceImpl& r, std::function<void(const std::atomic<bool>&)> work) {
    r.imageLoader_->Post(std::move(work));
}

void RenderTestSeam::UseTextureBudget(RaytraceImpl& r, TextureBudget& budget, int64_t process) {
    r.textureCache_ = TextureCache::Create(budget, process);
}

void RenderTestSeam::InjectBuildFault(RaytraceImpl& r, BuildFault fault) {
    // A decode fault needs no mesh: the posted job throws inside the loader, so FaultyMesh never
    // receives TextureDecode from this path.
    if (fault == BuildFault::TextureDecode) {
        r.imageLoader_->Post([](const std::atomic<bool>&) { throw std::bad_alloc(); });
        return;
    }
    r.scene.meshes.push_back(std::make_shared<FaultyMesh>(fault));
}
