// Where a bake's time goes, for the benchmarks: seconds of wall time per phase, summed over the
// atlases where a phase runs once per atlas. A phase that overlaps another is counted in full by
// each, so the phases may add up to more than the bake.
#pragma once

#include <chrono>
#include <cstdint>

namespace lmgen {

struct BakePhases {
    double conversion = 0;     // the renderer's meshes into the generator's scene graph
    double charts = 0;         // polygons, charts and their layout
    double packing = 0;        // grouping, packing and the light-map coordinates
    double rayArrays = 0;      // materials, lights and the ray scene's arrays
    double geometryBuild = 0;  // the ray scene's acceleration structure
    double lighting = 0;       // the texel lighting of every atlas
    double finishing = 0;      // rasterisation, blank fill and the atlas textures
    double handOver = 0;       // the maps and coordinates back to the renderer
    uint64_t occlusionRays = 0, intersectionRays = 0;
};

// Adds the wall time of its scope to a phase; does nothing without one.
class PhaseTimer {
public:
    explicit PhaseTimer(double* phase) : phase_(phase) {
        if (phase_)
            start_ = std::chrono::steady_clock::now();
    }
    ~PhaseTimer() {
        if (phase_)
            *phase_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    double* phase_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace lmgen
