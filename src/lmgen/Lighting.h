// The light arriving at every texel of one atlas: ambient (or sky) light with ambient occlusion,
// omni, spot and directional lights and light-emitting meshes, with ray-traced shadows through
// translucent surfaces. Worker threads take 32 x 32-texel tiles from an atomic counter.
#pragma once

#include "base/SFMT.h"
#include "lmgen/LmTypes.h"
#include "lmgen/RayScene.h"

#include <embree3/rtcore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class WorkerPool;

namespace lmgen {

struct LightingContext;

// Rays a lighting run traced, summed over its workers.
struct RayCounts {
    uint64_t occlusion = 0;     // occlusion queries
    uint64_t intersection = 0;  // intersection queries
};

class Lighting {
public:
    static constexpr int kTileSize = 32;
    static constexpr int kDirectionCount = 10000;
    static constexpr int kOcclusionRays = 64;
    static constexpr int kMaxLEMSamples = 64;
    static constexpr int kMaxWorkers = 32;

    Lighting();
    virtual ~Lighting();
    Lighting(const Lighting&) = delete;
    Lighting& operator=(const Lighting&) = delete;

    // The embree device of the ray scene (retained while set).
    void SetDevice(RTCDevice device);
    // 0: one per hardware thread (at least 1); at most 32. Takes effect before the first Start.
    void SetWorkerCount(int count);
    int WorkerCount() const { return workerCount_; }
    // Groups each tile's rays into stream queries (the default) or traces them one at a time.
    void SetGroupedRays(bool grouped) { groupedRays_ = grouped; }

    // Sizes the atlas-sized buffers, cleared as ClearInput leaves them; their first touch is shared
    // out on pool when one is given.
    void SetSize(int width, int height, WorkerPool* pool = nullptr);
    void GetSize(int* width, int* height) const;
    // Positions and normals back to zero, material numbers to -1 (no surface).
    void ClearInput();

    // rgba: width x height texels of four bytes, row 0 at v = 0; only the fourth, alpha, is read, so
    // R, G, B, A and the renderer's B, G, R, A serve alike. Colours here (lights, sky, output) are in
    // the caller's channel order. Returns the material number.
    int AddMaterial(const Vector3f& firstColour, const Vector3f& secondColour, bool hasTexture, int width,
                    int height, float one, float opacity, const uint8_t* rgba, const Matrix3f& textureMatrix);
    // As above, with texels that other materials may share (none: untextured); nothing is copied.
    int AddMaterial(const Vector3f& firstColour, const Vector3f& secondColour, float one, float opacity,
                    std::shared_ptr<const Texels> texels, const Matrix3f& textureMatrix);
    void AddOmniLight(const Vector3f& colour, const Vector3f& position);
    // Angles in radians.
    void AddSpotLight(const Vector3f& colour, const Vector3f& position, const Vector3f& direction,
                      float innerAngle, float outerAngle);
    void AddDirectionalLight(const Vector3f& colour, const Vector3f& direction);
    void AddLEMLight(const Vector3f& colour, const std::vector<Vector3f>& vertices,
                     const std::vector<Vector3f>& normals);
    void AddGeometry(int vertexCount, const float* vertices, int triangleCount, const int* triangles);
    // The ray scene's arrays, then the light-emitting meshes' sample points.
    void BuildGeometry();
    // As BuildGeometry, with the geometry given at once instead of added (see RayScene).
    void BuildGeometry(const std::vector<size_t>& vertexCounts, const std::vector<size_t>& triangleCounts,
                       const RayScene::GeometrySource& source, WorkerPool* pool);
    // As BuildGeometry, with the geometry traced where its corners lie (see RayScene::ShareCorners).
    void ShareGeometry(std::vector<RayScene::SharedCorners> geometries, std::shared_ptr<const void> owner);

    void SetUseAmbientOcclusion(bool on) { useAmbientOcclusion_ = on; }
    void SetUseDirectionalLights(bool on) { useDirectionalLights_ = on; }
    void SetProgress(const LmProgressCallback& progress) { progress_ = progress; }
    void SetLightMapCount(int count) { lightMapCount_ = count; }
    void SetCurrentLightMap(int index) { currentLightMap_ = index; }
    // 181 rows (elevation 0..180 degrees) of 361 colours (azimuth 0..360), or empty.
    void SetSkyColors(const std::vector<Vector3f>& colors);

    // Lights the current input to the end (or until the progress callback asks to stop) and
    // returns; `running` is clear afterwards.
    void Start();
    // Ends the lighting: frees the buffers, the workers and the ray scene's arrays.
    void Stop();
    void AbortAndJoin(bool abort);
    bool IsRunning() const { return running_.load(); }

    float* Positions() { return positions_.data(); }
    float* Normals() { return normals_.data(); }
    int* MaterialIds() { return materialIds_.data(); }
    const float* Output() const { return output_.data(); }
    float* Output() { return output_.data(); }
    uint8_t* Output8() { return output8_.data(); }
    size_t Output8RowBytes() const { return output8RowBytes_; }

    Vector3f SkyColor(const Vector3f& direction) const;
    const std::vector<Vector3f>& HemisphereDirections() const { return hemisphereDirections_; }
    const std::vector<float>& OcclusionDistances() const { return occlusionDistances_; }
    // The rotation that takes (0, 0, 1) onto the normal; identity for a zero normal.
    static Matrix3f HemisphereFrame(const Vector3f& normal);
    RayScene& Scene() { return rayScene_; }
    // Rays of the last Start.
    RayCounts Counts() const;

private:
    void Work(int worker);
    void LightTile(int64_t tile, LightingContext& context);
    void AddAmbient(LightingContext& context);
    void AddLights(LightingContext& context);
    void AddLEMLights(LightingContext& context);
    // Transmission of the shadow rays queued in context (one at a time or grouped).
    void TraceShadows(LightingContext& context);
    void TraceShadowsOneByOne(LightingContext& context);
    void TraceShadowsGrouped(LightingContext& context);
    float TextureAlpha(const Material& material, const Vector2f& uv) const;
    // The 8-bit copy of a rectangle of the output.
    void ConvertOutput(int x0, int y0, int w, int h);
    void PrepareLEMLights();
    void FillHemisphere();

    int workerCount_ = 1;
    std::atomic<bool> running_{false};
    std::atomic<bool> abort_{false};
    std::atomic<int64_t> tileCounter_{-1};
    int tileCount_ = 0, tilesX_ = 0, tilesY_ = 0;
    int width_ = 0, height_ = 0;
    UninitialisedVector<float> output_, positions_, normals_;
    UninitialisedVector<int> materialIds_;
    UninitialisedVector<uint8_t> output8_;
    std::vector<uint8_t> tileWritten_;  // per tile: output holds something other than zeros
    size_t output8RowBytes_ = 0;
    float brightness_ = 0, contrast_ = 0;
    RayScene rayScene_;
    std::vector<Vector3f> hemisphereDirections_;
    std::vector<float> occlusionDistances_;
    bool useAmbientOcclusion_ = true;
    bool useDirectionalLights_ = true;
    bool groupedRays_ = true;
    bool translucency_ = false;
    std::vector<Vector3f> skyColors_;
    int currentLightMap_ = 0, lightMapCount_ = 1;
    LmProgressCallback progress_;
    SFMT_T random_;
    RTCDevice device_ = nullptr;
    std::unique_ptr<WorkerPool> workers_;
    std::vector<std::unique_ptr<LightingContext>> contexts_;  // one per worker, with its counters
};

}  // namespace lmgen
