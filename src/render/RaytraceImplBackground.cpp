// The renderer's side of its background: the first frame's faces drawn beside the scene build,
// and the settings, which the background object keeps.

#include "base/Log.h"
#include "render/RaytraceImpl.h"

#include <future>
#include <system_error>

void RaytraceImpl::DrawFirstSkyBesideBuild() {
    std::lock_guard lock(backgroundStartMutex_);
    earlyBackground_ = !prepared_;
}

void RaytraceImpl::StartFirstSkyFaces() {
    // Under backgroundStartMutex_, from PrepareRendering.
    if (!earlyBackground_)
        return;
    try {
        firstSkyFaces_ = std::async(std::launch::async, [this] { background_.Update(); }).share();
    } catch (const std::system_error&) {
        // No thread to spare: the render loop draws the faces.
    }
}

void RaytraceImpl::WaitForFirstSkyFaces() {
    std::lock_guard lock(backgroundStartMutex_);
    if (!firstSkyFaces_.valid())
        return;
    const std::shared_future<void> done = std::move(firstSkyFaces_);
    // The waiters (the render loop, a bake's sky samples, Release on the GUI thread) must not meet
    // what the drawing thread threw. A failed draw leaves the old faces and the background marked
    // dirty: the render loop draws them again on its own thread, where running out of memory
    // again is the window's error; until then the background stays plain.
    try {
        done.get();
    } catch (const std::exception& error) {
        Log("renderer: the first sky could not be drawn (%s); it is drawn again with the next frame",
            error.what());
    } catch (...) {
        Log("renderer: the first sky could not be drawn; it is drawn again with the next frame");
    }
}

void RaytraceImpl::SampleSkyColors(std::vector<Vec3>& colours, bool bgrOrder) {
    WaitForFirstSkyFaces();  // the first faces may still be drawn beside the scene build
    background_.SampleSkyColors(colours, bgrOrder);
}

void RaytraceImpl::SetBackgroundType(BackgroundType type) {
    background_.SetType(type);
}

void RaytraceImpl::SetBackgroundTexture(int index) {
    background_.SetCubeMap(index);
}

BackgroundOptions RaytraceImpl::GetBackgroundOptions() {
    return background_.GetOptions();
}

void RaytraceImpl::SetJulianDay(double julianDay) {
    background_.SetJulianDay(julianDay);
}

SunSettings RaytraceImpl::GetSunSettings() {
    return background_.GetSunSettings();
}

void RaytraceImpl::SetSunSettings(const SunSettings& settings) {
    background_.SetSunSettings(settings);
}
