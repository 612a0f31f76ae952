/*
 * Tests overlay placement and drawing: the pixel rectangle that ComputeRect gives each placement
 * code, ImageOverlay drawing its texture through the fake device, and TextOverlay making no GL
 * calls.
 */
#include "FakeGLDevice.h"

#include "qvn/DrawContext.h"
#include "qvn/Overlay.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Rectangles are inclusive and keep a 30-pixel margin. Right or bottom edges sit at viewport - 30
// (770, 570) with x0 = x1 - width + 1 = 671. Centering takes viewport/2 - size/2 in integers: (800
// - 100) / 2 = 350. With 801 and 101 the two halves round apart, so 400 - 50 = 350 and x1 = 450. A
// zero size gives x1 = x0 - 1.
TEST(Overlay, ImageRectangles) {
    struct Case {
        int32_t placement, width, height, viewportWidth, viewportHeight;
        OverlayRect rect;
    };
    const Case cases[] = {
        {0, 100, 50, 800, 600, {30, 30, 129, 79}},
        {1, 100, 50, 800, 600, {671, 30, 770, 79}},
        {2, 100, 50, 800, 600, {30, 521, 129, 570}},
        {3, 100, 50, 800, 600, {671, 521, 770, 570}},
        {4, 100, 50, 800, 600, {350, 275, 449, 324}},
        {4, 101, 50, 801, 600, {350, 275, 450, 324}},      // halves rounded separately
        {0, 0, 0, 800, 600, {30, 30, 29, 29}},             // an image that did not load
        {3, 1000, 700, 800, 600, {-229, -129, 770, 570}},  // larger than the viewport: not clamped
    };
    for (const Case& c : cases) {
        OverlayRect r;
        ASSERT_TRUE(
            ImageOverlay::ComputeRect(c.placement, c.width, c.height, c.viewportWidth, c.viewportHeight, r));
        EXPECT_EQ(r, c.rect) << c.placement << " " << c.width << "x" << c.height;
    }
    OverlayRect r;
    // Only placement codes 0 to 4 are accepted; any other returns false.
    EXPECT_FALSE(ImageOverlay::ComputeRect(5, 10, 10, 100, 100, r));
    EXPECT_FALSE(ImageOverlay::ComputeRect(-1, 10, 10, 100, 100, r));
}

TEST(Overlay, ImageOverlayDrawsItsTextureInItsRectangle) {
    testing::FakeGLDevice device;
    // The texture is created at construction even though the file is missing. It takes the
    // overlay's name, clamps at the edges and uses mipmaps.
    ImageOverlay overlay(L"logo", Overlay::kTopRight, L"/nonexistent/logo.png", true);
    EXPECT_EQ(overlay.GetClassId(), 15);
    ASSERT_NE(overlay.texture, nullptr);
    EXPECT_EQ(overlay.texture->name, L"logo");
    EXPECT_EQ(overlay.texture->wrapS, Texture::kGLClampToEdge);
    EXPECT_EQ(overlay.texture->wrapT, Texture::kGLClampToEdge);
    EXPECT_EQ(overlay.texture->minFilter, Texture::kGLLinearMipmapLinear);

    overlay.texture->width = 100, overlay.texture->height = 50;
    overlay.texture->glName = 9;
    DrawContext context;
    context.viewportWidth = 800, context.viewportHeight = 600;
    overlay.Render(context);
    ASSERT_EQ(device.quads.size(), 1u);
    EXPECT_EQ(device.quads[0].texture, 9u);
    // kTopRight gives the same rectangle as placement 1 above: x0 = 671 and y1 = 79.
    EXPECT_EQ(device.quads[0].x0, 671);
    EXPECT_EQ(device.quads[0].y1, 79);
    // ReleaseGL hands the texture's name to the device.
    overlay.ReleaseGL();
    EXPECT_EQ(device.deletedTextures, std::vector<uint32_t>{9});

    // Without a texture (a null stored reference) nothing happens.
    ImageOverlay bare;
    bare.Render(context);
    bare.PrepareGL(context);
    bare.ReleaseGL();
    EXPECT_EQ(device.quads.size(), 1u);
    // No upload happened: the bare overlay has no texture, and the first overlay was never
    // prepared.
    EXPECT_EQ(device.uploads, 0);
}

TEST(Overlay, TextOverlayDrawsNothing) {
    testing::FakeGLDevice device;
    TextOverlay text(L"t", Overlay::kCenter, false);
    EXPECT_EQ(text.GetClassId(), 14);
    EXPECT_TRUE(text.firstString.empty());
    EXPECT_EQ(text.intValues[0], 0);
    DrawContext context;
    text.PrepareGL(context);
    text.Render(context);
    text.ReleaseGL();
    // A text overlay draws no quad and uploads nothing, through PrepareGL, Render and ReleaseGL
    // alike.
    EXPECT_TRUE(device.quads.empty());
    EXPECT_EQ(device.uploads, 0);
}

}  // namespace
}  // namespace qvn
