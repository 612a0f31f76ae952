// View presets from the named scenes that the plug-in keeps for the model.
#pragma once

#include "base/VectorTypes.h"
#include "presets/ViewPreset.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace presets {

// One scene as the plug-in describes it.
struct SceneCamera {
    std::wstring name;
    Vec3 eye;
    Vec3 direction;
    float fovY = 0;
    bool useTime = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    float latitude = 0, longitude = 0;
    float sunAzimuth = 0;
};

// The scene's name when it is free, else the first free "name (n)". Nothing when no free name
// exists.
std::optional<std::wstring> SceneImportName(const std::wstring& sceneName,
                                            const std::set<std::wstring>& used);

// The view of a scene under name: its eye, its direction (no roll), field of view, date, time and
// place; eyeHeight as given. Null for a scene without a usable direction or with values that are
// not numbers.
std::shared_ptr<ViewPreset> ViewPresetFromScene(const SceneCamera& scene, const std::wstring& name,
                                                float eyeHeight);

}  // namespace presets
