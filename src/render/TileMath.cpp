#include "render/TileMath.h"

#include <cmath>

void NormalizeVectorsMasked(float* x, float* y, float* z, const int* lanes, int n) {
    for (int i = 0; i < n; ++i) {
        if (lanes[i] < 0)
            continue;
        const float l = std::sqrt(x[i] * x[i] + y[i] * y[i] + z[i] * z[i]);
        if (l < 1e-10f || !std::isfinite(l)) {
            x[i] = 0.0f;
            y[i] = 0.0f;
            z[i] = 1.0f;
        } else {
            const float s = 1.0f / l;
            x[i] *= s;
            y[i] *= s;
            z[i] *= s;
        }
    }
}
