/*
 * Draws one sky view offscreen and hands it back as top-first B, G, R, A bytes. draw first offers
 * the atmosphere a square pixel buffer of the target's own; only if it refuses does it make (once)
 * a surfaceless EGL context with a framebuffer object, clear it and draw through OpenGL. getBytes
 * then either hands over that buffer, widened when only part was drawn, or reads back the
 * framebuffer, flipping rows, compositing over white and widening. draw leaves the context current
 * and getBytes reads without making it current again, so getBytes follows draw on the same thread.
 * ViewMatrices gives the camera matrices in float without any context.
 */
#include "sky/OffscreenSkyTarget.h"

#include "base/Log.h"
#include "sky/Atmosphere.h"
#include "sky/SkyWorkers.h"

#include <GL/glew.h>
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace sky {

namespace {

// One EGL display for the process, opened on first use (always under GlobalSkyLock).
EGLDisplay OpenDisplay() {
    // The platform-display entry point is an extension, so it has to be looked up; null when EGL
    // does not offer it.
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        Log("Sky: EGL has no platform displays");
        return EGL_NO_DISPLAY;
    }
    // The surfaceless platform needs no window system.
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    // A failure returns EGL_NO_DISPLAY, which Display keeps, so it is not retried for the rest of
    // the process.
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        Log("Sky: no surfaceless EGL display (error 0x%x)", eglGetError());
        return EGL_NO_DISPLAY;
    }
    return display;
}

EGLDisplay Display() {
    // A function-local static: OpenDisplay runs once, on the first call.
    static const EGLDisplay display = OpenDisplay();
    return display;
}

void CheckErrors(const char* when) {
    // OpenGL can queue several errors; draining them all leaves none to be blamed on a later step.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
        Log("OpenGL error %d (0x%08x) while %s", error, error, when);
}

// OpenGL's fixed-function matrices: column-major 4 x 4 floats, element (row, col) at col * 4 + row,
// multiplied in float in the order OpenGL's matrix stack multiplies them.
using Matrix4 = std::array<float, 16>;

constexpr Matrix4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Element (row, col) at col * 4 + row: At(m, 2, 3), the z translation, is index 14.
float& At(Matrix4& m, int row, int col) {
    return m[size_t(col * 4 + row)];
}

float At(const Matrix4& m, int row, int col) {
    return m[size_t(col * 4 + row)];
}

// a * b for matrices whose last row is 0 0 0 1, as the stack multiplies turns.
Matrix4 MultiplyAffine(const Matrix4& a, const Matrix4& b) {
    // Zeroed, so row 3 stays 0 0 0 until (3, 3) is set to 1 below.
    Matrix4 p{};
    // Only rows 0 to 2 are worked out; column 3 adds ai3 alone because b's row 3 is 0 0 0 1.
    for (int i = 0; i < 3; ++i) {
        const float ai0 = At(a, i, 0), ai1 = At(a, i, 1), ai2 = At(a, i, 2), ai3 = At(a, i, 3);
        for (int j = 0; j < 3; ++j)
            At(p, i, j) = ai0 * At(b, 0, j) + ai1 * At(b, 1, j) + ai2 * At(b, 2, j);
        At(p, i, 3) = ai0 * At(b, 0, 3) + ai1 * At(b, 1, 3) + ai2 * At(b, 2, 3) + ai3;
    }
    At(p, 3, 3) = 1;
    return p;
}

// a * b in general, as the stack multiplies a projection.
Matrix4 Multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 p{};
    for (int i = 0; i < 4; ++i) {
        const float ai0 = At(a, i, 0), ai1 = At(a, i, 1), ai2 = At(a, i, 2), ai3 = At(a, i, 3);
        for (int j = 0; j < 4; ++j)
            At(p, i, j) = ai0 * At(b, 0, j) + ai1 * At(b, 1, j) + ai2 * At(b, 2, j) + ai3 * At(b, 3, j);
    }
    return p;
}

// A turn of degrees about the positive x (axis 0) or y (axis 1) axis.
Matrix4 Turn(float degrees, int axis) {
    // Converted in double, then rounded to float as the turn is used.
    const float radians = static_cast<float>(degrees * M_PI / 180.0);
    const float s = std::sin(radians), c = std::cos(radians);
    Matrix4 m = kIdentity;
    // Any axis other than 0 gives the turn about y.
    if (axis == 0) {
        At(m, 1, 1) = c, At(m, 2, 2) = c;
        At(m, 1, 2) = -s, At(m, 2, 1) = s;
    } else {
        At(m, 0, 0) = c, At(m, 2, 2) = c;
        At(m, 0, 2) = s, At(m, 2, 0) = -s;
    }
    return m;
}

