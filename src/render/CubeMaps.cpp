// Background settings, the background-type table, the cube-map folders and their face files.

#include "base/ResourceFolder.h"
#include "sky/CubeFaceLookup.h"
#include "render/CubeMapFiles.h"
#include "render/ImageLoader.h"
#include "render/Background.h"

#include <filesystem>
#include <memory>
#include <string>

// The table is cleared first, so after each call it holds exactly these six background types.
void Background::InitParameters() {
    params_.clear();
    params_[BackgroundClearSky] = {{10.0f, 0.6f, 0.7f, 0.0f}, L"ClearSky"};
    params_[BackgroundFine1] = {{10.0f, 0.6f, 0.7f, 0.0f}, L"Fine1"};
    params_[BackgroundFine2] = {{20.0f, 0.6f, 0.7f, 0.0f}, L"Fine2"};
    params_[BackgroundCloudy1] = {{20.0f, 0.6f, 0.7f, 0.0f}, L"Cloudy1"};
    params_[BackgroundCloudy2] = {{40.0f, 0.15f, 0.4f, 0.0f}, L"Cloudy2"};
    params_[BackgroundTexture] = {{10.0f, 0.25f, 0.7f, 10000.0f}, L"Texture"};
}

void Background::ScanCubeMaps() {
    // Scanning replaces the name list, then re-chooses the index against it.
    SetCubeMapNames(ListCubeMapFolders((std::filesystem::path(ResourceFolder()) / "CubeMaps").string()));
}

void Background::SetCubeMapNames(std::vector<std::wstring> names) {
    // Only the name list is replaced outside the lock; cubeMapIndex_, which the setters also
    // write, is updated under it.
    cubeMapNames_ = std::move(names);
    std::lock_guard lock(mutex_);
    // A first scan with cubeMapIndex_ at -1 picks the default cube map; any index already chosen
    // is kept even if the list has changed.
    cubeMapIndex_ = ChooseCubeMapIndex(cubeMapNames_, cubeMapIndex_);
}

bool Background::LoadCubeMapFaces() {
    int index;
    {
        std::lock_guard lock(mutex_);
        index = cubeMapIndex_;
    }
    // A stop may have left the same cube map decoding: wait for that rather than start again.
    if (!pendingFaces_ || pendingFaces_->index != index) {
        // The posted task and pendingFaces_ share the result, so it stays alive while the task
        // writes into it, even after pendingFaces_ is replaced.
        auto loaded = std::make_shared<PendingCubeFaces>();
        loaded->index = index;
        // An index outside the list loads nothing: the background stays black.
        std::string folder;
        if (index >= 0 && index < static_cast<int>(cubeMapNames_.size()))
            folder = CubeMapFolderPath(ResourceFolder(), cubeMapNames_[index]);
        if (!folder.empty() && loader_) {
            const int width = kFaceSize, height = kFaceSize;
            loader_->Post([loaded, folder, width, height](const std::atomic<bool>& cancelled) {
                // Cancellation is checked only between faces: a face already being decoded
                // finishes.
                for (int k = 0; k < sky::CubeFaceCount && !cancelled; ++k) {
                    // A missing or unreadable face stays null (black); the others still load.
                    const std::string path =
                        (std::filesystem::path(folder) / (std::string(sky::kCubeFaceNames[k]) + ".jpg"))
                            .string();
                    loaded->faces[k].reset(LoadCubeFaceFile(path, width, height));
                }
            });
        }
        // This is set even when nothing was posted, so the transfer below installs six null
        // (black) faces.
        pendingFaces_ = std::move(loaded);
    }
    // On a stop, pendingFaces_ is kept, so the next call for the same index waits for the same
    // work instead of posting it again.
    if (loader_ && !loader_->WaitIdle([this] { return stopRequested_ && stopRequested_(); }))
        return false;
    // The old faces are freed before the new pointers replace them; faces_ then owns the buffers
    // released from the pending set.
    FreeFaces();
    for (int k = 0; k < sky::CubeFaceCount; ++k)
        faces_[k] = pendingFaces_->faces[k].release();
    loadedCubeMapIndex_ = index;
    pendingFaces_.reset();
    return true;
}

void Background::SetType(BackgroundType type) {
    std::lock_guard lock(mutex_);
    type_ = type;
    // typeChanged_ is set only here, beside the general dirty_ flag that every setter raises.
    dirty_ = typeChanged_ = true;
    ++generation_;
}

void Background::SetCubeMap(int index) {
    std::lock_guard lock(mutex_);
    cubeMapIndex_ = index;
    dirty_ = true;
    ++generation_;
}

BackgroundOptions Background::GetOptions() {
    BackgroundOptions choices;
    {
        std::lock_guard lock(mutex_);
        choices.type = type_;
        // Type and cube map are read under one lock, so they form a pair that was current at the
        // same moment.
        choices.cubeMap = cubeMapIndex_;
    }
    // Both lists are written only by Init, which the owner calls on this thread.
    choices.params = params_;
    choices.cubeMapNames = cubeMapNames_;
    return choices;
}

bool Background::Dirty() {
    std::lock_guard lock(mutex_);
    return dirty_;
}

void Background::SetJulianDay(double julianDay) {
    std::lock_guard lock(mutex_);
    sun_.julianDay = julianDay;
    dirty_ = true;
    ++generation_;
}

SunSettings Background::GetSunSettings() {
    std::lock_guard lock(mutex_);
    return sun_;
}

void Background::SetSunSettings(const SunSettings& settings) {
    std::lock_guard lock(mutex_);
    sun_ = settings;
    dirty_ = true;
    ++generation_;
}
