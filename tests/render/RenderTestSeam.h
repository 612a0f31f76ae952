#pragma once

// The render tests' (and the render benches') one seam into a renderer object: what no request or
// callback shows. A test builds its scene through SceneInputTarget, then either asks for frames
// through the public requests, or (to look at one pass) lets the seam aim the camera and run a
// single pass on the calling thread, with no render queue and no background. Call it only while
// no frame renders (before the first request, after a finished frame or a stop).
// RaytraceImpl names this class as its friend; nothing else reaches past the public requests.

#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <vector>

#include "render/RaytraceImpl.h"

class RenderTestSeam {
public:
    // --- Settings no request takes ----------------------------------------------------------------
    // Lanes a tile query takes at once.
    static void SetPacketWidth(RaytraceImpl& r, int width) { r.SetPacketWidth(width); }
    // Appends the 181 x 361 sky colours of the current background, red first (blue first with
    // bgrOrder), as the ambient term and the bake read them.
    static void SampleSkyColors(RaytraceImpl& r, std::vector<Vec3>& colours, bool bgrOrder) {
        r.SampleSkyColors(colours, bgrOrder);
    }

    // The first frame's sky faces, as if drawn beside the scene build, end in this exception.
    static void FailFirstSkyFaces(RaytraceImpl& r, std::exception_ptr error) {
        std::promise<void> failed;
        failed.set_exception(std::move(error));
        std::lock_guard lock(r.backgroundStartMutex_);
        r.firstSkyFaces_ = failed.get_future().share();
    }

    // --- Light maps -------------------------------------------------------------------------------
    // What the renderer's own sampler reads from the mesh's light map at the centroid of the
    // triangle's light-map corners, red first; false when the triangle has no light map.
    static bool SampleLightMap(const RaytraceImpl& r, int mesh, int triangle, float rgba[4]);
    // Every adopted light map is drawn with its alpha (the atlas' empty texels let light through).
    static bool LightMapsTransparent(const RaytraceImpl& r);
    // FNV-1a over the light maps and the per-corner data the renderer holds after a bake: the same
    // output on both sides of a change, or on any number of workers.
    static uint64_t LightMapFingerprint(const RaytraceImpl& r);
};