Matrix4 Frustum(float left, float right, float bottom, float top, float nearPlane, float farPlane) {
    Matrix4 m{};
    // With near 2 and left, right at -2, 2 this is 4 / 4 = 1: a 90-degree field.
    At(m, 0, 0) = (2.0f * nearPlane) / (right - left);
    At(m, 1, 1) = (2.0f * nearPlane) / (top - bottom);
    At(m, 0, 2) = (right + left) / (right - left);
    At(m, 1, 2) = (top + bottom) / (top - bottom);
    At(m, 2, 2) = -(farPlane + nearPlane) / (farPlane - nearPlane);
    At(m, 2, 3) = -(2.0f * farPlane * nearPlane) / (farPlane - nearPlane);
    At(m, 3, 2) = -1.0f;
    return m;
}

}  // namespace

// drawSize_ starts at width, so a square target starts drawing at full size.
OffscreenSkyTarget::OffscreenSkyTarget(int width, int height)
    : width_(width)
    , height_(height)
    , drawSize_(width)
    , aspectRatio_(static_cast<float>(static_cast<double>(width) / height)) {}

OffscreenSkyTarget::~OffscreenSkyTarget() {
    // The atmosphere is not owned; only the pointer is dropped.
    atm_ = nullptr;
    if (context_) {
        // The framebuffer and renderbuffers go with the context.
        eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // The display is shared by all targets and stays open.
        eglDestroyContext(Display(), static_cast<EGLContext>(context_));
    }
}

bool OffscreenSkyTarget::prepareOpenGLIfNecessary() {
    // Once a context exists the earlier outcome is returned without a retry, so a setup that
    // failed after making the context stays failed.
    return context_ ? usable_ : prepareOpenGL();
}

bool OffscreenSkyTarget::prepareOpenGL() {
    if (context_)
        return usable_;
    const EGLDisplay display = Display();
    if (display == EGL_NO_DISPLAY)
        return false;
    // Binds desktop OpenGL for the calling thread before the context is made.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        Log("Sky: EGL cannot bind desktop OpenGL");
        return false;
    }
    // No window: the default surface type would ask for one.
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    // Asks for one configuration; a count of 0 means none matched.
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
        Log("Sky: no EGL configuration for OpenGL");
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        Log("Sky: no OpenGL context (EGL error 0x%x)", eglGetError());
        return false;
    }
    // Stored before the later steps, so the destructor frees the context even when they fail.
    context_ = context;
    if (!makeCurrent())
        return false;

    // Makes GLEW load entry points that the driver does not list as extensions.
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    // Without GLX, GLEW reports the missing GLX display although every entry point has loaded.
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
        Log("Sky: GLEW failed: %s", reinterpret_cast<const char*>(glewGetErrorString(glew)));
        releaseCurrent();
        return false;
    }
    glGetError();  // GLEW's probing may leave an error behind
    // GLEW leaves these pointers null when the driver lacks framebuffer objects.
    if (!glGenFramebuffers || !glGenRenderbuffers || !glFramebufferRenderbuffer ||
        !glCheckFramebufferStatus) {
        Log("Sky: OpenGL has no framebuffer objects");
        releaseCurrent();
        return false;
    }

    // The renderbuffer names are not kept; they are freed with the context.
    GLuint depth = 0, colour = 0;
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width_, height_);
    CheckErrors("creating depth render buffer");
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
    CheckErrors("creating color render buffer");
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    CheckErrors("binding framebuffer");
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    CheckErrors("specifying color render buffer");
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    CheckErrors("specifying depth render buffer");
    // usable_ is set only for a complete framebuffer, and the viewport starts at full size.
    if (FramebufferComplete("after specifying depth render buffer")) {
        glViewport(0, 0, width_, height_);
        usable_ = true;
    }
    // No context stays current on the preparing thread; draw makes it current again.
    releaseCurrent();
    return usable_;
}

bool OffscreenSkyTarget::makeCurrent() {
    // With no context there is nothing to make current, which counts as success.
    if (!context_)
        return true;
    if (!eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context_))) {
        Log("Sky: cannot make the OpenGL context current (EGL error 0x%x)", eglGetError());
        return false;
    }
    return true;
}

