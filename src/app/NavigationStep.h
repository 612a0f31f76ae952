#pragma once

// One step of keyboard and mouse navigation: a new camera from the requested one, the input held
// and the time elapsed since the last step. Walking keeps the eye height above the floor, falls
// under gravity and stops short of walls using the world's rays. Plain data in and out, so that the
// render view only gathers input and applies the result.

#include "records/Camera.h"

enum NavigationButtons : unsigned {
    kLeftButton = 1u << 0,
    kRightButton = 1u << 1,
    kMiddleButton = 1u << 2,
};

enum CameraMoveMode : int {
    kFlyMode = 0,
    kWalkMode = 1
};

// What is held during a step.
struct NavigationInput {
    bool forward = false, backward = false, left = false, right = false;  // w, s, a, d
    bool space = false, f5 = false;
    bool shift = false, control = false;
    unsigned buttons = 0;           // NavigationButtons held
    double mouseX = 0, mouseY = 0;  // in view coordinates, y down
    double viewHeight = 1;
    bool windowIsKey = true;  // movement keys count only in the active window
    int moveMode = kFlyMode;
    float eyeHeight = 70.0f;
};

// Carried from step to step.
struct NavigationState {
    double lastInputTime = 0;  // seconds; not positive before the first step
    double accelFactor = 1;    // 1 to 10
    double fallSpeed = 0;      // units per second, walk mode
    double mouseStartX = 0, mouseStartY = 0, mouseLastX = 0, mouseLastY = 0;
    float clickedDepth = 0;  // distance of the point under the middle-button press
    Vec3 orbitCenter;
};

// The ray queries a step needs of the renderer.
class NavigationWorld {
public:
    virtual ~NavigationWorld() = default;
    // Distance along direction (in its lengths) to the first hit; false and t = FLT_MAX on a miss.
    virtual bool castRay(const Vec3& origin, const Vec3& direction, float& t) = 0;
    // World offset of one pixel to the right and one up at the given distance.
    virtual void pixelStep(Vec3& x, Vec3& y, float scale) = 0;
    virtual double julianDay() = 0;
};

struct NavigationResult {
    bool moved = false;  // request `camera` as a navigation frame
    Camera camera;
    bool timeChanged = false;  // the time of day moved to `julianDay`
    double julianDay = 0;
    bool refresh = false;  // F5: re-render the current camera with the scene marked dirty
};

inline constexpr double kTranslationSpeed = 50.0;             // units per second
inline constexpr double kRotationSpeed = 0.2617993877991494;  // pi/12 radians per second
inline constexpr double kMaxStepSeconds = 0.1;
inline constexpr float kWallDistance = 5.0f;

NavigationResult NavigationStep(const Camera& requested, const NavigationInput& input, NavigationState& state,
                                double now, NavigationWorld& world);

// Scroll zoom toward the point under the mouse. picked: whether the pick hit; point: the hit, or
// the point one unit along the pixel's ray on a miss. delta: the wheel's vertical steps.
Vec3 ZoomPosition(const Camera& camera, bool picked, const Vec3& point, float sceneDiagonal, double delta);
