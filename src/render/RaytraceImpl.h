#pragma once

// The renderer object: one per model window. It owns the uploaded scene and its ray-tracing scene,
// the float and 8-bit images, the per-tile ray state, the random generators, the background and a
// serial render queue on which frames are rendered.
//
// Threads. Every public operation is called on the main thread. The render loop, the modes, the
// tone map and the finished/progress callbacks run on the render queue; each pass runs workerCount
// worker threads. `mutex` guards requests, stops, the hand-over of a request to the loop and the
// scene update; it is never held during a pass nor during the background rebuild. Flags that the
// main thread writes while a pass may read them are atomics.
//
// The public part is what owners use: requests with a camera and a mode, stop, image size, the
// delivered frame, picks and the settings' accessors. The upload reaches the scene only through
// SceneInputTarget, a bake only through LightMapBakeTarget. Everything the loop and the passes work
// with is private, for the renderer's own files; the render tests reach it through their documented
// seam (tests/render/RenderTestSeam.h), the cube-map generator through RenderSkyFaces.

#include "base/SFMT.h"
#include "base/SerialQueue.h"
#include "base/VectorTypes.h"
#include "records/BackgroundSettings.h"
#include "records/Camera.h"
#include "render/Background.h"
#include "render/FrameContext.h"
#include "render/HilbertTiles.h"
#include "render/LightMapBakeTarget.h"
#include "render/SceneInputTarget.h"
#include "render/MeshIntake.h"
#include "records/ModelRecords.h"
#include "records/RenderingSettings.h"
#include "render/SamplingTables.h"
#include "render/Scene.h"
#include "render/TextureCache.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RenderingContext;  // the 64-lane ray state of one 8 x 8 tile
class ImageLoader;        // decodes textures and cube-map faces off the calling thread
class WorkerPool;         // the pass workers

using FinishedCallback = void (*)(void* userData, bool isDone);
using ProgressCallback = void (*)(void* userData, float fraction);
using MessageCallback = void (*)(void* userData, const char* message);
// what: "memory", "threads" or "ray-tracing device", the resource that was missing.
using FailureCallback = void (*)(void* userData, const char* what);
using IdleCallback = void (*)(void* userData);

// What the owner is told, each with the one userData; a null function means none.
struct RendererCallbacks {
    FinishedCallback finished = nullptr;  // a frame (or a step of one) is delivered
    ProgressCallback progress = nullptr;  // a fraction of the current frame is done
    MessageCallback message = nullptr;    // a text for the status bar
    void* userData = nullptr;
    // Called once, on the render queue, when the scene cannot be built (or a frame cannot be
    // rendered) for want of memory, threads or an embree device: nothing renders afterwards, and
    // the owner should release the object.
    FailureCallback failure = nullptr;
    // Called on the render queue when the render loop has ended and the renderer is idle: the
    // last frame can be read and re-toned again.
    IdleCallback idle = nullptr;
};

// The delivered frame: valid while the finished callback runs.
struct RenderedFrame {
    const uint8_t* image = nullptr;  // B, G, R bytes, row 0 at the bottom; null without an image
    int width = 0, height = 0, rowBytes = 0;
    double renderTime = 0.0, antialiasTime = 0.0;  // seconds of the base and the antialias passes
    int renderBlockCalls = 0;                      // calls of the tile shader in the last pass
    PassKind pass = PassFlatAmbient;               // the pass that made it
    Camera camera;                                 // the camera it shows
};

// Facts of the uploaded scene for the owner's status and navigation.
struct SceneSummary {
    int materialCount = 0;
    int meshCount = 0;
    int triangleCount = 0;
    Vec3 boundsMin, boundsMax;  // set by PrepareRendering
};

// One sky background, rebuilt on the calling thread for a place, date and time by the renderer's
// own background (Background.h): the cube-map generator's (tools/skygen) way in.
struct SkyFaceSet {
    static constexpr int kFaces = 6;
    int size = 0;                                // edge of every face, in texels
    std::vector<uint8_t> faces[kFaces];          // FR, LF, BK, RT, UP, DN; B, G, R, A rows top first
    const char* names[kFaces] = {};              // "FR", "LF", ...: the faces' file names
    float towardSun[3] = {}, sunColour[3] = {};  // the sun light the rebuild leaves, world frame
    double exposure = 1.0;                       // the sky model's: display = 1 - exp(-exposure * radiance)
};
// False, with error set, when the sky model or offscreen OpenGL is not available.
bool RenderSkyFaces(const SunSettings& sun, BackgroundType type, SkyFaceSet& out, std::string& error);

