#pragma once

// The renderer's state integer. Requests and stops set it under the renderer's mutex; the loop,
// the workers and the setters read it without the mutex.
enum class RenderState : int {
    NeverRendered = 0,
    Idle = 1,
    StopRequested = 2,
    RequestPending = 3,
    Rendering = 4,
};

// Each mode is a fixed sequence of passes (see RaytraceImpl::RenderMode0 ... RenderMode5).
// A value outside 0-5 renders nothing.
enum class RenderMode : int {
    Preview = 0,     // pass 1
    Navigation = 1,  // passes 1, 3, 4
    TimeOfDay = 2,   // passes 2, 3, 4
    Playback = 3,    // pass 2
    Settings = 4,    // passes 3, 4
    Capture = 5,     // passes 3, 4, one delivery
};

enum PassKind : int {
    PassNone = 0,
    PassFlatAmbient = 1,  // primary hits with flat ambient colour
    PassDirectLight = 2,  // adds the sun and the first light-emitting-mesh light
    PassFullShading = 3,  // everything
    PassAntialias = 4,    // full shading of the supersampled tiles that hold edge pixels
};

struct LightFactors {
    float sun = 1.0f;
    float ambient = 1.0f;
    float point = 1.0f;
    float lem = 1.0f;
    bool useSkyColorForAmbient = false;
};

struct RenderingSettings {
    int passKind = PassNone;
    RenderMode mode = RenderMode::Preview;
    LightFactors lightFactors;
};
