// The offscreen sky target's face matrices, worked out without OpenGL, against OpenGL's own.

#include "sky/CubeFaceViews.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OffscreenSkyTarget.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

// To the bit what OpenGL's matrix stack gave for the calls the target made of it: the processor
// sky's faces stay as they were drawn with it.
TEST(OffscreenSkyTarget, ViewMatricesAreOpenGLsMatrixStack) {
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    sky::OffscreenSkyTarget target(1024, 1024);
    ASSERT_TRUE(target.prepareOpenGL());
    ASSERT_TRUE(target.makeCurrent());
    struct Case {
        float yaw, pitch, aspect;
    };
    std::vector<Case> cases;
    // The six faces as the device draws them (both angles negated) for a few north angles, and
    // turns of every size and sign.
    for (float north : {0.0f, 0.3f, -2.7f, 6.1f})
        for (const sky::CubeFaceView& v : sky::kCubeFaceViews)
            cases.push_back({-(v.yawOffset - north), -v.pitch, 1.0f});
    for (float yaw : {-7.0f, -1.0e-7f, 0.0f, 0.123456f, 3.0f, 100.0f})
        for (float pitch : {-1.5f, -0.01f, 0.0f, 0.7f, 2.9f})
            cases.push_back({yaw, pitch, yaw > 1.0f ? 1.7777778f : 0.75f});
    for (const Case& c : cases) {
        const double nearPlane = 2.0, farPlane = 200000.0;
        const double top = nearPlane * std::tan(0.25 * M_PI);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-top * c.aspect, top * c.aspect, -top, top, nearPlane, farPlane);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotated(c.pitch * 180.0 / M_PI, 1.0, 0.0, 0.0);
        glRotated(c.yaw * 180.0 / M_PI, 0.0, 1.0, 0.0);
        double glModelView[16], glProjection[16], modelView[16], projection[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, glModelView);
        glGetDoublev(GL_PROJECTION_MATRIX, glProjection);
        sky::OffscreenSkyTarget::ViewMatrices(c.yaw, c.pitch, c.aspect, modelView, projection);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(modelView[i], glModelView[i]) << "yaw " << c.yaw << ", pitch " << c.pitch << ", " << i;
            EXPECT_EQ(projection[i], glProjection[i]) << "aspect " << c.aspect << ", " << i;
        }
    }
    target.releaseCurrent();
}
