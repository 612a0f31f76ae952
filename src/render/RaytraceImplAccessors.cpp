// What the owner reads and sets directly: callbacks, pixel steps, the requested camera and its
// orientation, render times, tone and light settings, the scene export and the antialias
// setting's names, indexes and factors.

#include <mutex>

#include "base/Geometry.h"
#include "render/EmbreeXMLWriter.h"
#include "render/RaytraceImpl.h"

void RaytraceImpl::SetFinishedCallback(FinishedCallback callback, void* userData) {
    finishedCallback = callback;
    finishedUserData = userData;
}

void RaytraceImpl::SetProgressCallback(ProgressCallback callback, void* userData) {
    progressCallback = callback;
    progressUserData = userData;
}

void RaytraceImpl::SetMessageCallback(MessageCallback callback, void* userData) {
    messageCallback = callback;
    messageUserData = userData;
}

int RaytraceImpl::GetRenderBlockCallCount() const {
    int sum = 0;
    for (const BlockCallCounter& counter : renderBlockCalls_)
        sum += counter.calls.load(std::memory_order_relaxed);
    return sum;
}

Camera RaytraceImpl::GetRequestedCamera() {
    std::lock_guard<std::mutex> lock(mutex);
    return requestedCamera;
}

// A request copies the factors under the mutex.
LightFactors RaytraceImpl::GetLightFactors() {
    std::lock_guard<std::mutex> lock(mutex);
    return lightFactors;
}

void RaytraceImpl::SetLightFactors(const LightFactors& factors) {
    std::lock_guard<std::mutex> lock(mutex);
    lightFactors = factors;
}

bool RaytraceImpl::ExportEmbreeXML(const std::string& xmlPath, const std::string& binPath,
                                   const std::string& baseFolder, std::string* error) {
    // The render loop changes the scene only under the mutex; the passes only read it.
    std::lock_guard<std::mutex> lock(mutex);
    return ::ExportEmbreeXML(&scene, xmlPath, binPath, baseFolder, error);
}

void RaytraceImpl::GetPixelStep(Vec3& x, Vec3& y, float scale) {
    std::lock_guard<std::mutex> lock(mutex);
    x = baseFrame.params.xStep * scale;
    y = baseFrame.params.yStep * scale;
}

Quat RaytraceImpl::GetCameraOrientation() {
    std::lock_guard<std::mutex> lock(mutex);
    return DirectionToQuaternion(requestedCamera.direction);
}

void RaytraceImpl::GetRenderTimes(double& base, double& antialias) {
    base = baseFrame.renderTime.load();
    antialias = antialiasFrame.renderTime.load();
}

// A tone change re-maps the finished image at once, but only while no frame is being rendered.
void RaytraceImpl::SetBrightness(bool retone, float value) {
    brightness = value;
    if (retone && state.load() == RenderState::Idle)
        ToneMap(true);
}

void RaytraceImpl::SetContrast(bool retone, float value) {
    contrast = value;
    if (retone && state.load() == RenderState::Idle)
        ToneMap(true);
}

void RaytraceImpl::SetGamma(bool retone, float value) {
    gamma = value;
    if (retone && state.load() == RenderState::Idle)
        ToneMap(true);
}

int RaytraceImpl::SupersamplingFactor(int index) {
    return (index >= 0 && index <= 2) ? kAntialiasTable[index] : 2;
}

std::wstring RaytraceImpl::AntialiasName(int index) {
    return index == 2 ? L"64x" : index == 1 ? L"16x" : L"4x";
}

int RaytraceImpl::AntialiasIndex(const std::wstring& name) {
    return name == L"16x" ? 1 : name == L"64x" ? 2 : 0;
}

int RaytraceImpl::AntialiasIndexForFactor(int factor) {
    return factor == 4 ? 1 : factor == 8 ? 2 : 0;
}
