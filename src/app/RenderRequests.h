#pragma once

// What a window, a view or a capture asks of the renderer: frames of a camera at an image size.
// One request in; the finished frame comes back as the adapter's didRenderImage signal.

#include <QSize>

#include "base/VectorTypes.h"
#include "records/Camera.h"
#include "records/RenderingSettings.h"

class RenderRequests {
public:
    virtual QSize imageSize() const = 0;
    // Stops a running frame first. antialiasIndex -1 keeps the antialias factor.
    virtual void setImageSize(QSize size, int antialiasIndex = -1) = 0;
    virtual void render(const Camera& camera, RenderMode mode, bool reportProgress = true) = 0;
    // render with the requested camera.
    virtual void rerender(RenderMode mode, bool reportProgress = true) = 0;
    // Returns when no frame is being rendered.
    virtual void stop() = 0;
    // The camera of the latest request.
    virtual Camera requestedCamera() const = 0;
    // Orientation of the requested camera, as the presets store it.
    virtual Quat cameraOrientation() const = 0;
    // The scene is brought up to date (billboards turned) with the next frame.
    virtual void markSceneDirty() = 0;

protected:
    ~RenderRequests() = default;
};