void OffscreenSkyTarget::releaseCurrent() {
    if (context_)
        eglMakeCurrent(Display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void OffscreenSkyTarget::setDrawSize(int size) {
    // 512 x 512: 1000 gives 512 and 0 gives 1.
    drawSize_ = std::clamp(size, 1, std::min(width_, height_));
}

bool OffscreenSkyTarget::FramebufferComplete(const char* when) {
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status == GL_FRAMEBUFFER_COMPLETE)
        return true;
    Log("Problem with OpenGL framebuffer %s. %d (0x%x)", when, status, status);
    return false;
}

void OffscreenSkyTarget::draw() {
    // Drops any earlier processor face, so an OpenGL draw cannot leave getBytes handing back stale
    // pixels.
    processorFace_.reset();
    drawnOnProcessor_ = false;
    // 512 x 512 with drawSize 128 draws 128 x 128 pixels; at full size the whole target is drawn.
    const bool full = drawSize_ == width_ && drawSize_ == height_;
    const int drawnWidth = full ? width_ : drawSize_, drawnHeight = full ? height_ : drawSize_;
    // A model that draws on the processor needs no OpenGL pass: its pixels are the face.
    std::unique_ptr<uint8_t[]> pixels;
    if (atm_ && drawnWidth == drawnHeight) {
        pixels.reset(new uint8_t[static_cast<size_t>(drawnWidth) * drawnHeight * 4]);
        // When the atmosphere refuses the buffer, the draw falls back to OpenGL.
        if (!atm_->SetProcessorTarget(pixels.get(), drawnWidth))
            pixels.reset();
    }
    if (!pixels) {
        // On failure nothing is drawn; getBytes then returns null while usable_ is false.
        if (!prepareOpenGLIfNecessary() || !makeCurrent())
            return;
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        CheckErrors("binding framebuffer");
        if (!FramebufferComplete("in draw"))
            return;
        // Only the lower-left drawn area, which getBytes reads back from (0, 0).
        glViewport(0, 0, drawnWidth, drawnHeight);
        // Green is what remains where nothing is drawn, for instance when there is no atmosphere.
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!atm_)
            return;
    }

    double modelView[16], projection[16];
    // The same matrices serve both paths, made from the stored yaw and pitch.
    ViewMatrices(yaw_, pitch_, aspectRatio_, modelView, projection);
    atm_->SetCameraMatrix(modelView);
    atm_->SetProjectionMatrix(projection);
    // sky is false when the atmosphere drew no sky.
    const bool sky = atm_->DrawSky(true, false, 0.0, true, true, true);
    if (pixels && !sky) {
        // A model that drew no sky leaves the cleared target, as with OpenGL: never undefined bytes.
        static constexpr uint8_t kGreen[4] = {0, 255, 0, 255};
        for (size_t i = 0; i < static_cast<size_t>(drawnWidth) * drawnHeight; ++i)
            std::memcpy(pixels.get() + 4 * i, kGreen, 4);
    }
    // Objects are drawn over the sky in both paths.
    atm_->DrawObjects(true, true, true, 0.0f);
    if (pixels) {
        // The atmosphere lets go of the buffer before it is moved into processorFace_.
        atm_->SetProcessorTarget(nullptr, 0);
        processorFace_ = std::move(pixels);
        drawnOnProcessor_ = true;
        return;
    }
    // The context stays current for getBytes to read from.
    glFlush();
}

uint8_t* OffscreenSkyTarget::getBytes() {
    if (drawnOnProcessor_)
        return processorFace_ ? WidenedProcessorFace() : nullptr;
    if (!usable_)
        return nullptr;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    if (!FramebufferComplete("before reading back"))
        return nullptr;
    // Clears stale errors, so the check after glReadPixels sees only its own.
    glGetError();
    const bool full = drawSize_ == width_ && drawSize_ == height_;
    const int readWidth = full ? width_ : drawSize_, readHeight = full ? height_ : drawSize_;
    const size_t readRowBytes = static_cast<size_t>(readWidth) * 4;
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[readRowBytes * readHeight]);
    // Rows of 4-byte pixels are always a multiple of 4 bytes, so they hold no padding.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, readWidth, readHeight, GL_BGRA, GL_UNSIGNED_BYTE, scratch.get());
    if (glGetError() != GL_NO_ERROR) {
        Log("Sky: reading back the framebuffer failed");
        return nullptr;
    }
    // OpenGL delivers the bottom row first; faces hold the top row first. Pixels are composited
    // over white by their alpha. A smaller drawing is widened: target pixel (x, y) takes drawn
    // pixel (x * drawn / full, y * drawn / full).
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    auto* bytes = new uint8_t[rowBytes * height_];
    std::unique_ptr<uint8_t[]> line(new uint8_t[readRowBytes]);
    int lastSource = -1;
    for (int row = 0; row < height_; ++row) {
        // height 512, read 128: row 5 takes 5 * 128 / 512 = 1; 64 bits keep the product from
        // overflowing.
        const int sourceRow = full ? row : static_cast<int>(static_cast<int64_t>(row) * readHeight / height_);
        uint8_t* dst = bytes + rowBytes * row;
        // Rows that share a source copy the row above, already composited and widened.
        if (!full && sourceRow == lastSource) {
            std::memcpy(dst, dst - rowBytes, rowBytes);
            continue;
        }
        lastSource = sourceRow;
        // Flips the rows: target row 0 reads OpenGL's last row.
        const uint8_t* src = scratch.get() + readRowBytes * (readHeight - 1 - sourceRow);
        bool opaque = true;
        // Fully opaque rows skip compositing.
        for (size_t i = 3; i < readRowBytes && opaque; i += 4)
            opaque = src[i] == 255;
        if (!opaque) {
            uint8_t* out = line.get();
            for (size_t i = 0; i < readRowBytes; i += 4) {
                const unsigned a = src[i + 3];
                for (int c = 0; c < 3; ++c)
                    out[i + c] = static_cast<uint8_t>((src[i + c] * a + 255u * (255u - a) + 127u) / 255u);
                out[i + 3] = 255;
            }
            src = out;
        }
        if (full) {
            std::memcpy(dst, src, rowBytes);
            continue;
        }
        // Each drawn pixel spreads over width / drawn columns: with 128 drawn of 512, x = 0 to 3
        // take pixel 0.
        for (int x = 0; x < width_; ++x)
            std::memcpy(dst + 4 * static_cast<size_t>(x),
                        src + 4 * static_cast<size_t>(static_cast<int64_t>(x) * readWidth / width_), 4);
    }
    // The caller owns the buffer and frees it with delete[].
    return bytes;
}

