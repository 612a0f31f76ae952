#pragma once

// The presets' animations drive the window's renderer object through this: camera requests, the
// movie's image size, the date and the billboards' refresh. It reads the adapter's renderer object
// on every call, since a reload replaces it.

#include <QSize>
#include <QString>

#include "presets/AnimationRenderer.h"

class LumaroamRenderer;

class LumaroamAnimationRenderer : public presets::AnimationRenderer {
public:
    explicit LumaroamAnimationRenderer(LumaroamRenderer& adapter) : adapter_(adapter) {}

    Camera RequestedCamera() const override;
    Quat CameraOrientation() const override;
    void Render(const Camera& camera, RenderMode mode, bool reportProgress) override;
    void SetJulianDay(double julianDay) override;
    void SetImageSize(int width, int height, int antialiasIndex) override;
    void MarkSceneDirty() override;

    // Around a movie: no frame may be under way while the size changes hands.
    void Stop();
    QSize ImageSize() const;
    // "4x", "16x", "64x" to the renderer's antialias index.
    static int AntialiasIndex(const QString& name);

private:
    LumaroamRenderer& adapter_;
};