// The antialias setting: names, indexes and factors.
int AntialiasFactor(int index);
std::wstring AntialiasName(int index);
int AntialiasIndex(const std::wstring& name);
int AntialiasIndexForFactor(int factor);

class RaytraceImpl : public SceneInputTarget, public LightMapBakeTarget {
    // The window tests' documented seam (tests/app/RendererTestSeam.h): reads a few facts.
    friend class RendererTestSeam;
    // The render tests' documented seam (tests/render/RenderTestSeam.h).
    friend class RenderTestSeam;
    // A mesh registers the occlusion filter on its geometry.
    friend class Mesh;

public:
    static constexpr int kMaxWorkers = 32;
    static constexpr int kContextsPerWorker = 1024;
    static constexpr int kTileLanes = 64;

    // process: the process whose model this renders (0: the viewer's own); its textures and their
    // decodes share the process's budget and decode pool fairly with other processes' models.
    explicit RaytraceImpl(int64_t process = 0);
    ~RaytraceImpl() override;
    RaytraceImpl(const RaytraceImpl&) = delete;
    RaytraceImpl& operator=(const RaytraceImpl&) = delete;

    // Makes the sampling tables that every renderer object shares, unless made already, and the
    // cloud shapes of the default sky (type and north as a plug-in sends them unless the user
    // chose others), which the sky model keeps for the process, and the ray-tracing device; blocks
    // until they are. A viewer calls it off its GUI thread at launch, so that the first model's
    // window does not wait for them: its first sky faces only light the shapes.
    static void PrepareSharedTables();

    // --- Life cycle and requests ------------------------------------------------------------------
    // The owner installs its callbacks right after construction.
    void SetCallbacks(const RendererCallbacks& callbacks);
    // Stops a running frame, then reallocates every image. antialiasIndex -1 keeps the factor.
    void SetImageSize(int width, int height, int antialiasIndex);
    void GetImageSize(int* width, int* height) const;
    // After the upload: bounds, light-emitting-mesh lights and background at once; the ray-tracing
    // scene is built on the render queue once the textures are decoded (before any frame), so that
    // the caller never waits for a file. Scene input is closed from here on.
    void PrepareRendering();
    // Before PrepareRendering: the first frame's sky faces, which do not depend on the scene, are
    // then drawn on a thread of their own beside the scene build rather than after it. Optional:
    // without it the render loop draws them.
    void DrawFirstSkyBesideBuild();
    // Blocks until every texture queued so far is decoded and in its material and, after
    // PrepareRendering, until the ray-tracing scene is built, or until a stop or AbandonBakeInput.
    // It waits on file I/O: for tests and threads other than the GUI thread.
    void FinishLoading();
    // Requests a frame (also the scene input's request). Before PrepareRendering it only stores
    // the camera and settings.
    void Render(const Camera& camera, RenderMode mode, bool reportProgress) override;
    // Render with the requested camera.
    void Rerender(RenderMode mode, bool reportProgress);
    // Returns when no frame is being rendered.
    void Stop();
    // Stop, then frees images, background, rendering contexts and scene.
    void Release();
    RenderState GetState() const { return state.load(); }
    // The delivered frame: read it while the finished callback runs.
    RenderedFrame GetFrame() const;

    // --- Picks and collision rays (main thread, while a frame may render) --------------------------
    bool PickPoint(const int pixel[2], Vec3& point, unsigned& geomID, int& primID);
    bool CastRay(const Vec3& origin, const Vec3& direction, float& t, Vec3& point, unsigned& geomID,
                 int& primID);
    void GetPixelStep(Vec3& x, Vec3& y, float scale);
    // A copy of the camera of the latest request.
    Camera GetRequestedCamera();

    // --- Settings ---------------------------------------------------------------------------------
    // With retone, a finished image is mapped again at once (only while no frame renders).
    void SetTone(float brightness, float contrast, float gamma, bool retone);
    // Taken by the next request.
    void SetLightFactors(const LightFactors& factors);
    bool GetUseAO() const { return useAO.load(); }
    void SetUseAO(bool use) { useAO = use; }
    bool GetUseLEM() const { return useLEM.load(); }
    void SetUseLEM(bool use) { useLEM = use; }

