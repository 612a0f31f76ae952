// The offscreen sky target: the face matrices it works out without OpenGL, and OpenGL made only for
// a model that cannot draw on the processor.

#include "sky/Atmosphere.h"
#include "sky/CubeFaceViews.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OffscreenSkyTarget.h"
#include "sky/SkyModel.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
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

// A window's sky that draws on the processor (every sky the viewer draws) holds no OpenGL context
// and its buffers; a model that cannot gets one on its first draw.
TEST(OffscreenSkyTarget, OpenGLOnlyForAModelThatCannotDrawOnTheProcessor) {
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    sky::OffscreenSkyTarget target(1024, 1024);
    ASSERT_TRUE(target.isUsable());
    ASSERT_TRUE(target.makeCurrent());
    sky::SkyModel model;
    ASSERT_EQ(model.Initialize(0, (std::string(LR_SOURCE_DIR) + "/resources/sky").c_str(), true, nullptr),
              sky::Atmosphere::E_NOERROR);
    target.setAtm(&model);
    for (int size : {1024, 256}) {
        target.setDrawSize(size);
        target.draw();
        std::unique_ptr<uint8_t[]> face(target.getBytes());
        EXPECT_NE(face, nullptr);
        EXPECT_FALSE(target.hasContext());
    }
    // Asked for a sky outside a draw, the model draws nothing without a context.
    EXPECT_FALSE(model.DrawSky(true, false, 0.0, true, true, true));

    model.SetDrawOnProcessor(false);
    target.setAtm(&model);
    target.draw();
    EXPECT_TRUE(target.hasContext());
    std::unique_ptr<uint8_t[]> face(target.getBytes());
    EXPECT_NE(face, nullptr);
    target.setAtm(nullptr);
    target.releaseCurrent();
}
