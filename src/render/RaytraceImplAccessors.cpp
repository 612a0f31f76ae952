// What the user interface reads and sets directly: pixel steps, camera orientation, render times,
// tone settings and the antialias setting's names, indexes and factors.

#include <mutex>

#include "base/Geometry.h"
#include "render/RaytraceImpl.h"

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
    if (retone && state.load() == RenderStateIdle)
        ToneMap(true);
}

void RaytraceImpl::SetContrast(bool retone, float value) {
    contrast = value;
    if (retone && state.load() == RenderStateIdle)
        ToneMap(true);
}

void RaytraceImpl::SetGamma(bool retone, float value) {
    gamma = value;
    if (retone && state.load() == RenderStateIdle)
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