    // --- Light maps: the bake reads and hands back through LightMapBakeTarget ----------------------
    // Stops, drops the light maps; until EndLightMapBake the loop leaves out its final progress
    // report and nothing but the bake may change the scene.
    void BeginLightMapBake();
    // useMaps: the bake handed its maps over and frames are to show them.
    void EndLightMapBake(bool useMaps);
    bool HasLightMaps() const;
    // The scene must be brought up to date (billboards turned, committed) with the next frame.
    void SetSceneDirty() { scene.dirty = true; }

    // --- Background and sun -----------------------------------------------------------------------
    void SetBackgroundType(BackgroundType type);
    // The chosen cube map (-1: none).
    void SetBackgroundTexture(int index);
    // The lists are filled by PrepareRendering.
    BackgroundOptions GetBackgroundOptions();
    void SetJulianDay(double julianDay);
    SunSettings GetSunSettings();
    void SetSunSettings(const SunSettings& settings);

    // --- The uploaded scene -----------------------------------------------------------------------
    SceneSummary GetSceneSummary() const;
    // What became of the model's texture files (reduced, damaged, left off), for its plug-in: the
    // whole story once the scene is built.
    TextureReport GetTextureReport() const;
    // The scene in embree's XML format (see EmbreeXMLWriter.h), written under the request mutex.
    bool ExportEmbreeXML(const std::string& xmlPath, const std::string& binPath,
                         const std::string& baseFolder, std::string* error);

private:
    // The model's decoded material textures, shared by the materials that name one file. Written
    // by the image loader only, whose work holds it too.
    std::shared_ptr<TextureCache> textureCache_;

    // --- Render loop ------------------------------------------------------------------------------
    void Initialize();
    void RenderLoop();
    void RenderMode0();
    void RenderMode1();
    void RenderMode2();
    void RenderMode3();
    void RenderMode4();
    void RenderMode5();
    // Tone map, render time of the current frame, finished callback (when callback is set).
    void Deliver(bool isDone, bool callback = true);
    // True when a request or a stop has arrived since the current request was taken.
    bool Interrupted() const;

    // --- Tiled passes -----------------------------------------------------------------------------
    // One pass over frame: sets currentSettings.passKind; for PassAntialias first FindEdgePixels
    // and a cleared antialias image; BeginPass; workerCount workers running RenderWorker; joins.
    void RunPass(PassKind kind, FrameContext* frame);
    void AllocateRenderingContexts();
    void ResetRenderingContextPools();
    void FreeRenderingContexts();
    void ComputeCameraParams(const Camera& camera, int width, int height, CameraParams& params) const;
    void BeginPass(FrameContext* frame);
    void RenderWorker(int worker);
    // Renders and writes one tile; false when the pass is to stop.
    bool RenderTile(int worker, int tileX, int tileY);
    void EndPassTiming();
    static bool AnyActiveLane(const int* lanes, int n);

    // --- Ray queries and occlusion filter ---------------------------------------------------------
    // Tile queries over kTileLanes lanes: a lane flag >= 0 marks an active lane. Intersections
    // overwrite it with the hit's geometry ID (a mesh index) or -1; occlusion queries with 0 (light
    // gets through; the lane's colour is scaled by the transmission) or -1 (occluded).
    void IntersectTileFromPoint(const Vec3& origin, const float* dirX, const float* dirY, const float* dirZ,
                                float* t, float* hitX, float* hitY, float* hitZ, float* u, float* v,
                                float bias, int* lanes, int* primIDs);
    void IntersectTile(const float* orgX, const float* orgY, const float* orgZ, const float* dirX,
                       const float* dirY, const float* dirZ, float* t, float* hitX, float* hitY, float* hitZ,
                       float* u, float* v, float bias, int* lanes, int* primIDs);
    void OccludedTileFromPoint(const Vec3& point, const float* vecX, const float* vecY, const float* vecZ,
                               int* lanes, float* colR, float* colG, float* colB);
    void OccludedTile(const float* orgX, const float* orgY, const float* orgZ, const float* dirX,
                      const float* dirY, const float* dirZ, int* lanes, float* colR, float* colG, float* colB,
                      float tfar);
    // One ray; a miss gives geomID -1 and t = +inf. The main thread calls it only with `mutex` held
    // (the scene may be updated otherwise). With no ray-tracing scene every ray misses.
    void IntersectRay(const Vec3& origin, const Vec3& direction, float& t, Vec3& hitPoint, float uv[2],
                      float bias, int& geomID, int& primID);

