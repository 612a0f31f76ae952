#pragma once

// The renderer's state integer. Requests and stops set it under the renderer's mutex; the loop,
// the workers and the setters read it without the mutex.
enum RenderState : int {
    RenderStateNeverRendered = 0,
    RenderStateIdle = 1,
    RenderStateStopRequested = 2,
    RenderStateRequestPending = 3,
    RenderStateRendering = 4,
};

// Each mode is a fixed sequence of passes (see RaytraceImpl::RenderMode0 ... RenderMode5).
enum RenderMode : int {
    RenderModePreview = 0,     // pass 1
    RenderModeNavigation = 1,  // passes 1, 3, 4
    RenderModeTimeOfDay = 2,   // passes 2, 3, 4
    RenderModePlayback = 3,    // pass 2
    RenderModeSettings = 4,    // passes 3, 4
    RenderModeCapture = 5,     // passes 3, 4, one delivery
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
    int mode = RenderModePreview;
    LightFactors lightFactors;
};
