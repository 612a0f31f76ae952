// A headless OpenGL compatibility context on EGL's surfaceless platform, drawing into a
// framebuffer object that the tests read back.
#pragma once

#include <GL/glew.h>

#include <EGL/egl.h>

#include <array>
#include <cstdint>
#include <string>

namespace qvn::testing {

class EglContext {
public:
    EglContext(int width, int height);
    ~EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // R, G, B, A of pixel (x, y), row 0 at the bottom.
    std::array<uint8_t, 4> Pixel(int x, int y) const;
    void Clear(float r = 0, float g = 0, float b = 0);

private:
    int width_, height_;
    bool ok_ = false;
    std::string error_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint framebuffer_ = 0, color_ = 0, depth_ = 0;
};

}  // namespace qvn::testing
