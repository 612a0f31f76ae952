#pragma once

// Offscreen target of the sky. A sky model that draws on the processor draws into pixels of the
// target's own; only one that cannot gets OpenGL: a context of its own (EGL on the surfaceless
// platform, OpenGL compatibility profile, so it needs no display and no GPU) with a framebuffer
// object of width x height RGBA8 pixels and a 24-bit depth buffer, made on the first such draw (a
// context and its buffers hold about 10 MB a window, the first one in a process some 60 MB more).
// Every use happens with GlobalSkyLock held; the context is current on one thread at a time.

#include <cstdint>
#include <memory>

namespace sky {

class Atmosphere;

class OffscreenSkyTarget {
public:
    OffscreenSkyTarget(int width, int height);
    ~OffscreenSkyTarget();
    OffscreenSkyTarget(const OffscreenSkyTarget&) = delete;
    OffscreenSkyTarget& operator=(const OffscreenSkyTarget&) = delete;

    // Creates the context and framebuffer unless done; false (and a log line) when that fails. The
    // first draw that needs OpenGL calls it; it leaves the context not current.
    bool prepareOpenGLIfNecessary();
    bool prepareOpenGL();
    bool hasContext() const { return context_ != nullptr; }

    // Makes the context current once there is one; true with nothing to make current.
    bool makeCurrent();
    // Leaves no context current on the calling thread.
    void releaseCurrent();

    // The model-view and projection matrices (column-major) of a face drawn at yaw and pitch
    // (radians) with this aspect ratio: 90 degrees of vertical field of view, near plane 2, far
    // plane 200000, turned by pitch about x and then by yaw about y. They are the values OpenGL's
    // fixed-function matrix stack gives for those calls, worked out as it does (in float), so that
    // no context is needed for them.
    static void ViewMatrices(float yaw, float pitch, float aspectRatio, double modelView[16],
                             double projection[16]);

    // Draws the sky for the current yaw and pitch into the framebuffer (clears it to green when
    // there is no atmosphere), or into pixels of its own when the atmosphere draws on the
    // processor.
    void draw();
    // The drawing as width x height B, G, R, A pixels, rows from the top, in a buffer from new[]
    // owned by the caller; alpha composited over white. Null when reading back fails or when a draw
    // needed OpenGL and no context could be made. A drawing on the processor is handed over, not
    // copied: once per draw, null when asked again.
    uint8_t* getBytes();

    // Draw and read back only the lower-left size x size pixels (1 .. width, square targets):
    // getBytes then widens each of them to a block, so that the result keeps the full size.
    // Previews use it; the full size is the default.
    void setDrawSize(int size);
    int drawSize() const { return drawSize_; }

    float yaw() const { return yaw_; }
    void setYaw(float yaw) { yaw_ = yaw; }
    float pitch() const { return pitch_; }
    void setPitch(float pitch) { pitch_ = pitch; }
    Atmosphere* atm() const { return atm_; }
    void setAtm(Atmosphere* atm) { atm_ = atm; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    bool FramebufferComplete(const char* when);
    uint8_t* WidenedProcessorFace();

    int width_, height_;
    int drawSize_;
    float aspectRatio_;
    float yaw_ = 0.0f;
    float pitch_ = 0.0f;
    Atmosphere* atm_ = nullptr;
    void* context_ = nullptr;  // EGLContext
    unsigned fbo_ = 0;
    bool usable_ = false;                       // the context and framebuffer are made
    std::unique_ptr<uint8_t[]> processorFace_;  // drawSize x drawSize, from the last draw
    bool drawnOnProcessor_ = false;
};

// Its historical name.
using LRBackground = OffscreenSkyTarget;

}  // namespace sky