void OffscreenSkyTarget::ViewMatrices(float yaw, float pitch, float aspectRatio, double modelView[16],
                                      double projection[16]) {
    // The calls OpenGL was given: glFrustum(-top * aspect, top * aspect, -top, top, 2, 200000) and
    // glRotated(pitch in degrees, 1, 0, 0), glRotated(yaw in degrees, 0, 1, 0), each argument taken
    // as a float.
    const double nearPlane = 2.0, farPlane = 200000.0;
    // top = 2 * tan(45°) = 2, half of the 90-degree vertical field at the near plane.
    const double top = nearPlane * std::tan(0.25 * M_PI);
    // Identity times frustum repeats the stack's load followed by glFrustum, in float.
    const Matrix4 p =
        Multiply(kIdentity, Frustum(float(-top * aspectRatio), float(top * aspectRatio), float(-top),
                                    float(top), float(nearPlane), float(farPlane)));
    // Pitch turn first, then yaw: Rx(pitch) * Ry(yaw), angles in degrees rounded to float as
    // glRotated received them.
    const Matrix4 turn = MultiplyAffine(MultiplyAffine(kIdentity, Turn(float(pitch * 180.0 / M_PI), 0)),
                                        Turn(float(yaw * 180.0 / M_PI), 1));
    for (size_t i = 0; i < 16; ++i) {
        modelView[i] = turn[i];
        projection[i] = p[i];
    }
}

uint8_t* OffscreenSkyTarget::WidenedProcessorFace() {
    const bool full = drawSize_ == width_ && drawSize_ == height_;
    // At full size the drawn buffer is the face, handed over without a copy.
    if (full)
        return processorFace_.release();
    // As for a read-back preview: target pixel (x, y) takes drawn pixel (x * drawn / full, ...).
    // The rows go to the sky's workers: the first touch of a fresh face costs more than the copy.
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    auto* bytes = new uint8_t[rowBytes * height_];
    const uint8_t* drawn = processorFace_.get();
    const int drawSize = drawSize_, width = width_, height = height_;
    // Bands of 32 rows: a 512-row target makes 16 tasks.
    constexpr int kRows = 32;
    SkyParallelFor((height + kRows - 1) / kRows, [&](int band) {
        const int end = std::min(height, (band + 1) * kRows);
        // Reset per band, so a band's first row never copies a row that another band writes.
        int lastSource = -1;
        for (int row = band * kRows; row < end; ++row) {
            const int sourceRow = static_cast<int>(static_cast<int64_t>(row) * drawSize / height);
            uint8_t* dst = bytes + rowBytes * row;
            if (sourceRow == lastSource) {
                std::memcpy(dst, dst - rowBytes, rowBytes);
                continue;
            }
            lastSource = sourceRow;
            // Read without flipping, unlike the framebuffer read-back; rows are drawSize * 4
            // bytes.
            const uint8_t* src = drawn + static_cast<size_t>(sourceRow) * drawSize * 4;
            for (int x = 0; x < width; ++x)
                std::memcpy(dst + 4 * static_cast<size_t>(x),
                            src + 4 * static_cast<size_t>(static_cast<int64_t>(x) * drawSize / width), 4);
        }
    });
    // The drawn pixels go once copied; a second getBytes returns null.
    processorFace_.reset();
    return bytes;
}

}  // namespace sky