    // --- Shading ----------------------------------------------------------------------------------
    void RenderBlock(RenderingContext* context, int worker, int depth, int tileX, int tileY, bool glossy);
    void EvaluateSurfaces(RenderingContext* context, bool glossy);
    void ShadeAmbient(RenderingContext* context, int worker, int depth);
    void ShadeDirect(RenderingContext* context);
    void ShadeLEMLights(RenderingContext* context);
    void ShadeGlossyReflection(RenderingContext* context, int worker, int depth, int tileX, int tileY);

    // --- Antialiasing and tone mapping ------------------------------------------------------------
    void ToneMap(bool fromSetter);
    void FindEdgePixels();
    // The supersampled pass's lanes of a tile: 0 for those it traces, -1 for the others; false when
    // the tile covers no edge pixel. Only the samples of edge pixels are ever shown, so where no lane
    // can change another's result (no glossy reflection: it turns a whole tile's mirrors glossy and
    // draws the tile's random numbers) only those lanes are traced, else the whole tile.
    bool EdgeTileLanes(int tileX, int tileY, int* lanes) const;
    // Whether each lane's result is the same whichever other lanes of its tile are traced.
    bool LanesIndependent() const;

    // --- Light-emitting-mesh lights and sampling tables -------------------------------------------
    void PrepareLEMLights();
    void ComputeGaussianWeights();
    void GenerateHemisphereDirections();

    // --- Background (Background.h) ----------------------------------------------------------------
    // The shading's lookups, as the background answers them.
    void SampleBackground(float colour[3], const Vec3& direction, bool bgrOrder) const {
        background_.Sample(colour, direction, bgrOrder);
    }
    void AccumulateBackground(RenderingContext* context, int first, int lanes) const {
        background_.Accumulate(context, first, lanes);
    }
    // Waits for the first faces when they are drawn off the render queue. What their drawing threw
    // is logged, never passed on: the render loop draws them again.
    void WaitForFirstSkyFaces();
    void StartFirstSkyFaces();

    // --- Members, in the renderer's order ---------------------------------------------------------
    int workerCount = 1;
    std::atomic<RenderState> state{RenderState::NeverRendered};
    std::unique_ptr<SerialQueue> renderQueue;
    std::atomic<bool> reportProgress{true};
    SFMT_T sfmt{};  // reseeded with 1234 by every request; drawn only on the render queue
    std::atomic<bool> interruptible{false};
    std::atomic<bool> lightMapBusy{false};
    int packetWidth = 1;
    // The last draw of tiles handed out (draw d: the hilbertTiles from 4 d on). Every worker bumps
    // it per draw: on a cache line of its own, so that the bumps do not evict the fields the
    // workers read per tile.
    struct alignas(64) TileCounter : std::atomic<int> {
        using std::atomic<int>::atomic;
        using std::atomic<int>::operator=;
    };
    TileCounter nextTile{-1};
    int hilbertCells = 0;
    // The curve's cells on the tile grid of hilbertTilesX x hilbertTilesY (the pass's tilesX x
    // tilesY), and those of the grid before, kept while the frame sizes stay.
    std::vector<HilbertTile> hilbertTiles, otherHilbertTiles;
    int hilbertTilesX = -1, hilbertTilesY = -1, otherHilbertTilesX = -1, otherHilbertTilesY = -1;
    int tilesX = 0;
    int tilesY = 0;
    int hilbertOrder = 0;
    int supersampling = 2;
    FrameContext baseFrame;
    FrameContext antialiasFrame;
    FrameContext* currentFrame = nullptr;
    double passStart = 0.0;
    uint8_t* image = nullptr;  // B, G, R bytes, row 0 at the bottom, rows imageRowBytes apart
    int imageRowBytes = 0;
    std::atomic<float> brightness{0.0f};
    std::atomic<float> contrast{0.0f};
    std::atomic<float> gamma{1.0f};
    std::vector<int> edgeMask;  // one per base pixel; -1 marks an edge pixel
    std::atomic<bool> useAO{true};
    std::atomic<bool> useLEM{false};
    std::atomic<bool> useLightMap{false};
    LightFactors lightFactors;             // written under mutex
    RenderingContext* contexts = nullptr;  // workerCount * kContextsPerWorker
    // Each worker takes and returns a context per tile: its pool on a cache line of its own.
    struct alignas(64) ContextPool : std::vector<RenderingContext*> {};
    ContextPool contextPools[kMaxWorkers];
    Scene scene;
    Camera requestedCamera;  // written under mutex
    Camera currentCamera;    // the render queue's copy
    RenderingSettings requestedSettings;
    RenderingSettings currentSettings;
    const std::vector<Vec3>& coneDirections = SharedConeDirections();
    std::vector<float> gaussianWeights;
    std::vector<Vec3> hemisphereDirections;
    std::mutex mutex;
    FinishedCallback finishedCallback = nullptr;
    void* finishedUserData = nullptr;
    ProgressCallback progressCallback = nullptr;
    void* progressUserData = nullptr;
    MessageCallback messageCallback = nullptr;
    void* messageUserData = nullptr;
    FailureCallback failureCallback = nullptr;
    void* failureUserData = nullptr;
    IdleCallback idleCallback = nullptr;
    void* idleUserData = nullptr;
    // Calls of RenderBlock during the current pass, counted per worker on a cache line of its own
    // so that the workers never contend for it; the reported count is their sum.
    struct alignas(64) BlockCallCounter {
        std::atomic<int> calls{0};
    };
    BlockCallCounter renderBlockCalls_[kMaxWorkers];
    void CountRenderBlockCall(int worker) {
        std::atomic<int>& calls = renderBlockCalls_[worker].calls;
        calls.store(calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);  // one writer
    }
    void ResetRenderBlockCallCount() {
        for (BlockCallCounter& counter : renderBlockCalls_)
            counter.calls.store(0, std::memory_order_relaxed);
    }

