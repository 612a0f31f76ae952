// Background settings, the background-type table, the cube-map folders and their face files.

#include "base/ResourceFolder.h"
#include "sky/CubeFaceLookup.h"
#include "render/CubeMapFiles.h"
#include "render/ImageLoader.h"
#include "render/RaytraceImpl.h"

#include <filesystem>
#include <memory>
#include <string>

void RaytraceImpl::InitBackgroundParams() {
    backgroundParams.clear();
    backgroundParams[BackgroundClearSky] = {{10.0f, 0.6f, 0.7f, 0.0f}, L"ClearSky"};
    backgroundParams[BackgroundFine1] = {{10.0f, 0.6f, 0.7f, 0.0f}, L"Fine1"};
    backgroundParams[BackgroundFine2] = {{20.0f, 0.6f, 0.7f, 0.0f}, L"Fine2"};
    backgroundParams[BackgroundCloudy1] = {{20.0f, 0.6f, 0.7f, 0.0f}, L"Cloudy1"};
    backgroundParams[BackgroundCloudy2] = {{40.0f, 0.15f, 0.4f, 0.0f}, L"Cloudy2"};
    backgroundParams[BackgroundTexture] = {{10.0f, 0.25f, 0.7f, 10000.0f}, L"Texture"};
}

void RaytraceImpl::ScanCubeMaps() {
    cubeMapNames = ListCubeMapFolders((std::filesystem::path(ResourceFolder()) / "CubeMaps").string());
    std::lock_guard lock(backgroundMutex_);
    cubeMapIndex = ChooseCubeMapIndex(cubeMapNames, cubeMapIndex);
}

bool RaytraceImpl::LoadCubeMapFaces() {
    int index;
    {
        std::lock_guard lock(backgroundMutex_);
        index = cubeMapIndex;
    }
    // A stop may have left the same cube map decoding: wait for that rather than start again.
    if (!pendingFaces_ || pendingFaces_->index != index) {
        auto loaded = std::make_shared<PendingCubeFaces>();
        loaded->index = index;
        // An index outside the list loads nothing: the background stays black.
        std::string folder;
        if (index >= 0 && index < static_cast<int>(cubeMapNames.size()))
            folder = CubeMapFolderPath(ResourceFolder(), cubeMapNames[index]);
        if (!folder.empty()) {
            const int width = cubeFaceSize[0], height = cubeFaceSize[1];
            imageLoader_->Post([loaded, folder, width, height](const std::atomic<bool>& cancelled) {
                for (int k = 0; k < sky::CubeFaceCount && !cancelled; ++k) {
                    // A missing or unreadable face stays null (black); the others still load.
                    const std::string path =
                        (std::filesystem::path(folder) / (std::string(sky::kCubeFaceNames[k]) + ".jpg"))
                            .string();
                    loaded->faces[k].reset(LoadCubeFaceFile(path, width, height));
                }
            });
        }
        pendingFaces_ = std::move(loaded);
    }
    if (!imageLoader_->WaitIdle([this] { return state == RenderState::StopRequested; }))
        return false;
    FreeCubeFaces();
    for (int k = 0; k < sky::CubeFaceCount; ++k)
        cubeFaces[k] = pendingFaces_->faces[k].release();
    loadedCubeMapIndex_ = index;
    pendingFaces_.reset();
    return true;
}

void RaytraceImpl::SetBackgroundType(BackgroundType type) {
    std::lock_guard lock(backgroundMutex_);
    backgroundType = type;
    backgroundDirty = backgroundTypeChanged = true;
    ++backgroundGeneration_;
}

void RaytraceImpl::SetBackgroundTexture(int index) {
    std::lock_guard lock(backgroundMutex_);
    cubeMapIndex = index;
    backgroundDirty = true;
    ++backgroundGeneration_;
}

BackgroundOptions RaytraceImpl::GetBackgroundOptions() {
    BackgroundOptions choices;
    {
        std::lock_guard lock(backgroundMutex_);
        choices.type = backgroundType;
        choices.cubeMap = cubeMapIndex;
    }
    // Both lists are written only by PrepareRendering, on this thread.
    choices.params = backgroundParams;
    choices.cubeMapNames = cubeMapNames;
    return choices;
}

void RaytraceImpl::SetJulianDay(double julianDay) {
    std::lock_guard lock(backgroundMutex_);
    sun.julianDay = julianDay;
    backgroundDirty = true;
    ++backgroundGeneration_;
}

SunSettings RaytraceImpl::GetSunSettings() {
    std::lock_guard lock(backgroundMutex_);
    return sun;
}

void RaytraceImpl::SetSunSettings(const SunSettings& settings) {
    std::lock_guard lock(backgroundMutex_);
    sun = settings;
    backgroundDirty = true;
    ++backgroundGeneration_;
}
