/*
 * Turns held input and elapsed time into a position offset plus a yaw and pitch. Walk mode then
 * cuts that offset with rays cast into the world, and a new camera is returned only when something
 * changed. NavigationState carries the time, shift acceleration, fall speed and last mouse
 * position between calls, and each call updates it. ZoomPosition is separate and only moves the
 * eye along a line toward a point.
 */
#include "app/NavigationStep.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/Geometry.h"

namespace {

constexpr float kNoHit = 3.4028235e38f;
constexpr float kNoFloor = 3.4028235e37f;
constexpr double kMouseTurn = 3.141592;  // radians per 1000 pixels

Vec3 Normalized(const Vec3& v) {
    const float length = Length(v);
    return length > 0 ? v * (1.0f / length) : v;
}

Vec3 Horizontal(const Vec3& v) {
    return {v.x, v.y, 0.0f};
}

Quat AxisAngle(const Vec3& unitAxis, double angle) {
    const float s = float(std::sin(angle / 2)), c = float(std::cos(angle / 2));
    return {unitAxis.x * s, unitAxis.y * s, unitAxis.z * s, c};
}

Quat Multiply(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The drive's forward direction on the ground: the longer horizontal part of the view direction and
// the up vector, turned so that it points where the top of the view leads when looking up or down.
Vec3 DriveForward(const Vec3& d, const Vec3& u) {
    const Vec3 dh = Horizontal(d), uh = Horizontal(u);
    const bool directionLonger = Length(dh) > Length(uh);
    Vec3 f = directionLonger ? dh : uh;
    const bool negate = (d.z > 0 && u.z <= 0) || (d.z > 0 && u.z > 0 && !directionLonger) ||
                        (d.z <= 0 && u.z <= 0 && directionLonger);
    if (negate)
        f = -f;
    return Normalized(f);
}

// Forward for the movement keys; a vertical view has no horizontal part, so the drive's rule
// (which falls back on the up vector) gives the direction then.
Vec3 KeyForward(const Vec3& d, const Vec3& u) {
    const Vec3 dh = Horizontal(d);
    return Length(dh) > 1e-6f ? Normalized(dh) : DriveForward(d, u);
}

}  // namespace

NavigationResult NavigationStep(const Camera& requested, const NavigationInput& input, NavigationState& state,
                                double now, NavigationWorld& world) {
    NavigationResult result;
    const Vec3 p = requested.position;
    const Vec3 d = Normalized(requested.direction);
    const Vec3 u = Normalized(requested.up);

    // The first step (lastInputTime not positive) gets zero time and so no time-based motion; a
    // long pause is clamped, e.g. 2 s between steps counts as 0.1 s.
    double elapsed = state.lastInputTime > 0 ? now - state.lastInputTime : 0.0;
    const double dt = std::clamp(elapsed, 0.0, kMaxStepSeconds);
    const double rotationSpeed = kRotationSpeed;
    const double translationSpeed = kTranslationSpeed;

    // Shift raises the factor by 10 per second up to 10 (from 1 in 0.9 s); releasing it lowers the
    // factor twice as fast, back to 1.
    if (input.shift)
        state.accelFactor = std::min(state.accelFactor + 10.0 * dt, 10.0);
    else if (state.accelFactor > 1.0)
        state.accelFactor = std::max(state.accelFactor - 20.0 * dt, 1.0);

    // sx, sy measure from the press point and drive steady motion like a joystick; lx, ly are the
    // motion since the last step and drive turning and panning.
    const double sx = input.mouseX - state.mouseStartX, sy = input.mouseY - state.mouseStartY;
    const double lx = input.mouseX - state.mouseLastX, ly = input.mouseY - state.mouseLastY;
    const double h = input.viewHeight > 0 ? input.viewHeight : 1.0;
    Vec3 delta;
    double yaw = 0, pitch = 0;
    bool orbit = false;
    const unsigned buttons = input.buttons;
    if ((buttons & kLeftButton) && !(buttons & kRightButton)) {
        if (input.control) {
            // Control with the left button moves the date instead: sx = 100 and dt = 0.1 give
            // 0.0125 days, or with shift whole days, int(18.25) = 18.
            const double days = input.shift ? double(int(sx / 100.0 * 182.5 * dt)) : sx / 100.0 * 0.125 * dt;
            result.timeChanged = true;
            result.julianDay = world.julianDay() + days;
        } else {
            // With h = 600 a 60-pixel offset gives yaw = -kRotationSpeed * dt; an upward offset
            // (negative sy) drives forward.
            yaw = -(sx / (h / 10.0)) * rotationSpeed * dt;
            const double speed = -(sy / (h / 10.0)) * translationSpeed * state.accelFactor;
            delta = DriveForward(d, u) * float(speed * dt);
        }
    } else if (buttons & kMiddleButton) {
        if (input.shift) {
            Vec3 xStep, yStep;
            world.pixelStep(xStep, yStep, state.clickedDepth);
            // The camera moves against the mouse by one pixel's world size at clickedDepth, so the
            // scene at that depth follows the cursor; screen y points down while yStep points up.
            delta = yStep * float(ly) - xStep * float(lx);
        } else {
            yaw = -(lx / 1000.0) * kMouseTurn;
            pitch = -(ly / 1000.0) * kMouseTurn;
            orbit = true;
        }
    } else if ((buttons & (kLeftButton | kRightButton)) == kRightButton) {
        yaw = -(lx / 1000.0) * kMouseTurn;
        pitch = -(ly / 1000.0) * kMouseTurn;
    }
    state.mouseLastX = input.mouseX;
    state.mouseLastY = input.mouseY;

    const Vec3 right = Normalized(Cross(d, u));
    // Yaw turns about the world's vertical axis and pitch about the camera's right axis, so the
    // horizon stays level.
    const Quat q = Multiply(AxisAngle({0, 0, 1}, yaw), AxisAngle(right, pitch));
    if (orbit) {
        // Orbiting rotates the eye's offset from orbitCenter by the view's rotation, so the camera
        // circles that point while turning.
        const Vec3 arm = p - state.orbitCenter;
        delta = RotateVector(q, arm) - arm;
    }

    if (input.windowIsKey) {
        const float keyStep = float(translationSpeed * state.accelFactor * dt);
        const Vec3 forward = KeyForward(d, u);
        // A quarter turn counterclockwise about z: forward (1,0,0) gives left (0,1,0).
        const Vec3 left{-forward.y, forward.x, 0.0f};
        if (input.left)
            delta = delta + left * keyStep;
        if (input.right)
            delta = delta - left * keyStep;
        if (input.forward)
            delta = delta + forward * keyStep;
        if (input.backward)
            delta = delta - forward * keyStep;
        if (input.space)
            delta = delta + Vec3{0, 0, input.shift ? -1.0f : 1.0f} * keyStep;
        result.refresh = input.f5;
    }

    Vec3 n;
    if (input.moveMode == kWalkMode) {
        const float stepLength = Length(delta);
        // Holding shift skips the wall test.
        if (!input.shift && stepLength >= 1e-7f) {
            const Vec3 way = delta * (1.0f / stepLength);
            float t = kNoHit;
            if (!world.castRay(p, way, t))
                t = kNoHit;
            // Stops kWallDistance short of a wall: a step of 3 with a hit at 7 shrinks to 2, and a
            // hit closer than 5 cancels the move; a miss leaves t so large that the step passes.
            if (t - stepLength < kWallDistance)
                delta = t >= kWallDistance ? way * (t - kWallDistance) : Vec3{};
        }
        float t = kNoHit;
        if (!world.castRay(p + delta, {0, 0, -1}, t))
            t = kNoHit;
        const bool floorFound = t < kNoFloor;
        // The floor's height is the moved position's height minus the downward hit distance.
        const float floorHeight = p.z + delta.z - t;
        if (!floorFound) {
            state.fallSpeed = 0;
        } else {
            state.fallSpeed += translationSpeed * dt;
            delta.z -= float(state.fallSpeed * dt);
        }
        n = p + delta;
        // With the floor at 0, eyeHeight 70 and n.z 60, n.z becomes 70 and falling stops.
        if (floorFound && n.z - floorHeight < input.eyeHeight) {
            n.z = floorHeight + input.eyeHeight;
            state.fallSpeed = 0;
        }
    } else {
        n = p + delta;
    }

    // Below these thresholds result.camera stays default and is filled only when moved is set; the
    // time is recorded either way.
    if (Length(n - p) >= 1e-5f || std::fabs(yaw) >= 1e-7 || std::fabs(pitch) >= 1e-7) {
        result.moved = true;
        result.camera = requested;
        result.camera.position = n;
        result.camera.direction = Normalized(RotateVector(q, d));
        result.camera.up = Normalized(RotateVector(q, u));
    }
    state.lastInputTime = now;
    return result;
}

Vec3 ZoomPosition(const Camera& camera, bool picked, const Vec3& point, float sceneDiagonal, double delta) {
    const Vec3 p = camera.position;
    const Vec3 toPoint = point - p;
    const float r = Length(toPoint);
    Vec3 direction;
    float step;
    if (picked) {
        // Steps are 5% of the distance to the hit but at least 1, so zooming slows near surfaces:
        // r = 200 gives 10.
        step = std::max(1.0f, 0.05f * r);
        // A hit at the eye itself gives no direction: zoom along the view instead.
        direction = r > 1e-6f ? toPoint * (1.0f / r) : Normalized(camera.direction);
    } else {
        // On a miss the step follows the scene's size instead: a diagonal of 1000 gives 10.
        step = std::max(1.0f, 0.01f * sceneDiagonal);
        direction = r > 1e-6f ? toPoint * (1.0f / r) : Normalized(camera.direction);
    }
    // One wheel step moves a tenth of the step, so a step of 10 with delta 1 moves 1 unit; a
    // negative delta moves away.
    return p + direction * float(step * delta / 10.0);
}
