#pragma once

// The render tests' (and the render benches') one seam into a renderer object: what no request or
// callback shows. A test builds its scene through SceneInputTarget, then either asks for frames
// through the public requests and watches the finished/progress callbacks (GetFrame says which
// pass and camera a delivery shows), or (to look at one pass) lets the seam run that step on the
// calling thread, with no render queue. The background is an object of its own, stepped and read
// through its own interface. RaytraceImpl names this class as its friend; nothing else reaches
// past the public requests. The window tests make their build faults through it too.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

#include "BuildFault.h"
#include "render/RaytraceImpl.h"

class WorkerPool;

// How RenderTestSeam::RunPass runs its pass.
struct TestPassOptions {
    uint32_t frameSeed = 0;    // the request's draw that seeds the workers' generators
    bool interrupted = false;  // a request is pending: an interruptible pass stops at once
    bool reportProgress = true;
};

class RenderTestSeam {
public:
    // Each entry says why no public request, callback or the background's own interface shows it.

    // --- Fault and timing conditions no request can make ---------------------------------------
    // Lanes a tile query takes at once: the ray-stream tests compare one lane against streams.
    static void SetPacketWidth(RaytraceImpl& r, int width) { r.SetPacketWidth(width); }
    // Workers (with their rendering contexts) for the next pass; returns the count taken, which is
    // held to RaytraceImpl::kMaxWorkers. The renderer takes one per hardware thread; repeatable
    // frames must be shown on other counts.
    static int SetWorkers(RaytraceImpl& r, int count);
    // The loop's state, as if a frame were rendering (a setter then only stores its value) or had
    // finished, for the setters' rules without a loop racing the test.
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
    // Work on the renderer's share of the decode pool, as a texture's decode is (a test holds the
    // loader with it).
    static void PostToLoader(RaytraceImpl& r, std::function<void(const std::atomic<bool>&)> work);
    // The renderer's textures take their room from budget as a model of process (call before the
    // first material).
    static void UseTextureBudget(RaytraceImpl& r, TextureBudget& budget, int64_t process);

    // --- One pass on the calling thread ----------------------------------------------------------
    // A request renders a whole mode; the pass tests look at one pass's float image. Call these
    // only while no frame renders (before the first request, after a finished frame or a stop).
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
    // The float image of a pass and its camera parameters; a delivery shows only the 8-bit image.
    static const FrameContext& Frame(const RaytraceImpl& r, bool antialias) {
        return antialias ? r.antialiasFrame : r.baseFrame;
    }
    // One per base pixel; -1 marks a pixel the antialias pass renders.
    static const std::vector<int>& EdgeMask(const RaytraceImpl& r) { return r.edgeMask; }
    // The supersampled samples belong to the base image shown (a re-tone may average them).
    static bool AntialiasMatchesImage(const RaytraceImpl& r) { return r.antialiasMatchesImage.load(); }

    // --- The render loop's thread and lock -------------------------------------------------------
    // The progress callback comes from the loop and from the antialias workers alike.
    static bool OnRenderQueue(const RaytraceImpl& r) { return r.renderQueue && r.renderQueue->isCurrent(); }
    // Returns when everything queued so far has run (the loop's end is no callback).
    static void DrainRenderQueue(RaytraceImpl& r);
    // Waits until the renderer's share of the decode pool has run everything posted so far (texture
    // headers, plans, decodes, give-backs); false when timeout passes first.
    static bool WaitForTextureWork(RaytraceImpl& r, std::chrono::milliseconds timeout);
    // True when nothing holds the request mutex: callbacks and the sky rebuild run without it.
    static bool RequestMutexFree(RaytraceImpl& r);

    // --- What the upload built -------------------------------------------------------------------
    // The scene as the renderer holds it: meshes, materials, lights, light maps (the status summary
    // counts them only). LightMapReadback.h reads a bake's maps from it.
    static Scene& SceneOf(RaytraceImpl& r) { return r.scene; }
    // How often texture files were decoded, and their bytes: materials that share a file share one.
    static const TextureCache& Textures(const RaytraceImpl& r) { return *r.textureCache_; }
    // The tile queries of the passes (see RaytraceImpl.h); only CastRay's single ray is public.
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

    // --- The background --------------------------------------------------------------------------
    // The renderer's own background object, to step its rebuild on the calling thread and read its
    // faces through its interface (Background.h): a frame shows them only blended.
    static Background& BackgroundOf(RaytraceImpl& r) { return r.background_; }

    // --- For the pass bench: the bare side must use what the renderer's passes use -----------------
    // The renderer's pool: the machine's arithmetic ceiling is measured on the very threads.
    static WorkerPool& Pool(RaytraceImpl& r) { return *r.workerPool; }
    // The ambient-occlusion directions the renderer drew from its generator.
    static const std::vector<Vec3>& HemisphereDirections(const RaytraceImpl& r) {
        return r.hemisphereDirections;
    }
};

// The upload door, shorter (a renderer converts to it; a test's own Input for the renderer wins).
inline SceneInputTarget& Input(SceneInputTarget& r) {
    return r;
}
