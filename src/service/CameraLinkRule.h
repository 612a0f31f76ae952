#pragma once

// When a camera from the plug-in is rendered: while the camera is linked, or for the model's first
// frame. The one frame after the viewer sent its own camera or date is that change's echo and is
// dropped.

struct CameraLinkState {
    bool linked = false;
    bool firstDoRendering = true;
    bool skipNextFrame = false;
};

// Whether the plug-in may set the background (date and place) now.
inline bool TakesPluginBackground(const CameraLinkState& s) {
    return s.linked || s.firstDoRendering;
}

// Whether this camera is rendered; updates the state as the frame's arrival demands.
inline bool TakesPluginCamera(CameraLinkState* s) {
    if (!TakesPluginBackground(*s))
        return false;
    s->firstDoRendering = false;
    if (s->skipNextFrame) {
        s->skipNextFrame = false;
        return false;
    }
    return true;
}
