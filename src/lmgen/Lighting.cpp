// Set-up of the lighting and its run over the tiles of one atlas.
#include "lmgen/Lighting.h"

#include "base/Check.h"
#include "base/WorkerPool.h"
#include "lmgen/LightingContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace lmgen {
namespace {

// Sizes v to n copies of value, written in pieces of whole huge pages side by side on pool: the
// buffers are fresh memory, whose first touch cost 0.02 to 0.6 s on one core.
template <class T>
void SizeAndFill(UninitialisedVector<T>& v, size_t n, T value, WorkerPool* pool) {
    v.resize(n);  // the elements start unset: every one is written below
    constexpr size_t kPiece = kHugePageBytes / sizeof(T);
    // Pieces split the range at multiples of kPiece and the last piece is cut short at n, so each
    // element is filled exactly once; n = 0 gives no pieces.
    WorkerPool::ParallelFor(pool, static_cast<int>((n + kPiece - 1) / kPiece), [&](int piece) {
        const size_t begin = static_cast<size_t>(piece) * kPiece;
        std::fill(v.begin() + static_cast<std::ptrdiff_t>(begin),
                  v.begin() + static_cast<std::ptrdiff_t>(std::min(n, begin + kPiece)), value);
    });
}

}  // namespace

Lighting::Lighting() {
    // A count of 0 selects the usable cores. The hemisphere directions are drawn once here and
    // reused by every run.
    SetWorkerCount(0);
    FillHemisphere();
    rayScene_.Clear();
}

Lighting::~Lighting() {
    workers_.reset();
    // Releasing the device through SetDevice also clears the ray scene.
    SetDevice(nullptr);
}

void Lighting::SetDevice(RTCDevice device) {
    // The new device is retained before the old one is released, so passing the current device
    // again leaves its reference count unchanged instead of freeing it.
    if (device)
        rtcRetainDevice(device);
    if (device_) {
        rayScene_.Clear();  // the scene belongs to the device being let go
        rtcReleaseDevice(device_);
    }
    device_ = device;
}

void Lighting::SetWorkerCount(int count) {
    if (count <= 0)
        count = WorkerPool::UsableCores();
    // 0 takes WorkerPool::UsableCores() and 64 becomes 32. Dropping the pool and the contexts
    // makes the next Start build exactly this many.
    workerCount_ = std::clamp(count, 1, kMaxWorkers);
    workers_.reset();
    contexts_.clear();
}

