// Tile queries traced as streams give the very frames that one ray at a time gives: every kind of
// query (eye, shadow from a point and along a direction, ambient occlusion, reflection, glossy
// reflection, refraction, transparency) in every pass. No eye ray of these views grazes an edge
// exactly: there embree's single-ray and packet kernels may round a hit to different sides.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "RenderTestSeam.h"
#include "PassHarness.h"

namespace {

// Glossy and mirror floors under coloured quads, ambient occlusion on.
void GlossyScene(PassHarness& s) {
    s.r.SetUseAO(true);
    s.Floor(0, 10, s.Material({0.5f, 0.5f, 0.5f}, 1.0f, 0.6f, 5));
    s.Quad({-1, -1, 1.03f}, {1, -1, 1.03f}, {1, 1, 1.5f}, {-1, 1, 1.5f}, s.Material({1, 0.2f, 0.1f}));
    s.Quad({-4, 2, 0}, {4, 2, 0}, {4, 2, 3}, {-4, 2, 3}, s.Material({0.1f, 0.3f, 1}, 1.0f, 0.3f, 0));
    s.Build();
    s.Look({0, -5, 3}, {0, 1, -0.5f}, {0, 0, 1}, 0.9f);
}

// Half-transparent sheets and a glass slab casting shadows of an omni, a spot and the sun, an
// emitting mesh, and ambient occlusion between them.
void GlassAndLightsScene(PassHarness& s) {
    s.r.SetUseAO(true);
    s.r.SetUseLEM(true);
    s.Floor(0, 10, s.Material({0.9f, 0.8f, 0.7f}, 1.0f, 0.0f, 0, 1.0f, 1.0f, 20.0f, {0.5f, 0.5f, 0.5f}));
    s.Triangle({-2, -2, 1}, {2, -2, 1}, {-2, 2, 1}, s.Material({0.2f, 1, 0.2f}, 1.0f, 0.0f, 0, 0.5f));
    s.Quad({0, -1, 1.5f}, {2, -1, 1.5f}, {2, 1, 1.8f}, {0, 1, 1.8f},
           s.Material({0.8f, 0.9f, 1}, 1.0f, 0.1f, 0, 0.2f, 1.5f));
    s.Quad({-3, 2, 0}, {3, 2, 0}, {3, 2, 2.5f}, {-3, 2, 2.5f}, s.Material({1, 1, 1}));
    Input(s.r).AppendOmniLight({4, 4, 4}, {1, -1, 4});
    Input(s.r).AppendSpotLight({6, 5, 4}, {-1, -2, 5}, {0.2f, 0.4f, -1}, 0.3f, 0.6f);
    Light& sun = RenderTestSeam::SceneOf(s.r).lights[0];
    sun.colour[0] = sun.colour[1] = sun.colour[2] = 0.8f;
    sun.direction[0] = 0.3f, sun.direction[1] = 0.5f, sun.direction[2] = -0.8f;
    const float emitter[9] = {-3, -3, 3, -2, -3, 3, -3, -2, 3};
    Input(s.r).AppendLEMLight({5, 5, 5}, 1, emitter);
    s.Build();
    s.Look({0.5f, -6, 4}, {0, 1, -0.6f}, {0, 0, 1}, 0.8f);
}

struct Frames {
    std::vector<std::vector<float>> images;
};

Frames Render(const std::function<void(PassHarness&)>& scene, int packetWidth) {
    Frames f;
    for (PassKind kind : {PassFlatAmbient, PassDirectLight, PassFullShading, PassAntialias}) {
        PassHarness s(40, 24);
        RenderTestSeam::SetPacketWidth(s.r, packetWidth);
        scene(s);
        if (kind == PassAntialias) {
            // Edge pixels come from a shaded base image.
            s.Pass(PassFullShading, {.frameSeed = 7});
            RenderTestSeam::ToneMap(s.r);
        }
        s.Pass(kind, {.frameSeed = 7});
        f.images.push_back(s.Image(kind == PassAntialias ? &s.Antialias() : nullptr));
    }
    return f;
}

}  // namespace

TEST(RayStreams, FramesEqualThoseOfSingleRays) {
    const std::function<void(PassHarness&)> scenes[] = {GlossyScene, GlassAndLightsScene};
    for (size_t k = 0; k < std::size(scenes); ++k) {
        const Frames single = Render(scenes[k], 1);
        const Frames streamed = Render(scenes[k], RaytraceImpl::kTileLanes);
        for (size_t pass = 0; pass < single.images.size(); ++pass) {
            const std::vector<float>& a = single.images[pass];
            const std::vector<float>& b = streamed.images[pass];
            ASSERT_EQ(a.size(), b.size());
            size_t differing = 0, lit = 0;
            for (size_t i = 0; i < a.size(); ++i) {
                differing += a[i] != b[i];
                lit += a[i] > 0.0f;
            }
            EXPECT_EQ(differing, 0u) << "scene " << k << ", pass " << pass + 1;
            // The scene shows (the supersampled pass renders only the tiles along edges).
            EXPECT_GT(lit, a.size() / 8) << "scene " << k << ", pass " << pass + 1;
        }
    }
}