    // Generators of the workers: each worker draws only from its own, seeded from frameSeed (a
    // draw of `sfmt` per request) and the tile, so a frame is repeatable whatever the thread count.
    SFMT_T workerSfmt[kMaxWorkers]{};
    uint32_t frameSeed = 0;
    // True while the supersampled image and the edge mask belong to the base image shown: set by a
    // complete antialiasing pass, cleared whenever a pass begins.
    std::atomic<bool> antialiasMatchesImage{false};
    // The supersampled pass traces the edge pixels' lanes alone (set by RunPass, read by its workers).
    bool edgeLanesOnly_ = false;
    bool released = false;

    // --- Worker pool ------------------------------------------------------------------------------
    // workerCount threads, made with the rendering contexts (AllocateRenderingContexts) and reused
    // by every pass, the tone map and the scene build.
    std::unique_ptr<WorkerPool> workerPool;

    // embree occluded-filter function registered on every geometry (user data: the renderer).
    static void OcclusionFilter(const RTCFilterFunctionNArguments* args);
    // Lanes a tile query takes at once (tests of the ray streams narrow it).
    void SetPacketWidth(int width);
    // Appends 181 x 361 colours (x, y, z = first, second, third channel).
    void SampleSkyColors(std::vector<Vec3>& colours, bool bgrOrder);

