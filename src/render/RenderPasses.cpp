// Tiled render passes: the ray basis of a frame, the context pools, the tile scheduler and the
// worker loop.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "base/SystemTime.h"
#include "base/WorkerPool.h"
#include "render/HilbertTiles.h"
#include "render/ParallelRows.h"
#include "render/RaytraceImpl.h"
#include "render/RenderingContext.h"
#include "render/TileMath.h"
#include "vp/VpImage.h"
#include "vp/VpRays.h"

namespace {

constexpr std::align_val_t kContextAlignment{64};

inline Vec3 Normalized(const Vec3& v) {
    const float l = Length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// The tile's colours (planes of 8 x 8 lanes) into the frame's RGB float rows at dst, rowBytes
// apart, size.width x size.height of them. Every pass writes every pixel this way, so that a full
// tile's row goes as six 16-byte stores rather than pixel by pixel.
void WriteTileRows(const RenderingContext& c, float* dst, size_t rowBytes, VpSize size) {
    for (int y = 0; y < size.height; ++y) {
        float* out = reinterpret_cast<float*>(reinterpret_cast<char*>(dst) + size_t(y) * rowBytes);
        const float* r = c.colour[0] + 8 * y;
        const float* g = c.colour[1] + 8 * y;
        const float* b = c.colour[2] + 8 * y;
        int x = 0;
#if defined(__SSE2__)
        // Four pixels at a time: r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
        for (; x + 4 <= size.width; x += 4, out += 12) {
            const __m128 vr = _mm_load_ps(r + x), vg = _mm_load_ps(g + x), vb = _mm_load_ps(b + x);
            const __m128 rgLow = _mm_unpacklo_ps(vr, vg), rgHigh = _mm_unpackhi_ps(vr, vg);
            const __m128 b0r1 = _mm_shuffle_ps(vb, rgLow, _MM_SHUFFLE(2, 2, 0, 0));
            const __m128 g1b1 = _mm_shuffle_ps(rgLow, vb, _MM_SHUFFLE(1, 1, 3, 3));
            const __m128 b2r3 = _mm_shuffle_ps(vb, rgHigh, _MM_SHUFFLE(3, 2, 3, 2));
            _mm_storeu_ps(out, _mm_shuffle_ps(rgLow, b0r1, _MM_SHUFFLE(2, 0, 1, 0)));
            _mm_storeu_ps(out + 4, _mm_shuffle_ps(g1b1, rgHigh, _MM_SHUFFLE(1, 0, 2, 0)));
            _mm_storeu_ps(out + 8, _mm_shuffle_ps(b2r3, b2r3, _MM_SHUFFLE(1, 3, 2, 0)));
        }
#endif
        for (; x < size.width; ++x, out += 3) {
            out[0] = r[x];
            out[1] = g[x];
            out[2] = b[x];
        }
    }
}

}  // namespace

void RaytraceImpl::AllocateRenderingContexts() {
    FreeRenderingContexts();
    // The pools and generators hold kMaxWorkers entries: a larger count would run workers past them.
    workerCount = std::clamp(workerCount, 1, kMaxWorkers);
    // One block for all: its pages are only touched by the contexts that a worker actually uses.
    const size_t count = size_t(workerCount) * kContextsPerWorker;
    contexts =
        static_cast<RenderingContext*>(::operator new(count * sizeof(RenderingContext), kContextAlignment));
    // Out of memory or threads: nothing stays half made, and the caller gets the exception.
    try {
        ResetRenderingContextPools();
        workerPool = std::make_unique<WorkerPool>(workerCount);
    } catch (...) {
        FreeRenderingContexts();
        throw;
    }
}

void RaytraceImpl::ResetRenderingContextPools() {
    for (int w = 0; w < kMaxWorkers; ++w) {
        std::vector<RenderingContext*>& pool = contextPools[w];
        pool.clear();
        if (!contexts || w >= workerCount)
            continue;
        pool.reserve(kContextsPerWorker);
        RenderingContext* first = contexts + size_t(w) * kContextsPerWorker;
        for (int i = kContextsPerWorker - 1; i >= 0; --i)
            pool.push_back(first + i);
    }
}

void RaytraceImpl::FreeRenderingContexts() {
    for (auto& pool : contextPools)
        std::vector<RenderingContext*>().swap(pool);
    if (contexts)
        ::operator delete(contexts, kContextAlignment);
    contexts = nullptr;
    workerPool.reset();
}

void RaytraceImpl::ComputeCameraParams(const Camera& camera, int width, int height,
                                       CameraParams& params) const {
    const Vec3 d = Normalized(camera.direction);
    const Vec3 u = Normalized(camera.up);
    const Vec3 r = Normalized(Cross(d, u));
    const float t = std::tan(camera.fov / 2.0f);
    const float w = float(std::max(width, 1)), h = float(std::max(height, 1));
    const float aspect = w / h;
    params.corner = d - aspect * t * r - t * u;
    params.xStep = r * (2.0f * aspect * t / w);
    params.yStep = u * (2.0f * t / h);
    params.eye = camera.position;
}

void RaytraceImpl::BeginPass(FrameContext* frame) {
    ResetRenderBlockCallCount();
    ResetRenderingContextPools();
    passStart = GetTimeSeconds();
    currentFrame = frame;
    tilesX = (frame->width + 7) / 8;
    tilesY = (frame->height + 7) / 8;
    nextTile = -1;
    hilbertOrder = HilbertOrderForTiles(tilesX, tilesY);
    hilbertCells = 1 << (2 * hilbertOrder);
    if (tilesX != hilbertTilesX || tilesY != hilbertTilesY) {
        // Passes alternate between the base frame and the supersampled one: the list of the other
        // grid is kept for the next switch.
        std::swap(hilbertTiles, otherHilbertTiles);
        std::swap(hilbertTilesX, otherHilbertTilesX);
        std::swap(hilbertTilesY, otherHilbertTilesY);
        if (tilesX != hilbertTilesX || tilesY != hilbertTilesY) {
            hilbertTiles = HilbertTilesOnGrid(tilesX, tilesY);
            hilbertTilesX = tilesX;
            hilbertTilesY = tilesY;
        }
    }
}

void RaytraceImpl::EndPassTiming() {
    if (currentFrame)
        currentFrame->renderTime = GetTimeSeconds() - passStart;
}

bool RaytraceImpl::AnyActiveLane(const int* lanes, int n) {
    for (int i = 0; i < n; ++i)
        if (lanes[i] >= 0)
            return true;
    return false;
}

void RaytraceImpl::RunPass(PassKind kind, FrameContext* frame) {
    currentSettings.passKind = kind;
    antialiasMatchesImage = false;
    // A frame without an image (its allocation failed) is not rendered, nor anything once the
    // contexts are released.
    if (!frame || !frame->pixels || frame->width < 1 || frame->height < 1 || !contexts)
        return;
    if (kind == PassAntialias) {
        FindEdgePixels();
        edgeLanesOnly_ = LanesIndependent();
        // Cleared on the workers: the supersampled image is the largest, and the first frame of a
        // window touches it first.
        ParallelRows(frame->height, workerPool.get(), [&](int y0, int y1) {
            std::memset(reinterpret_cast<char*>(frame->pixels) + size_t(y0) * size_t(frame->rowBytes), 0,
                        size_t(y1 - y0) * size_t(frame->rowBytes));
        });
    }
    BeginPass(frame);
    workerPool->Run(workerCount, [this](int w) { RenderWorker(w); });
    // Every worker that ran out of tiles drew one number past the last tile; a worker that left
    // on an interrupt did not. So the samples are complete exactly when all of them ran out.
    if (kind == PassAntialias && nextTile.load() == int(hilbertTiles.size()) - 1 + workerCount)
        antialiasMatchesImage = true;
}

void RaytraceImpl::RenderWorker(int worker) {
    const bool antialias = currentSettings.passKind == PassAntialias;
    const int progressStep = std::max(1, hilbertCells / 10);
    const int tileCount = int(hilbertTiles.size());
    // One tile per draw of the counter: handing out blocks of tiles left workers idle at the end of
    // small frames.
    for (;;) {
        const int k = nextTile.fetch_add(1) + 1;
        // Progress still counts the curve's cells: tile k stands for the cells after tile k - 1
        // up to its own, the first draw past the last tile for the cells after it, and each
        // multiple of the step among them is reported once, as if every cell had been drawn.
        if (antialias && k <= tileCount && reportProgress.load()) {
            const int first = k == 0 ? 0 : hilbertTiles[size_t(k) - 1].cell + 1;
            const int last = k < tileCount ? hilbertTiles[size_t(k)].cell : hilbertCells - 1;
            for (int n = (first + progressStep - 1) / progressStep * progressStep; n <= last;
                 n += progressStep)
                ReportProgress(float(n) / float(hilbertCells));
        }
        if (k >= tileCount || !RenderTile(worker, hilbertTiles[size_t(k)].x, hilbertTiles[size_t(k)].y))
            break;
    }
    if (antialias && reportProgress.load())
        ReportProgress(0.0f);
}

bool RaytraceImpl::RenderTile(int worker, int tileX, int tileY) {
    const bool antialias = currentSettings.passKind == PassAntialias;
    FrameContext* frame = currentFrame;
    const CameraParams& cam = frame->params;
    const float corner[3] = {cam.corner.x, cam.corner.y, cam.corner.z};
    const float xStep[3] = {cam.xStep.x, cam.xStep.y, cam.xStep.z};
    const float yStep[3] = {cam.yStep.x, cam.yStep.y, cam.yStep.z};
    std::vector<RenderingContext*>& pool = contextPools[worker];
    auto stopRequested = [this] {
        const RenderState s = state.load();
        return interruptible.load() && (s == RenderState::StopRequested || s == RenderState::RequestPending);
    };

    RenderingContext* c = pool.back();
    pool.pop_back();
    std::fill_n(&c->colour[0][0], 3 * kLanes, 0.0f);
    std::fill_n(c->weight, kLanes, 1.0f);
    std::fill_n(c->enteredIndex, kLanes, 1.0f);
    std::fill_n(c->pathLength, kLanes, 0.0f);
    float* const dir[3] = {c->dir[0], c->dir[1], c->dir[2]};
    vpCastEyeRays(corner, xStep, yStep, tileX, tileY, VpSize{8, 8}, dir, VpSize{8, 8});
    alignas(64) int edgeLanes[kLanes];
    if (antialias && !EdgeTileLanes(tileX, tileY, edgeLanes)) {
        pool.push_back(c);
        return true;
    }
    // The glossy draws of this tile come from a generator seeded for the tile (on first use).
    workerSfmt[worker].idx = -1;

    std::fill_n(c->t, kLanes, FLT_MAX);
    if (antialias)
        std::copy_n(edgeLanes, kLanes, c->geomID);
    else
        std::fill_n(c->geomID, kLanes, 0);
    NormalizeVectorsMasked(c->dir[0], c->dir[1], c->dir[2], c->geomID, kLanes);
    // The frame's lines under the tile are asked for now, to be written at the end: else the
    // write waits for each of them, while the trace gives them time to arrive.
    const int x0 = 8 * tileX, y0 = 8 * tileY;
    const VpSize size{std::min(8, frame->width - x0), std::min(8, frame->height - y0)};
    float* dst =
        reinterpret_cast<float*>(reinterpret_cast<char*>(frame->pixels) + size_t(y0) * frame->rowBytes) +
        3 * x0;
    for (int y = 0; y < size.height; ++y) {
        const char* row = reinterpret_cast<const char*>(dst) + size_t(y) * size_t(frame->rowBytes);
        const int bytes = 3 * int(sizeof(float)) * size.width;
        for (int b = 0; b < bytes; b += 64)
            __builtin_prefetch(row + b, 1);
        __builtin_prefetch(row + bytes - 1, 1);
    }
    IntersectTileFromPoint(cam.eye, c->dir[0], c->dir[1], c->dir[2], c->t, c->hit[0], c->hit[1], c->hit[2],
                           c->baryU, c->baryV, -0.1f, c->geomID, c->primID);
    RenderBlock(c, worker, 0, tileX, tileY, true);
    if (stopRequested()) {
        pool.push_back(c);
        return false;
    }

    if (antialias)
        for (int i = 0; i < kLanes; ++i)
            if (edgeLanes[i] < 0)
                c->colour[0][i] = c->colour[1][i] = c->colour[2][i] = 0.0f;  // as in tiles not traced
    WriteTileRows(*c, dst, size_t(frame->rowBytes), size);
    pool.push_back(c);
    return !stopRequested();
}
