/*
 * Turns a plug-in scene into a named view preset. SceneImportName picks a name outside the used
 * set, and ViewPresetFromScene checks the scene's camera values and converts them.
 */
#include "presets/SceneImport.h"

#include "base/Geometry.h"
#include "base/JulianDay.h"
#include "presets/PresetNames.h"
#include "presets/RecordConversions.h"

#include <cmath>

namespace presets {

std::optional<std::wstring> SceneImportName(const std::wstring& sceneName,
                                            const std::set<std::wstring>& used) {
    // A free scene name is kept as it is; otherwise "Scene (1)", "Scene (2)", ... are tried.
    if (!used.count(sceneName))
        return sceneName;
    return GenerateName(sceneName, true, used);
}

std::shared_ptr<ViewPreset> ViewPresetFromScene(const SceneCamera& scene, const std::wstring& name,
                                                float eyeHeight) {
    // A non-finite direction component gives a non-finite length, and a zero length could not be
    // normalised; either case yields null.
    const float length = Length(scene.direction);
    if (!std::isfinite(length) || length == 0.0f || !std::isfinite(scene.eye.x) ||
        !std::isfinite(scene.eye.y) || !std::isfinite(scene.eye.z) || !std::isfinite(scene.fovY))
        return nullptr;
    const double julianDay = DateTimeToJulianDay(scene.year, scene.month, scene.day, scene.hour, scene.minute,
                                                 scene.second, scene.longitude);
    // The direction is normalised before it becomes a quaternion; mark and viewMark are passed as
    // 0.
    return std::make_shared<ViewPreset>(name, ToEigen(scene.eye),
                                        ToEigen(DirectionToQuaternion(scene.direction * (1.0f / length))),
                                        scene.useTime, 0, scene.fovY, 0.0f, eyeHeight, julianDay,
                                        scene.latitude, scene.longitude, scene.sunAzimuth);
}

}  // namespace presets
