// The navigation step against an analytic world: a floor plane and a wall plane.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

#include "app/NavigationStep.h"

namespace {

// One tick is 1/60 s, so 60 ticks make one second of simulated time; the table's speeds are read
// off that, e.g. 50 units in 60 ticks is 50 units per second.
constexpr double kTick = 1.0 / 60.0;

// Floor z = floorZ (optional), wall x = wallX facing -x (optional).
class PlaneWorld : public NavigationWorld {
public:
    // Both planes are off by default, so castRay finds nothing and a walking camera has neither a
    // floor to stand on nor a wall to stop it.
    bool hasFloor = false, hasWall = false;
    float floorZ = 0, wallX = 0;
    double day = 2451545.0;
    // Counts every castRay call, whether or not it hits.
    int casts = 0;

    // Returns in t the ray parameter of the nearest hit, in multiples of d. Example: o =
    // (0,0,100), d = (1,0,0), wall at x = 20 gives t = 20; a miss leaves t at FLT_MAX and returns
    // false.
    bool castRay(const Vec3& o, const Vec3& d, float& t) override {
        ++casts;
        t = FLT_MAX;
        // The floor is hit only by a ray pointing down from on or above it, so a camera below the
        // floor never sees it.
        if (hasFloor && d.z < 0 && o.z >= floorZ)
            t = std::min(t, (floorZ - o.z) / d.z);
        // The wall is hit only by a ray heading +x from at or before it.
        if (hasWall && d.x > 0 && o.x <= wallX)
            t = std::min(t, (wallX - o.x) / d.x);
        return t < FLT_MAX;
    }
    // The screen steps scale with their argument, so a pan at the clicked depth moves 0.001 ×
    // depth per pixel.
    void pixelStep(Vec3& x, Vec3& y, float scale) override {
        x = Vec3{0, -0.001f, 0} * scale;
        y = Vec3{0, 0, 0.001f} * scale;
    }
    // A fixed day, so the time-of-day test can measure the change from it.
    double julianDay() override { return day; }
};

// Builds an orthonormal camera. The direction must not be vertical: its cross product with +z
// would then be zero and the up vector would divide by zero.
Camera LookingAlong(Vec3 position, Vec3 direction) {
    Camera c;
    c.position = position;
    const float l = Length(direction);
    c.direction = direction * (1.0f / l);
    // For direction (1,0,0), right is (0,-1,0) and up comes out as (0,0,1); for a pitched
    // direction, up tilts towards it while staying in the vertical plane.
    const Vec3 right = Cross(c.direction, Vec3{0, 0, 1});
    c.up = Cross(right, c.direction) * (1.0f / Length(Cross(right, c.direction)));
    return c;
}

// Runs ticks of kTick after a button-down at t0 = 100 s, feeding each result back as the
// requested camera; returns the final camera.
Camera Hold(Camera camera, const NavigationInput& input, NavigationState& state, PlaneWorld& world, int ticks,
            double* clock = nullptr) {
    // A lastInputTime of zero or less means no earlier input, so it is seeded with the start time.
    // Without this, the first tick would count as a first step and not move.
    double now = clock ? *clock : 100.0;
    if (state.lastInputTime <= 0)
        state.lastInputTime = now;
    for (int i = 0; i < ticks; ++i) {
        now += kTick;
        NavigationResult r = NavigationStep(camera, input, state, now, world);
        // A step that does not move leaves the previous camera as the next request.
        if (r.moved)
            camera = r.camera;
    }
    // Writing the clock back lets consecutive Hold calls continue one timeline, which the
    // acceleration and falling tests need.
    if (clock)
        *clock = now;
    return camera;
}

void ExpectNear(const Vec3& a, const Vec3& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

// Each case gets a fresh input, world and state, so no acceleration or fall carries over between
// rows.
TEST(NavigationStep, MovementTable) {
    struct Case {
        const char* name;
        Camera start;
        std::function<void(NavigationInput&, PlaneWorld&)> setup;
        int ticks;
        Vec3 expected;
    };
    const Camera level = LookingAlong({0, 0, 100}, {1, 0, 0});
    const Camera pitchedDown = LookingAlong({0, 0, 100}, {1, 0, -1});
    // The rows show that the forward, sideways and upward speed is 50 per second, that a downward
    // look still flies level, and that walking stops 5 units short of a wall.
    const Case cases[] = {
        {"fly forward one second, level",
         level,
         [](NavigationInput& in, PlaneWorld&) { in.forward = true; },
         60,
         {50, 0, 100}},
        {"fly forward one second, looking down: horizontal",
         pitchedDown,
         [](NavigationInput& in, PlaneWorld&) { in.forward = true; },
         60,
         {50, 0, 100}},
        {"strafe left", level, [](NavigationInput& in, PlaneWorld&) { in.left = true; }, 60, {0, 50, 100}},
        {"back and right cancel forward and left",
         level,
         [](NavigationInput& in, PlaneWorld&) { in.forward = in.backward = in.left = in.right = true; },
         60,
         {0, 0, 100}},
        {"space rises", level, [](NavigationInput& in, PlaneWorld&) { in.space = true; }, 30, {0, 0, 125}},
        {"keys count only in the active window",
         level,
         [](NavigationInput& in, PlaneWorld&) {
             // Keys are held but the window is not key, so the camera must stay at its start.
             in.forward = true;
             in.windowIsKey = false;
         },
         60,
         {0, 0, 100}},
        {"walk stops 5 before a wall 20 away",
         LookingAlong({0, 0, 100}, {1, 0, 0}),
         [](NavigationInput& in, PlaneWorld& w) {
             in.forward = true;
             in.moveMode = kWalkMode;
             w.hasWall = true;
             w.wallX = 20;
         },
         60,
         {15, 0, 100}},
        {"walk 3 from a wall does not move",
         LookingAlong({0, 0, 100}, {1, 0, 0}),
         [](NavigationInput& in, PlaneWorld& w) {
             in.forward = true;
             in.moveMode = kWalkMode;
             w.hasWall = true;
             w.wallX = 3;
         },
         60,
         {0, 0, 100}},
        {"walk with shift goes through walls",
         LookingAlong({0, 0, 100}, {1, 0, 0}),
         [](NavigationInput& in, PlaneWorld& w) {
             in.forward = true;
             in.shift = true;
             in.moveMode = kWalkMode;
             w.hasWall = true;
             w.wallX = 3;
         },
         6,
         {7.916667f, 0, 100}},  // factor 1 + k/6 at tick k: 50/60 * (6 + 21/6)
        {"walk without floor does not fall",
         LookingAlong({0, 0, 100}, {1, 0, 0}),
         [](NavigationInput& in, PlaneWorld&) {
             in.moveMode = kWalkMode;
             in.space = true;
         },
         60,
         {0, 0, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationInput input;
        PlaneWorld world;
        c.setup(input, world);
        NavigationState state;
        const Camera end = Hold(c.start, input, state, world, c.ticks);
        ExpectNear(end.position, c.expected, 2e-3f);
        // No row may leave a fall in progress, including walk mode with no floor under it.
        EXPECT_EQ(state.fallSpeed, 0.0);
    }
}

// The factor rises 10 per second (1/6 per tick): after 54 ticks, 0.9 s, it is 1 + 54/6 = 10. It
// then holds at 10.
TEST(NavigationStep, ShiftAccelerationRisesToTenAndDecays) {
    NavigationInput input;
    input.forward = input.shift = true;
    PlaneWorld world;
    NavigationState state;
    double clock = 100;
    // After 53 ticks the factor is 1 + 53/6, about 9.83, just under the cap.
    Camera camera = Hold(LookingAlong({0, 0, 0}, {1, 0, 0}), input, state, world, 53, &clock);
    EXPECT_LT(state.accelFactor, 10.0);
    camera = Hold(camera, input, state, world, 1, &clock);  // 0.9 s
    EXPECT_NEAR(state.accelFactor, 10.0, 1e-9);
    camera = Hold(camera, input, state, world, 30, &clock);
    EXPECT_EQ(state.accelFactor, 10.0);
    input.shift = false;
    // Without shift it falls 20 per second: 15 ticks take 10 down to 5, and 30 more would pass 1
    // but stop there.
    Hold(camera, input, state, world, 15, &clock);  // 0.25 s at -20 per second
    EXPECT_NEAR(state.accelFactor, 5.0, 1e-9);
    Hold(camera, input, state, world, 30, &clock);
    EXPECT_EQ(state.accelFactor, 1.0);
}

// Half a second has passed, but the step counts only 0.1 s: 50 × 0.1 = 5 units rather than 25.
TEST(NavigationStep, ElapsedTimeIsCappedAtOneTenth) {
    NavigationInput input;
    input.forward = true;
    PlaneWorld world;
    NavigationState state;
    state.lastInputTime = 10.0;
    const Camera start = LookingAlong({0, 0, 0}, {1, 0, 0});
    NavigationResult r = NavigationStep(start, input, state, 10.5, world);
    ASSERT_TRUE(r.moved);
    ExpectNear(r.camera.position, {5, 0, 0}, 1e-4f);
    EXPECT_EQ(state.lastInputTime, 10.5);
    // The first step after start (no previous time) and a clock that went back do not move.
    for (double last : {0.0, 11.0}) {
        // A previous time of 0 means no earlier input, and 11 is later than now, so neither step
        // may move.
        state.lastInputTime = last;
        EXPECT_FALSE(NavigationStep(start, input, state, 10.5, world).moved);
    }
}

// A right drag turns by π per 1000 pixels, so 500 pixels make a quarter turn from +x to +y.
TEST(NavigationStep, MouseTurnsLookOrbitAndDrive) {
    PlaneWorld world;
    const Camera start = LookingAlong({0, 0, 0}, {1, 0, 0});
    {
        SCOPED_TRACE("right drag of 500 pixels to the left turns a quarter to the left");
        NavigationInput input;
        input.buttons = kRightButton;
        input.mouseX = 0;
        input.mouseY = 300;
        NavigationState state;
        state.mouseLastX = 500;
        state.mouseLastY = 300;
        NavigationResult r = NavigationStep(start, input, state, 0, world);
        ASSERT_TRUE(r.moved);
        ExpectNear(r.camera.direction, {0, 1, 0}, 1e-5f);
        ExpectNear(r.camera.up, {0, 0, 1}, 1e-5f);
        ExpectNear(r.camera.position, start.position, 0);
        // The last mouse position is updated, so the next drag step starts from here.
        EXPECT_EQ(state.mouseLastX, 0);
    }
    {
        SCOPED_TRACE("right drag of 1000 pixels to the left turns by 3.141592");
        NavigationInput input;
        input.buttons = kRightButton;
        NavigationState state;
        state.mouseLastX = 1000;
        NavigationResult r = NavigationStep(start, input, state, 0, world);
        ExpectNear(r.camera.direction, {-1, 0, 0}, 1e-5f);
    }
    {
        SCOPED_TRACE("middle drag orbits the centre at the same distance, facing it");
        NavigationInput input;
        input.buttons = kMiddleButton;
        NavigationState state;
        // The camera is 10 from the centre; after a quarter turn it stands at (10,-10,0) and looks
        // along +y back at it.
        state.orbitCenter = {10, 0, 0};
        state.mouseLastX = 500;  // a quarter turn
        NavigationResult r = NavigationStep(start, input, state, 0, world);
        ASSERT_TRUE(r.moved);
        ExpectNear(r.camera.position, {10, -10, 0}, 1e-4f);
        ExpectNear(r.camera.direction, {0, 1, 0}, 1e-5f);
    }
    {
        SCOPED_TRACE("left drag upward drives forward at the translation speed");
        NavigationInput input;
        input.buttons = kLeftButton;
        input.viewHeight = 600;
        // The drag runs for 0.1 s, and the 5 units moved are the same as 0.1 s of holding forward.
        input.mouseY = -60;  // one tenth of the view height above the press
        NavigationState state;
        state.lastInputTime = 1.0;
        NavigationResult r = NavigationStep(start, input, state, 1.1, world);
        ExpectNear(r.camera.position, {5, 0, 0}, 1e-4f);
    }
    {
        SCOPED_TRACE("shift middle drag pans by pixel steps at the clicked depth");
        NavigationInput input;
        input.buttons = kMiddleButton;
        input.shift = true;
        input.mouseX = 10;
        input.mouseY = 20;
        NavigationState state;
        // At depth 100 each pixel is 0.1 units, so 10 and 20 pixels pan by 1 and 2.
        state.clickedDepth = 100;
        NavigationResult r = NavigationStep(start, input, state, 0, world);
        ExpectNear(r.camera.position, {0, 1, 2}, 1e-5f);
    }
}

// The day moves by 2.0 × 0.125 × 0.1, with 0.1 being the elapsed seconds, while the camera reports
// no move.
TEST(NavigationStep, ControlDragMovesTheTimeOfDayOnly) {
    PlaneWorld world;
    NavigationInput input;
    input.buttons = kLeftButton;
    input.control = true;
    input.mouseX = 200;
    NavigationState state;
    state.lastInputTime = 1.0;
    NavigationResult r = NavigationStep(LookingAlong({0, 0, 0}, {1, 0, 0}), input, state, 1.1, world);
    EXPECT_FALSE(r.moved);
    ASSERT_TRUE(r.timeChanged);
    EXPECT_NEAR(r.julianDay - world.day, 2.0 * 0.125 * 0.1, 1e-9);
    input.shift = true;  // whole days: (int)(2 * 182.5 * 0.1) = 36
    // The first step set lastInputTime to 1.1, so it is reset to give the same 0.1 s again.
    state.lastInputTime = 1.0;
    r = NavigationStep(LookingAlong({0, 0, 0}, {1, 0, 0}), input, state, 1.1, world);
    EXPECT_EQ(r.julianDay - world.day, 36.0);
}

// The camera starts at z = 200 over a floor at 10. It must settle at the floor plus the 70-unit
// eye height, z = 80, within 600 ticks, which is 10 s.
TEST(NavigationStep, WalkSettlesAtEyeHeightAboveTheFloor) {
    PlaneWorld world;
    world.hasFloor = true;
    world.floorZ = 10;
    NavigationInput input;
    input.moveMode = kWalkMode;
    input.eyeHeight = 70;
    NavigationState state;
    Camera camera = LookingAlong({0, 0, 200}, {1, 0, 0});
    double clock = 100;
    camera = Hold(camera, input, state, world, 1, &clock);
    EXPECT_GT(state.fallSpeed, 0.0);  // falling keeps the input timer running
    int ticks = 1;
    while (state.fallSpeed != 0 && ticks < 600) {
        camera = Hold(camera, input, state, world, 1, &clock);
        ++ticks;
    }
    EXPECT_LT(ticks, 600);
    EXPECT_NEAR(camera.position.z, 80.0f, 1e-4f);
    // Standing still stays put.
    Camera still = Hold(camera, input, state, world, 10, &clock);
    EXPECT_NEAR(still.position.z, 80.0f, 1e-4f);
    // Below the eye height the camera is lifted at once.
    input.eyeHeight = 100;
    // Elapsed time is zero here, so the lift to 10 + 100 = 110 cannot come from falling or walking
    // speed.
    state.lastInputTime = clock;
    NavigationResult r = NavigationStep(camera, input, state, clock, world);
    ASSERT_TRUE(r.moved);
    EXPECT_NEAR(r.camera.position.z, 110.0f, 1e-4f);
    EXPECT_EQ(state.fallSpeed, 0.0);
}

// F5 only sets the refresh flag; the camera stays where it is.
TEST(NavigationStep, F5AsksForARefreshWithoutMoving) {
    PlaneWorld world;
    NavigationInput input;
    input.f5 = true;
    NavigationState state;
    NavigationResult r = NavigationStep(LookingAlong({0, 0, 0}, {1, 0, 0}), input, state, 1, world);
    EXPECT_TRUE(r.refresh);
    EXPECT_FALSE(r.moved);
}

// Over a pick, each 10 steps move 5 % of its distance, but at least 1 unit: 100 away gives 1 for 2
// steps. Over the background they move 1 % of the diagonal, again at least 1 unit: 5000 gives 50,
// and 10 gives 1.
TEST(ZoomPosition, TowardThePickOrAlongTheRay) {
    const Camera c = LookingAlong({0, 0, 0}, {1, 0, 0});
    // Over a point 100 away: 5 units per 10 wheel steps.
    ExpectNear(ZoomPosition(c, true, {0, 100, 0}, 1000, 2), {0, 1, 0}, 1e-5f);
    // Near points still move at least one unit per 10 steps.
    ExpectNear(ZoomPosition(c, true, {0, 0, 4}, 1000, -10), {0, 0, -1}, 1e-5f);
    // Over the background: 1 % of the scene diagonal toward the answered point.
    ExpectNear(ZoomPosition(c, false, {0, 0, 1}, 5000, 10), {0, 0, 50}, 1e-4f);
    ExpectNear(ZoomPosition(c, false, {0, 0, 1}, 10, 10), {0, 0, 1}, 1e-5f);
    // A pick at the eye itself moves along the view, never to NaN.
    const Vec3 p = ZoomPosition(c, true, c.position, 1000, 10);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    ExpectNear(p, {1, 0, 0}, 1e-5f);
}
