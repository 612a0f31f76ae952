/*
 * Sets up a headless OpenGL compatibility context through EGL's surfaceless platform, with no
 * window and no config, then loads the entry points with GLEW. It draws into its own framebuffer
 * object, which has RGBA8 colour and 24-bit depth renderbuffers of the requested size. Each
 * failing step records a message and returns early, so ok_ is set only after the last step
 * succeeds. Pixel and Clear then act on that bound framebuffer. The destructor frees the GL
 * objects and the context but keeps the display initialised.
 */
#include "EglContext.h"

#include <EGL/eglext.h>

namespace qvn::testing {

EglContext::EglContext(int width, int height) : width_(width), height_(height) {
    // eglGetPlatformDisplayEXT is an extension, so it has to be looked up at run time.
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) {
        error_ = "no eglGetPlatformDisplayEXT";
        return;
    }
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor) ||
        !eglBindAPI(EGL_OPENGL_API)) {
        error_ = "EGL surfaceless display unavailable";
        return;
    }
    // Asks for the compatibility profile because the tests also use fixed-function calls such as
    // glMatrixMode and glOrtho.
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    // The context has no config and is made current with no surface, so all drawing goes into the
    // framebuffer object built below.
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
        error_ = "no OpenGL compatibility context";
        return;
    }
    // Makes GLEW load every entry point the driver exports, whether or not it is advertised.
    glewExperimental = GL_TRUE;
    // Under EGL GLEW reports a missing GLX display although every entry point loaded.
    const GLenum glew = glewInit();
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY) {
        error_ = "glewInit failed";
        return;
    }
    // The framebuffer stays bound for the context's whole life; glReadPixels in Pixel and glClear
    // in Clear rely on that.
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glGenRenderbuffers(1, &color_);
    glBindRenderbuffer(GL_RENDERBUFFER, color_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    glGenRenderbuffers(1, &depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    // On this early return the objects already exist, and the destructor still deletes them
    // because framebuffer_ is set.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "framebuffer incomplete";
        return;
    }
    // The viewport matches the renderbuffers, so the -1..1 clip range covers exactly width ×
    // height pixels.
    glViewport(0, 0, width, height);
    ok_ = true;
}

EglContext::~EglContext() {
    if (framebuffer_) {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &color_);
        glDeleteRenderbuffers(1, &depth_);
    }
    if (display_ != EGL_NO_DISPLAY) {
        // Releases the context from the thread before destroying it.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_ != EGL_NO_CONTEXT)
            eglDestroyContext(display_, context_);
        // The display stays initialised: it is one per process, shared by every context of the test
        // binary, and terminating it unloads the driver along with memory the driver still holds.
    }
}

// Coordinates count from the bottom-left pixel, as glReadPixels does; the overlay test flips y
// itself.
std::array<uint8_t, 4> EglContext::Pixel(int x, int y) const {
    std::array<uint8_t, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

void EglContext::Clear(float r, float g, float b) {
    // Clears colour with alpha 1, and clears depth too, so each draw starts with an empty depth
    // buffer.
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

}  // namespace qvn::testing
