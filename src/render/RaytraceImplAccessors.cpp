// What the owner reads and sets directly: callbacks, the delivered frame, pixel steps, the
// requested camera, tone and light settings, the scene's summary and export, and the antialias
// setting's names, indexes and factors.

#include <mutex>

#include "render/EmbreeXMLWriter.h"
#include "render/RaytraceImpl.h"

void RaytraceImpl::SetCallbacks(const RendererCallbacks& callbacks) {
    finishedCallback = callbacks.finished;
    progressCallback = callbacks.progress;
    messageCallback = callbacks.message;
    failureCallback = callbacks.failure;
    idleCallback = callbacks.idle;
    finishedUserData = progressUserData = messageUserData = failureUserData = idleUserData =
        callbacks.userData;
}

RenderedFrame RaytraceImpl::GetFrame() const {
    RenderedFrame frame;
    frame.image = image;
    frame.width = baseFrame.width;
    frame.height = baseFrame.height;
    frame.rowBytes = imageRowBytes;
    frame.renderTime = baseFrame.renderTime.load();
    frame.antialiasTime = antialiasFrame.renderTime.load();
    for (const BlockCallCounter& counter : renderBlockCalls_)
        frame.renderBlockCalls += counter.calls.load(std::memory_order_relaxed);
    frame.pass = PassKind(currentSettings.passKind);
    frame.camera = currentCamera;
    return frame;
}

SceneSummary RaytraceImpl::GetSceneSummary() const {
    SceneSummary summary;
    summary.materialCount = int(scene.materials.size());
    summary.meshCount = int(scene.meshes.size());
    summary.triangleCount = scene.triangleCount;
    summary.boundsMin = scene.boundsMin;
    summary.boundsMax = scene.boundsMax;
    return summary;
}

TextureReport RaytraceImpl::GetTextureReport() const {
    return textureCache_->Report();
}

Camera RaytraceImpl::GetRequestedCamera() {
    std::lock_guard<std::mutex> lock(mutex);
    return requestedCamera;
}

// A request copies the factors under the mutex.
void RaytraceImpl::SetLightFactors(const LightFactors& factors) {
    std::lock_guard<std::mutex> lock(mutex);
    lightFactors = factors;
}

bool RaytraceImpl::ExportEmbreeXML(const std::string& xmlPath, const std::string& binPath,
                                   const std::string& baseFolder, std::string* error) {
    // The first sky, drawn beside the scene build, places the sun among the lights: the export
    // waits for it. The render loop changes the scene only under the mutex; the passes only read it.
    WaitForFirstSkyFaces();
    std::lock_guard<std::mutex> lock(mutex);
    return ::ExportEmbreeXML(&scene, xmlPath, binPath, baseFolder, error);
}

void RaytraceImpl::GetPixelStep(Vec3& x, Vec3& y, float scale) {
    std::lock_guard<std::mutex> lock(mutex);
    x = baseFrame.params.xStep * scale;
    y = baseFrame.params.yStep * scale;
}

// A tone change re-maps the finished image at once, but only while no frame is being rendered.
void RaytraceImpl::SetTone(float brightnessValue, float contrastValue, float gammaValue, bool retone) {
    brightness = brightnessValue;
    contrast = contrastValue;
    gamma = gammaValue;
    if (retone && state.load() == RenderState::Idle)
        ToneMap(true);
}

int AntialiasFactor(int index) {
    static constexpr int kFactors[3] = {2, 4, 8};
    return (index >= 0 && index <= 2) ? kFactors[index] : 2;
}

std::wstring AntialiasName(int index) {
    return index == 2 ? L"64x" : index == 1 ? L"16x" : L"4x";
}

int AntialiasIndex(const std::wstring& name) {
    return name == L"16x" ? 1 : name == L"64x" ? 2 : 0;
}

int AntialiasIndexForFactor(int factor) {
    return factor == 4 ? 1 : factor == 8 ? 2 : 0;
}