void Lighting::SetSize(int width, int height, WorkerPool* pool) {
    LR_CHECK(width > 0 && height > 0 && width <= 16384 && height <= 16384, "lighting size out of range");
    width_ = width;
    height_ = height;
    const size_t n = static_cast<size_t>(width) * height;
    // Freed first, so that the old and the new buffers never exist together.
    UninitialisedVector<float>().swap(output_);
    UninitialisedVector<float>().swap(positions_);
    UninitialisedVector<float>().swap(normals_);
    UninitialisedVector<int>().swap(materialIds_);
    UninitialisedVector<uint8_t>().swap(output8_);
    SizeAndFill(output_, 3 * n, 0.0f, pool);
    SizeAndFill(positions_, 3 * n, 0.0f, pool);
    SizeAndFill(normals_, 3 * n, 0.0f, pool);
    SizeAndFill(materialIds_, n, -1, pool);
    // Rows of the 8-bit output are padded to a multiple of four bytes: width 5 needs 15 bytes and
    // gets 16.
    output8RowBytes_ = (3 * static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
    SizeAndFill(output8_, output8RowBytes_ * height, uint8_t(0), pool);
    // There is one flag per 32-texel tile, rounding up, so width 100 has four tiles across. All
    // flags start at zero, matching the zero-filled output.
    tileWritten_.assign(
        static_cast<size_t>((width + kTileSize - 1) / kTileSize) * ((height + kTileSize - 1) / kTileSize), 0);
}

void Lighting::GetSize(int* width, int* height) const {
    *width = width_;
    *height = height_;
}

// Leaves the output and the per-tile flags as they are, so a later run can still skip tiles whose
// output is already zero.
void Lighting::ClearInput() {
    std::fill(positions_.begin(), positions_.end(), 0.0f);
    std::fill(normals_.begin(), normals_.end(), 0.0f);
    std::fill(materialIds_.begin(), materialIds_.end(), -1);
}

int Lighting::AddMaterial(const Vector3f& firstColour, const Vector3f& secondColour, bool hasTexture,
                          int width, int height, float one, float opacity, const uint8_t* rgba,
                          const Matrix3f& textureMatrix) {
    // A texture is kept only if it was asked for and has both bytes and a positive size; otherwise
    // the material is untextured.
    const bool textured = hasTexture && rgba && width > 0 && height > 0;
    return AddMaterial(firstColour, secondColour, one, opacity,
                       textured ? Texels::Copy(width, height, rgba) : nullptr, textureMatrix);
}

int Lighting::AddMaterial(const Vector3f& firstColour, const Vector3f& secondColour, float one, float opacity,
                          std::shared_ptr<const Texels> texels, const Matrix3f& textureMatrix) {
    Material m;
    m.firstColour = firstColour;
    m.secondColour = secondColour;
    m.one = one;
    m.opacity = opacity;
    m.textureMatrix = textureMatrix;
    if (texels) {
        m.hasTexture = true;
        m.width = texels->width;
        m.height = texels->height;
        m.rowPitch = texels->rowPitch;
        m.translucent = texels->translucent;
        m.pixels = texels->bytes;
        m.texels = std::move(texels);
    } else {
        // An untextured material ignores the matrix it was given.
        m.textureMatrix = Matrix3f::Identity();
    }
    rayScene_.materials.push_back(std::move(m));
    // A material number is the material's position in the scene's list, counting from 0.
    return static_cast<int>(rayScene_.materials.size() - 1);
}

void Lighting::AddOmniLight(const Vector3f& colour, const Vector3f& position) {
    Light l;
    l.type = 0;
    l.colour = colour;
    l.position = position;
    rayScene_.lights.push_back(l);
}

void Lighting::AddSpotLight(const Vector3f& colour, const Vector3f& position, const Vector3f& direction,
                            float innerAngle, float outerAngle) {
    Light l;
    l.type = 1;
    l.colour = colour;
    l.position = position;
    l.direction = direction;
    l.innerAngle = innerAngle;
    l.outerAngle = outerAngle;
    l.cosInner = std::cos(innerAngle);
    l.cosOuter = std::cos(outerAngle);
    rayScene_.lights.push_back(l);
}

void Lighting::AddDirectionalLight(const Vector3f& colour, const Vector3f& direction) {
    Light l;
    l.type = 2;
    l.colour = colour;
    l.direction = direction;
    rayScene_.lights.push_back(l);
}

void Lighting::AddLEMLight(const Vector3f& colour, const std::vector<Vector3f>& vertices,
                           const std::vector<Vector3f>& normals) {
    LEMLight l;
    l.colour = colour;
    l.vertices = vertices;
    l.normals = normals;
    rayScene_.lemLights.push_back(std::move(l));
}

void Lighting::AddGeometry(int vertexCount, const float* vertices, int triangleCount, const int* triangles) {
    rayScene_.AddGeometry(vertexCount, vertices, triangleCount, triangles);
}

void Lighting::BuildGeometry() {
    // Each build path, and ShareGeometry, ends by sampling the light-emitting meshes again. A mesh
    // added after the last build therefore has no sample points until the next build.
    rayScene_.BuildArrays();
    PrepareLEMLights();
}

void Lighting::BuildGeometry(const std::vector<size_t>& vertexCounts,
                             const std::vector<size_t>& triangleCounts,
                             const RayScene::GeometrySource& source, WorkerPool* pool) {
    rayScene_.BuildArrays(vertexCounts, triangleCounts, source, pool);
    PrepareLEMLights();
}

void Lighting::ShareGeometry(std::vector<RayScene::SharedCorners> geometries,
                             std::shared_ptr<const void> owner) {
    rayScene_.ShareCorners(std::move(geometries), std::move(owner));
    PrepareLEMLights();
}

void Lighting::SetSkyColors(const std::vector<Vector3f>& colors) {
    // The sky table is all or nothing: exactly 181 x 361 = 65341 colours, or empty for none.
    LR_CHECK(colors.empty() || colors.size() == 181 * 361, "sky colours must be 181 x 361 or none");
    skyColors_ = colors;
}

// Draws kDirectionCount directions over the upper hemisphere by rejection. A point in the box [-1,
// 1) x [-1, 1) x (0, 1] is kept only if it lies inside the unit ball, which makes the normalised
// directions uniform. Its distance from the origin, times 20, becomes that direction's occlusion
// distance, in (0, 20).
void Lighting::FillHemisphere() {
    // The C library's generator seeded as rand() is by default, but with a state of our own, so
    // that a bake is repeatable and no other caller of rand() disturbs it.
    char state[128];
    random_data data;
    std::memset(&data, 0, sizeof(data));
    // random_r yields values in [0, 2^31), which scale maps to [0, 1).
    initstate_r(1, state, sizeof(state), &data);
    const auto next = [&] {
        int32_t r;
        random_r(&data, &r);
        return r;
    };
    const double scale = 1.0 / 2147483648.0;
    hemisphereDirections_.clear();
    occlusionDistances_.clear();
    while (hemisphereDirections_.size() < kDirectionCount) {
        const float x = static_cast<float>(2 * (next() * scale) - 1);
        const float y = static_cast<float>(2 * (next() * scale) - 1);
        // Adding one before scaling keeps z in (0, 1], so no direction lies in the surface plane
        // and f is never zero.
        const float z = static_cast<float>((next() + 1.0) * scale);
        const float f = std::sqrt(x * x + y * y + z * z);
        if (f < 1) {
            hemisphereDirections_.emplace_back(x / f, y / f, z / f);
            occlusionDistances_.push_back(20 * f);
        }
    }
}

Matrix3f Lighting::HemisphereFrame(const Vector3f& normal) {
    // The negated test also catches a NaN normal, for which the comparison is false.
    if (!(normal.squaredNorm() > 0) || !normal.allFinite())
        return Matrix3f::Identity();
    return Eigen::Quaternionf::FromTwoVectors(Vector3f(0, 0, 1), normal).toRotationMatrix();
}

void Lighting::Start() {
    LR_CHECK(width_ > 0 && device_, "the lighting needs a size and an embree device");
    running_ = true;
    // The scene is built on every Start, and translucency_ is read from it again for this run.
    rayScene_.Build(device_);
    translucency_ = rayScene_.HasTranslucency();
    tilesX_ = (width_ + kTileSize - 1) / kTileSize;
    tilesY_ = (height_ + kTileSize - 1) / kTileSize;
    tileCount_ = tilesX_ * tilesY_;
    // The counter starts at -1 because each worker increments before reading, so the first tile
    // handed out is tile 0.
    tileCounter_ = -1;
    // Contexts and workers are made once and kept across runs until SetWorkerCount or Stop drops
    // them; only the ray counts are reset on each run.
    if (!workers_) {
        contexts_.clear();
        for (int i = 0; i < workerCount_; ++i)
            contexts_.push_back(std::make_unique<LightingContext>());
        workers_ = std::make_unique<WorkerPool>(workerCount_, WorkerPool::Denormals::Flush);
    }
    for (auto& c : contexts_)
        c->counts = RayCounts();
    try {
        // A worker that throws sets abort_, so the others leave their loops at their next check.
        // The outer handler then clears both flags and passes the exception on.
        workers_->Run(workers_->Size(), [this](int worker) {
            try {
                Work(worker);
            } catch (...) {
                abort_ = true;  // the run has failed: the other workers stop too
                throw;
            }
        });
    } catch (...) {
        running_ = false;
        abort_ = false;
        throw;
    }
    running_ = false;
    abort_ = false;
}

void Lighting::Stop() {
    AbortAndJoin(true);
    workers_.reset();
    contexts_.clear();
    // The buffers are freed outright, so SetSize must run again before the next Start, whose check
    // needs a width.
    UninitialisedVector<float>().swap(output_);
    UninitialisedVector<float>().swap(positions_);
    UninitialisedVector<float>().swap(normals_);
    UninitialisedVector<int>().swap(materialIds_);
    UninitialisedVector<uint8_t>().swap(output8_);
    std::vector<uint8_t>().swap(tileWritten_);
    width_ = height_ = 0;
    rayScene_.Clear();
}

void Lighting::AbortAndJoin(bool abort) {
    // Start returns only after its workers have finished, so nothing is left to join here.
    if (abort)
        abort_ = true;
    // Both flags end clear, leaving the object ready for another Start.
    running_ = false;
    abort_ = false;
}

RayCounts Lighting::Counts() const {
    RayCounts sum;
    // The sum is zero after Stop, which drops the contexts.
    for (const auto& c : contexts_) {
        sum.occlusion += c->counts.occlusion;
        sum.intersection += c->counts.intersection;
    }
    return sum;
}

void Lighting::Work(int worker) {
    LightingContext& context = *contexts_[worker];
    // At least one report per run, even for an atlas of fewer than ten tiles.
    const int64_t step = std::max(tileCount_ / 10, 1);
    while (!abort_) {
        const int64_t c = ++tileCounter_;
        if (c % step == 0 && progress_) {
            wchar_t message[512];
            std::swprintf(message, 512, L"Generating lightmaps... %d / %d", currentLightMap_ + 1,
                          lightMapCount_);
            const int percent = static_cast<int>(std::min<int64_t>(c * 100 / tileCount_, 100));
            // A true return from the callback asks to stop: the flag ends every worker's loop.
            if (progress_(percent, message, false))
                abort_ = true;
        }
        // The counter keeps rising past tileCount_, since each worker pulls once more to find the
        // end.
        if (c >= tileCount_ || abort_)
            break;
        LightTile(c, context);
    }
}

void Lighting::LightTile(int64_t tile, LightingContext& ctx) {
    // With tilesX_ = 4, tile 5 starts at texel (32, 32). Tiles on the right and bottom edges are
    // narrower where the atlas ends.
    const int x0 = static_cast<int>(tile % tilesX_) * kTileSize;
    const int y0 = static_cast<int>(tile / tilesX_) * kTileSize;
    const int w = std::min(kTileSize, width_ - x0);
    const int h = std::min(kTileSize, height_ - y0);
    ctx.active.clear();
    // Context buffers keep a stride of kTileSize per row. The -1 fill therefore marks the columns
    // and rows beyond an edge tile's w and h as having no surface.
    std::fill(ctx.materialIds.begin(), ctx.materialIds.end(), -1);
    for (int j = 0; j < h; ++j) {
        const size_t row = static_cast<size_t>(y0 + j) * width_ + x0;
        std::memcpy(&ctx.materialIds[j * kTileSize], &materialIds_[row], w * sizeof(int));
        for (int i = 0; i < w; ++i) {
            if (ctx.materialIds[j * kTileSize + i] >= 0)
                ctx.active.push_back(j * kTileSize + i);
        }
    }
    // A tile without surfaces gets zeros; when it holds them already there is nothing to write.
    uint8_t& written = tileWritten_[tile];
    if (ctx.active.empty() && !written)
        return;
    // The three passes add into a zeroed result. A tile that has lost its surfaces still writes
    // these zeros once, to clear its old values.
    std::fill(ctx.result.begin(), ctx.result.end(), 0.0f);
    if (!ctx.active.empty()) {
        for (int j = 0; j < h; ++j) {
            const size_t row = static_cast<size_t>(y0 + j) * width_ + x0;
            std::memcpy(&ctx.positions[3 * j * kTileSize], &positions_[3 * row], 3 * w * sizeof(float));
            std::memcpy(&ctx.normals[3 * j * kTileSize], &normals_[3 * row], 3 * w * sizeof(float));
        }
        AddAmbient(ctx);
        AddLights(ctx);
        AddLEMLights(ctx);
    }
    for (int j = 0; j < h; ++j) {
        const size_t row = static_cast<size_t>(y0 + j) * width_ + x0;
        std::memcpy(&output_[3 * row], &ctx.result[3 * j * kTileSize], 3 * w * sizeof(float));
    }
    written = !ctx.active.empty();
    ConvertOutput(x0, y0, w, h);
}

void Lighting::ConvertOutput(int x0, int y0, int w, int h) {
    // Tile by tile as the workers finish them: the same bytes as converting the whole output at
    // the end, since a tile not lit keeps both its values and their 8-bit copy.
    const float gain = std::exp2(2 * contrast_);
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            for (int k = 0; k < 3; ++k) {
                const float v = ((output_[3 * (static_cast<size_t>(y) * width_ + x) + k] - 0.5f) * gain +
                                 0.5f + brightness_) *
                                255;
                // The value is clamped to [0, 255] and truncated; NaN fails v > 0 and gives 0.
                output8_[y * output8RowBytes_ + 3 * x + k] =
                    static_cast<uint8_t>(v > 0 ? std::min(v, 255.0f) : 0.0f);
            }
        }
    }
}

}  // namespace lmgen
