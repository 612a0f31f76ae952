// Background settings, the background-type table, the cube-map folders and their face files.

#include "base/ResourceFolder.h"
#include "render/CubeFaceLookup.h"
#include "render/CubeMapFiles.h"
#include "render/RaytraceImpl.h"

#include <filesystem>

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

void RaytraceImpl::LoadCubeMapFaces() {
    FreeCubeFaces();
    int index;
    {
        std::lock_guard lock(backgroundMutex_);
        index = cubeMapIndex;
    }
    loadedCubeMapIndex_ = index;
    // An index outside the list loads nothing: the background stays black.
    if (index < 0 || index >= static_cast<int>(cubeMapNames.size()))
        return;
    const std::string folder = CubeMapFolderPath(ResourceFolder(), cubeMapNames[index]);
    if (folder.empty())
        return;
    for (int k = 0; k < CubeFaceCount; ++k) {
        // A missing or unreadable face stays null (black); the others still load.
        const std::string path =
            (std::filesystem::path(folder) / (std::string(kCubeFaceNames[k]) + ".jpg")).string();
        cubeFaces[k] = LoadCubeFaceFile(path, cubeFaceSize[0], cubeFaceSize[1]);
    }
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

BackgroundType RaytraceImpl::GetBackgroundType() {
    std::lock_guard lock(backgroundMutex_);
    return backgroundType;
}

int RaytraceImpl::GetBackgroundTexture() {
    std::lock_guard lock(backgroundMutex_);
    return cubeMapIndex;
}

double RaytraceImpl::GetJulianDay() {
    std::lock_guard lock(backgroundMutex_);
    return sun.julianDay;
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
