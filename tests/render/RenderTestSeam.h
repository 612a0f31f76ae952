#pragma once

// The render tests' (and the render benches') one seam into a renderer object: what no request or
// callback shows. A test builds its scene through SceneInputTarget, then either asks for frames
// through the public requests and watches the finished/progress callbacks, or (to look at one pass
// or one background rebuild) lets the seam run that step on the calling thread, with no render
// queue. Call the stepping functions only while no frame renders (before the first request, after
// a finished frame or a stop).
// RaytraceImpl names this class as its friend; nothing else reaches past the public requests.

#include <cstdint>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "BuildFault.h"
#include "render/RaytraceImpl.h"

struct RenderingContext;
class WorkerPool;

// How RenderTestSeam::RunPass runs its pass.
struct TestPassOptions {
    uint32_t frameSeed = 0;    // the request's draw that seeds the workers' generators
    bool interrupted = false;  // a request is pending: an interruptible pass stops at once
    bool reportProgress = true;
};

class RenderTestSeam {
public:
    // --- Settings no request takes ----------------------------------------------------------------
    // Lanes a tile query takes at once.
    static void SetPacketWidth(RaytraceImpl& r, int width) { r.SetPacketWidth(width); }
    // Workers (with their rendering contexts) for the next pass; returns the count taken, which
    // is held to RaytraceImpl::kMaxWorkers.
    static int SetWorkers(RaytraceImpl& r, int count);
    // The loop's state, as if a frame were rendering (a setter then only stores its value) or had
    // finished.
    static void SetState(RaytraceImpl& r, RenderState state) { r.state = state; }
    // The first frame's sky faces, as if drawn beside the scene build, end in this exception.
    static void FailFirstSkyFaces(RaytraceImpl& r, std::exception_ptr error) {
        std::promise<void> failed;
        failed.set_exception(std::move(error));
        std::lock_guard lock(r.backgroundStartMutex_);
        r.firstSkyFaces_ = failed.get_future().share();
    }

    // The next scene build meets fault (call after the upload, before PrepareRendering): a mesh
    // whose entry into the ray-tracing scene fails, or a texture decode that runs out of memory.
    static void InjectBuildFault(RaytraceImpl& r, BuildFault fault);

    // --- One pass on the calling thread -----------------------------------------------------------
    // The ray-tracing scene and the light-emitting-mesh lights of the uploaded scene, built at
    // once (no texture is waited for).
    static void BuildScene(RaytraceImpl& r);
    // Both frames aimed with camera, as the loop aims them for a request, billboards turned.
    static void Aim(RaytraceImpl& r, const Camera& camera);
    using PassOptions = TestPassOptions;
    // One pass of kind over the base frame (the antialias frame for PassAntialias), with the light
    // factors of the last SetLightFactors.
    static void RunPass(RaytraceImpl& r, PassKind kind, const PassOptions& options = {});
    // The base (or supersampled) image mapped into the 8-bit image, as a delivery maps it.
    static void ToneMap(RaytraceImpl& r) { r.ToneMap(false); }
    static const FrameContext& Frame(const RaytraceImpl& r, bool antialias) {
        return antialias ? r.antialiasFrame : r.baseFrame;
    }
    // One per base pixel; -1 marks a pixel the antialias pass renders.
    static const std::vector<int>& EdgeMask(const RaytraceImpl& r) { return r.edgeMask; }
    static bool AntialiasMatchesImage(const RaytraceImpl& r) { return r.antialiasMatchesImage.load(); }

    // --- The render loop --------------------------------------------------------------------------
    static bool OnRenderQueue(const RaytraceImpl& r) { return r.renderQueue->isCurrent(); }
    // Returns when everything queued so far has run.
    static void DrainRenderQueue(RaytraceImpl& r);
    // True when nothing holds the request mutex.
    static bool RequestMutexFree(RaytraceImpl& r);

    // --- The scene --------------------------------------------------------------------------------
    static Scene& SceneOf(RaytraceImpl& r) { return r.scene; }
    static const TextureCache& Textures(const RaytraceImpl& r) { return r.textureCache_; }
    // The renderer's own ray queries (see RaytraceImpl.h).
    static void IntersectTileFromPoint(RaytraceImpl& r, const Vec3& origin, const float* dirX,
                                       const float* dirY, const float* dirZ, float* t, float* hitX,
                                       float* hitY, float* hitZ, float* u, float* v, float bias, int* lanes,
                                       int* primIDs) {
        r.IntersectTileFromPoint(origin, dirX, dirY, dirZ, t, hitX, hitY, hitZ, u, v, bias, lanes, primIDs);
    }
    static void OccludedTileFromPoint(RaytraceImpl& r, const Vec3& point, const float* vecX,
                                      const float* vecY, const float* vecZ, int* lanes, float* colR,
                                      float* colG, float* colB) {
        r.OccludedTileFromPoint(point, vecX, vecY, vecZ, lanes, colR, colG, colB);
    }

    // --- The background ---------------------------------------------------------------------------
    // The renderer's own background object, to step its rebuild on the calling thread and read its
    // faces (see Background.h): the render loop only ever shows its effect blended into a frame.
    static Background& BackgroundOf(RaytraceImpl& r) { return r.background_; }

    // --- For the pass benches: what they time beside the renderer's own passes ---------------------
    static WorkerPool& Pool(RaytraceImpl& r) { return *r.workerPool; }
    static const std::vector<Vec3>& HemisphereDirections(const RaytraceImpl& r) {
        return r.hemisphereDirections;
    }
};

// The upload door, shorter (a renderer converts to it; a test's own Input for the renderer wins).
inline SceneInputTarget& Input(SceneInputTarget& r) {
    return r;
}
