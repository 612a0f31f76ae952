// Names of new presets and of imported scenes, and the views built from the plug-in's scenes.

#include <gtest/gtest.h>

#include "base/Geometry.h"
#include "base/JulianDay.h"
#include "presets/PresetNames.h"
#include "presets/RecordConversions.h"
#include "presets/SceneImport.h"

namespace {

// GenerateName appends the first free number from 1: with View1 and View3 taken it gives View2.
// When its flag is set, the number goes in parentheses after a space, as in "Entrance (2)".
TEST(PresetNames, TheFirstFreeNumberIsTaken) {
    EXPECT_EQ(presets::GenerateName(L"View", false, {}), L"View1");
    EXPECT_EQ(presets::GenerateName(L"View", false, {L"View1", L"View3"}), L"View2");
    EXPECT_EQ(presets::GenerateName(L"Entrance", true, {L"Entrance", L"Entrance (1)"}), L"Entrance (2)");
    // With every plain number from 1 to 9999 taken there is no plain name left, but the
    // parenthesised form "Path (1)" is still free.
    std::set<std::wstring> all;
    for (int n = 1; n <= 9999; ++n)
        all.insert(L"Path" + std::to_wstring(n));
    EXPECT_EQ(presets::GenerateName(L"Path", false, all), std::nullopt);
    EXPECT_EQ(presets::GenerateName(L"Path", true, all), L"Path (1)");
}

// A name that is not in use is returned unchanged, as "Hall" is. A taken name gets the first free
// " (n)". The first result must be added to the set before the second call, or both calls would
// return "Entrance (1)".
TEST(SceneImport, TakenNamesGetANumberInParentheses) {
    std::set<std::wstring> used{L"Entrance"};
    const auto first = presets::SceneImportName(L"Entrance", used);
    ASSERT_TRUE(first);
    used.insert(*first);
    const auto second = presets::SceneImportName(L"Entrance", used);
    EXPECT_EQ(*first, L"Entrance (1)");
    EXPECT_EQ(second, L"Entrance (2)");
    EXPECT_EQ(presets::SceneImportName(L"Hall", used), L"Hall");
    // With "X" and "X (1)" through "X (9999)" all taken, SceneImportName gives up and returns
    // nullopt.
    std::set<std::wstring> full{L"X"};
    for (int n = 1; n <= 9999; ++n)
        full.insert(L"X (" + std::to_wstring(n) + L")");
    EXPECT_EQ(presets::SceneImportName(L"X", full), std::nullopt);
}

TEST(SceneImport, TheViewTakesTheScenesCameraDateAndPlace) {
    presets::SceneCamera scene;
    scene.eye = {1, 2, 3};
    scene.direction = {0, 2, 0};  // not unit: only the direction counts
    scene.fovY = 0.9f;
    scene.useTime = true;
    scene.year = 2024;
    scene.month = 6;
    scene.day = 21;
    scene.hour = 12;
    scene.latitude = 47.5f;
    scene.longitude = 8.5f;
    scene.sunAzimuth = 30;
    // The third argument becomes the view's eye height. The scene's camera, time and place are
    // copied. Turning the stored orientation back into a direction gives the unit vector (0, 1, 0)
    // from the direction (0, 2, 0).
    const auto view = presets::ViewPresetFromScene(scene, L"Garden", 65.0f);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->name, L"Garden");
    EXPECT_EQ(view->position, Eigen::Vector3f(1, 2, 3));
    const Vec3 forward = QuaternionToDirection(presets::ToQuat(view->orientation));
    EXPECT_NEAR(forward.x, 0.0f, 1e-6f);
    EXPECT_NEAR(forward.y, 1.0f, 1e-6f);
    EXPECT_NEAR(forward.z, 0.0f, 1e-6f);
    EXPECT_EQ(view->fieldOfView, 0.9f);
    EXPECT_TRUE(view->useTime);
    EXPECT_EQ(view->mark, 0);
    EXPECT_EQ(view->viewMark, 0);
    EXPECT_EQ(view->eyeHeight, 65.0f);
    // The Julian day is built from the scene's date at 12:00:00 with the longitude, 8.5, passed as
    // its last argument.
    EXPECT_EQ(view->julianDay, DateTimeToJulianDay(2024, 6, 21, 12, 0, 0, 8.5f));
    EXPECT_EQ(view->latitude, 47.5);
    EXPECT_EQ(view->longitude, 8.5);
    EXPECT_EQ(view->sunAzimuth, 30.0f);

    // A zero direction has no orientation, so no view is built.
    scene.direction = {0, 0, 0};
    EXPECT_EQ(presets::ViewPresetFromScene(scene, L"None", 65.0f), nullptr);
}

}  // namespace
