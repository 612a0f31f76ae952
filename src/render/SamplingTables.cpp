#include "render/SamplingTables.h"

#include <cmath>

namespace {

inline Vec3 DrawBoxPoint(SFMT_T& sfmt) {
    const float x = float(2.0 * sfmt_genrand_real3(&sfmt) - 1.0);
    const float y = float(2.0 * sfmt_genrand_real3(&sfmt) - 1.0);
    const float z = float(sfmt_genrand_real3(&sfmt));
    return {x, y, z};
}

}  // namespace

void BuildConeDirections(SFMT_T& sfmt, std::vector<Vec3>& directions, std::vector<int>& index) {
    sfmt_init_gen_rand(&sfmt, 1234);
    directions.clear();
    index.clear();
    directions.reserve(kConeDirectionCount);
    while (int(directions.size()) < kConeDirectionCount) {
        const Vec3 p = DrawBoxPoint(sfmt);
        // Most points lie far outside the cone: a test without the root skips them (cos^2 of 12
        // degrees is 0.957, so 0.9 leaves a wide margin for rounding).
        if (p.z * p.z < 0.9f * Dot(p, p))
            continue;
        const Vec3 d = p * (1.0f / Length(p));
        if (d.z > kConeCosine)
            directions.push_back(d);
    }
    index.resize(kConeDirectionCount);
    for (int i = 0; i < kConeDirectionCount; ++i)
        index[i] = i;
}

const std::vector<Vec3>& SharedConeDirections() {
    // 8.5 million draws make the table: one copy for all windows, not one per renderer object.
    static const std::vector<Vec3> directions = [] {
        SFMT_T sfmt;
        std::vector<Vec3> cone;
        std::vector<int> index;
        BuildConeDirections(sfmt, cone, index);
        return cone;
    }();
    return directions;
}

void BuildHemisphereDirections(SFMT_T& sfmt, std::vector<Vec3>& directions) {
    directions.clear();
    while (int(directions.size()) < kHemisphereDirectionCount) {
        const Vec3 p = DrawBoxPoint(sfmt);
        const float l = Length(p);
        if (l < 1.0f)
            directions.push_back(p * (1.0f / l));
    }
}

void BuildGaussianWeights(std::vector<float>& weights) {
    weights.clear();
    for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j)
            weights.push_back(1.0f / (powf(2.71828008f, float(i * i + j * j) / 4.5f) * 14.137164f));
}