    // The upload's door, reached only through SceneInputTarget (see there).
    bool IsPrepared() const override { return prepared_.load(); }
    int MaterialCount() const override { return int(scene.materials.size()); }
    int AppendMaterial(const MaterialInfo& info, bool hasTexture, const char* path) override;
    void AppendOmniLight(const Vec3& colour, const Vec3& position) override;
    void AppendSpotLight(const Vec3& colour, const Vec3& position, const Vec3& direction, float innerAngle,
                         float outerAngle) override;
    void AppendDirectionalLight(const Vec3& colour, const Vec3& direction) override;
    void AppendLEMLight(const Vec3& colour, int triangleCount, const float* vertices) override;
    void StartMesh() override;
    void EndMesh() override;
    void StartBillboard() override;
    void EndBillboard(const Vec3& origin, const Vec3& direction) override;
    // Takes the records in at once by the rules of MeshIntake::Fill.
    void AppendFaces(int vertexCount, const ModelVertex* vertices, int faceCount,
                     const ModelFace* faces) override;
    void AppendKeptFaces(int vertexCount, const ModelVertex* vertices, int faceCount, const ModelFace* faces,
                         std::shared_ptr<const void> storage) override;
    void AppendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                         RecordReader readFaces) override;
    void AppendPointTriangle(const Vec3& point) override;
    void SetBackgroundSettings(const BackgroundSettings& settings) override;

    // The bake's door, reached only through LightMapBakeTarget.
    LightMapBakeInput ReadBakeInput() override;
    void AbandonBakeInput() override;
    void ReadBakeSkyColors(std::vector<Vec3>& colours) override;
    void AdoptLightMaps(BakedLightMaps maps) override;

    // Pass 3 on the base frame, then pass 4 on the antialias frame, delivering after each; a run
    // that may be interrupted returns without delivering once a request or stop arrives. Without an
    // antialias image pass 3 gives the final image.
    void FullShadingAndAntialias(bool mayInterrupt, bool deliverPass3);
    void ReportProgress(float fraction);
    void FreeImages();
    // Validated copy of a requested camera into requestedCamera (mutex held).
    void StoreRequestedCamera(const Camera& camera);
    // True (with a log line) once the scene is built: later scene input is ignored.
    bool InputClosed(const char* operation) const;
    // Waits for the queued textures unless a stop comes first, then builds the ray-tracing scene
    // (once). True when the scene is built; a build that fails for want of resources is reported
    // (ReportFailure) and not tried again. Render queue.
    bool BuildScene();
    // The render loop, with what it throws for want of resources reported. Render queue.
    void RunRenderLoop();
    // Calls the failure callback once; what names the missing resource. Render queue (or the
    // prepare call, when no render queue could be made).
    void ReportFailure(const char* what);
    // Moves decoded textures into their materials; a texture that failed leaves its material
    // without texture and path. The caller has waited for the image loader.
    void InstallLoadedTextures();
    // Puts the textures that the cache has reduced since (to give room to another model) into
    // their materials. `mutex` held, no pass running and no bake reading the scene.
    void InstallReducedTextures();
    // Render queue: InstallReducedTextures at a frame boundary, unless a bake reads the scene.
    void TakeReducedTextures();
    // Moves the current mesh's waiting face calls into its arrays.
    void FillWaitingFaces();
    // Makes the workers and their rendering contexts unless they exist or the renderer is
    // released. On the scene input's thread, before the render queue starts.
    void EnsureWorkers();

    // This renderer's share of the process's decode pool; cancelled, not waited for, when it goes.
    std::shared_ptr<ImageLoader> imageLoader_;
    // Written by the scene input before PrepareRendering, then by the render queue only.
    std::vector<std::shared_ptr<TextureCache::Request>> pendingTextures_;
    // The textures in the materials, with what each was installed from. Under `mutex`.
    struct InstalledTexture {
        std::shared_ptr<TextureCache::Request> request;
        std::shared_ptr<const LoadedTexture> texture;
        int builtDropped = 0;  // the levels it left out when the meshes measured their texel density
    };
    std::vector<InstalledTexture> installedTextures_;
    // The cache has reduced installed textures since they were taken.
    std::atomic<bool> texturesReduced_{false};
    // A cancelled bake gave up its wait for the scene; cleared by BeginLightMapBake.
    std::atomic<bool> bakeInputAbandoned_{false};
    // What ends a wait for the textures besides their end.
    bool WaitForTexturesAbandoned() const;
    bool sceneBuilt_ = false;  // render queue only
    bool failed_ = false;      // render queue only: ReportFailure ran
    // Scene input (faces, a light-emitting mesh) was dropped for want of memory; the build reports
    // it. Set on the input's thread before the prepare call hands the scene to the render queue.
    std::atomic<bool> inputOutOfMemory_{false};

    std::atomic<bool> prepared_{false};
    // The first frame's faces, drawn beside the scene build after DrawFirstSkyBesideBuild; the
    // render loop, sky sampling and Release wait for them.
    std::mutex backgroundStartMutex_;  // guards the future, waited for from several threads
    std::shared_future<void> firstSkyFaces_;
    bool earlyBackground_ = false;  // DrawFirstSkyBesideBuild was asked for
    MeshIntake meshIntake_;         // scene input only
    int antialiasSetting_ = 2;      // the factor asked for; supersampling may be lower when memory is short

    // The faces and the sun (the scene's first light). A time-of-day drag asks for frames of mode
    // 2, whose faces are previews; full faces are drawn again before full shading (and by any
    // other request). Rebuilt on the render queue, or beside the scene build for the first frame.
    // Made after the image loader, whose files it waits for.
    Background background_{scene.lights, imageLoader_.get(),
                           [this] { return state == RenderState::StopRequested; }};
};
