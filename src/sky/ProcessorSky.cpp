#include "sky/ProcessorSky.h"

#include "sky/SkyWorkers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace sky {

namespace {

// Grid spacing of the daylight model in pixels: cells of at most about 1.4 degrees (a 90-degree
// face of 1024 pixels has 8-pixel cells, one of 256 pixels 4-pixel cells); on small faces every
// pixel is a grid point.
int GridStep(int size) {
    return size >= 512 ? 8 : size >= 128 ? 4 : 1;
}
// Within this cosine of the sun the sky is evaluated per pixel: the disc, and the peaks of the
// circumsolar light and the twilight glow (sharp at the sun itself), span a few grid cells.
const double kExactCone = std::cos(2.5 * 3.14159265358979323846 / 180.0);
// Half the height (sine of the elevation) of the band around the horizon evaluated on every row.
constexpr float kHorizonBand = 0.03f;
// Rows handed to a worker at a time.
constexpr int kBand = 16;

double Smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

float Smoothstepf(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Pixel centre (x, y) of a size x size face, y from the bottom, to its unit world direction.
struct Directions {
    explicit Directions(const FaceView& v) : view(v) {}
    void At(double x, double y, double d[3]) const {
        const double nx = 2.0 * (x + 0.5) / view.size - 1.0, ny = 2.0 * (y + 0.5) / view.size - 1.0;
        const double v[3] = {(nx + view.projection[2]) / view.projection[0],
                             (ny + view.projection[3]) / view.projection[1], -1.0};
        double length = 0.0;
        for (int i = 0; i < 3; ++i) {
            d[i] =
                view.toWorld[3 * i] * v[0] + view.toWorld[3 * i + 1] * v[1] + view.toWorld[3 * i + 2] * v[2];
            length += d[i] * d[i];
        }
        length = std::sqrt(length);
        for (int i = 0; i < 3; ++i)
            d[i] /= length;
    }
    const FaceView& view;
};

// cosGamma is cos(gamma), given to spare its cosine.
double Perez(const double c[5], double cosTheta, double gamma, double cosGamma) {
    return (1.0 + c[0] * std::exp(c[1] / cosTheta)) *
           (1.0 + c[2] * std::exp(c[3] * gamma) + c[4] * cosGamma * cosGamma);
}

void SkyRadiance(const SkyParameters& s, const double d[3], double out[3]) {
    const double cosTheta = std::clamp(d[1], 0.001, 1.0);
    const double cosGamma =
        std::clamp(d[0] * s.sunDir[0] + d[1] * s.sunDir[1] + d[2] * s.sunDir[2], -1.0, 1.0);
    const double gamma = std::acos(cosGamma);
    const double Y = s.scale[0] * Perez(s.coeffY, cosTheta, gamma, cosGamma);
    const double x = s.scale[1] * Perez(s.coeffX, cosTheta, gamma, cosGamma);
    const double y = s.scale[2] * Perez(s.coeffYc, cosTheta, gamma, cosGamma);
    const double X = x * Y / y, Z = (1.0 - x - y) * Y / y;
    const double rgb[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.2040 * Y + 1.0570 * Z};
    static constexpr double kDuskTint[3] = {0.55, 0.75, 1.4};
    static constexpr double kGlow[3] = {1.0, 0.3, 0.06};
    const double glowShape = s.glow * std::exp(-1.6 * gamma) * std::exp(-5.0 * std::max(d[1], 0.0));
    double day[3];
    for (int i = 0; i < 3; ++i) {
        day[i] = std::max(rgb[i], 0.0) * s.twilight * (1.0 + (kDuskTint[i] - 1.0) * s.dusk);
        out[i] = day[i] + kGlow[i] * glowShape + s.nightColour[i];
    }
    if (s.hazeDepth > 0.0) {
        const double path = s.hazeDepth / std::max(d[1], 0.02);
        const double haze = 1.0 - std::exp(-s.hazeDensity * path);
        const double level = day[1] + s.nightColour[1] * 4.0;
        for (int i = 0; i < 3; ++i)
            out[i] += (s.hazeColour[i] * level - out[i]) * haze;
    }
}

// The sky pass for one direction, before the display mapping.
void SkyPixel(const SkyParameters& s, const double d[3], bool withSun, double radiance[3]) {
    if (d[1] >= 0.0) {
        SkyRadiance(s, d, radiance);
        if (withSun && s.drawSun) {
            const double c = d[0] * s.sunDir[0] + d[1] * s.sunDir[1] + d[2] * s.sunDir[2];
            const double disc = 40.0 * Smoothstep(0.999985, 0.999990, c);
            for (int i = 0; i < 3; ++i)
                radiance[i] += s.sunColour[i] * disc;
        }
        return;
    }
    const double fade = std::exp(d[1] * 40.0);
    std::copy(s.groundColour, s.groundColour + 3, radiance);
    if (fade > 1e-6) {
        const double h = std::hypot(d[0], d[2]);
        const double level[3] = {d[0] / h, 0.0, d[2] / h};
        double horizon[3];
        SkyRadiance(s, level, horizon);
        for (int i = 0; i < 3; ++i)
            radiance[i] += (horizon[i] - radiance[i]) * fade;
    }
}

// --- Clouds, in single precision as the shader computes them (the noise hashes depend on it) ---

// floor for the noise's coordinates (well inside the int range), without a library call.
inline float Floor(float v) {
    const float t = static_cast<float>(static_cast<int>(v));
    return v < t ? t - 1.0f : t;
}

inline float Fract(float v) {
    return v - Floor(v);
}

inline float Mix(float a, float b, float t) {
    return a * (1.0f - t) + b * t;
}

#if defined(__SSE2__)
// floor of four values well inside the int range.
inline __m128 Floor4(__m128 v) {
    const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    return _mm_sub_ps(t, _mm_and_ps(_mm_cmplt_ps(v, t), _mm_set1_ps(1.0f)));
}

inline __m128 Fract4(__m128 v) {
    return _mm_sub_ps(v, Floor4(v));
}
#endif

// The shader's hash of the cell corner (x, y), for four corners at once: the same operations in
// the same order as one at a time, so the same bits.
inline void Hash4(const float x[4], const float y[4], float h[4]) {
#if defined(__SSE2__)
    const __m128 k = _mm_set1_ps(0.1031f), c = _mm_set1_ps(33.33f);
    __m128 q0 = Fract4(_mm_mul_ps(_mm_loadu_ps(x), k));
    __m128 q1 = Fract4(_mm_mul_ps(_mm_loadu_ps(y), k));
    __m128 q2 = q0;  // the shader's p.xyx
    const __m128 s =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(q0, _mm_add_ps(q1, c)), _mm_mul_ps(q1, _mm_add_ps(q2, c))),
                   _mm_mul_ps(q2, _mm_add_ps(q0, c)));
    q0 = _mm_add_ps(q0, s), q1 = _mm_add_ps(q1, s), q2 = _mm_add_ps(q2, s);
    _mm_storeu_ps(h, Fract4(_mm_mul_ps(_mm_add_ps(q0, q1), q2)));
#else
    for (int i = 0; i < 4; ++i) {
        float q0 = Fract(x[i] * 0.1031f), q1 = Fract(y[i] * 0.1031f), q2 = q0;
        const float s = q0 * (q1 + 33.33f) + q1 * (q2 + 33.33f) + q2 * (q0 + 33.33f);
        q0 += s, q1 += s, q2 += s;
        h[i] = Fract((q0 + q1) * q2);
    }
#endif
}

#if !defined(__SSE2__)
float Noise(float px, float py) {
    const float ix = Floor(px), iy = Floor(py);
    float fx = px - ix, fy = py - iy;
    fx = fx * fx * (3.0f - 2.0f * fx);
    fy = fy * fy * (3.0f - 2.0f * fy);
    const float x[4] = {ix, ix + 1.0f, ix, ix + 1.0f}, y[4] = {iy, iy, iy + 1.0f, iy + 1.0f};
    float h[4];
    Hash4(x, y, h);
    return Mix(Mix(h[0], h[1], fx), Mix(h[2], h[3], fx), fy);
}

float Fbm(float px, float py, int octaves) {
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += amplitude * Noise(px, py);
        total += amplitude;
        const float tx = 0.8f * px - 0.6f * py, ty = 0.6f * px + 0.8f * py;
        px = tx * 2.03f + 17.1f;
        py = ty * 2.03f + 9.2f;
        amplitude *= 0.5f;
    }
    return sum / total;
}
#endif

// Fbm of four points at once: lane by lane the same operations in the same order as Fbm, so the
// same bits.
void Fbm4(const float x[4], const float y[4], int octaves, float out[4]) {
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f), three = _mm_set1_ps(3.0f), two = _mm_set1_ps(2.0f);
    const __m128 k = _mm_set1_ps(0.1031f), c = _mm_set1_ps(33.33f);
    const auto hash = [&](__m128 hx, __m128 hy) {
        __m128 q0 = Fract4(_mm_mul_ps(hx, k));
        __m128 q1 = Fract4(_mm_mul_ps(hy, k));
        __m128 q2 = q0;
        const __m128 s =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(q0, _mm_add_ps(q1, c)), _mm_mul_ps(q1, _mm_add_ps(q2, c))),
                       _mm_mul_ps(q2, _mm_add_ps(q0, c)));
        q0 = _mm_add_ps(q0, s), q1 = _mm_add_ps(q1, s), q2 = _mm_add_ps(q2, s);
        return Fract4(_mm_mul_ps(_mm_add_ps(q0, q1), q2));
    };
    const auto mix = [&](__m128 a, __m128 b, __m128 t) {
        return _mm_add_ps(_mm_mul_ps(a, _mm_sub_ps(one, t)), _mm_mul_ps(b, t));
    };
    __m128 px = _mm_loadu_ps(x), py = _mm_loadu_ps(y);
    __m128 sum = _mm_setzero_ps();
    float amplitude = 0.5f, total = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        const __m128 ix = Floor4(px), iy = Floor4(py);
        __m128 fx = _mm_sub_ps(px, ix), fy = _mm_sub_ps(py, iy);
        fx = _mm_mul_ps(_mm_mul_ps(fx, fx), _mm_sub_ps(three, _mm_mul_ps(two, fx)));
        fy = _mm_mul_ps(_mm_mul_ps(fy, fy), _mm_sub_ps(three, _mm_mul_ps(two, fy)));
        const __m128 ix1 = _mm_add_ps(ix, one), iy1 = _mm_add_ps(iy, one);
        const __m128 n =
            mix(mix(hash(ix, iy), hash(ix1, iy), fx), mix(hash(ix, iy1), hash(ix1, iy1), fx), fy);
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(amplitude), n));
        total += amplitude;
        const __m128 tx = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(0.8f), px), _mm_mul_ps(_mm_set1_ps(0.6f), py));
        const __m128 ty = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.6f), px), _mm_mul_ps(_mm_set1_ps(0.8f), py));
        px = _mm_add_ps(_mm_mul_ps(tx, _mm_set1_ps(2.03f)), _mm_set1_ps(17.1f));
        py = _mm_add_ps(_mm_mul_ps(ty, _mm_set1_ps(2.03f)), _mm_set1_ps(9.2f));
        amplitude *= 0.5f;
    }
    _mm_storeu_ps(out, _mm_div_ps(sum, _mm_set1_ps(total)));
#else
    for (int i = 0; i < 4; ++i)
        out[i] = Fbm(x[i], y[i], octaves);
#endif
}

}  // namespace

double DisplayValue(double radiance, double exposure) {
    const double c = 1.0 - std::exp(-std::max(radiance, 0.0) * exposure);
    return c < 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The display mapping on a table: 1 - exp(-u) and the sRGB curve of u = radiance * exposure,
// sampled at squares of evenly spaced roots, where the curve bends most near zero.
class DisplayTable {
public:
    explicit DisplayTable(double exposure) : exposure_(exposure) {
        for (int i = 0; i <= kEntries; ++i) {
            const double root = kMaxRoot * i / kEntries;
            values_[i] = static_cast<float>(DisplayValue(root * root, 1.0));
        }
        values_[kEntries + 1] = values_[kEntries];
    }
    double Exposure() const { return exposure_; }
    float operator()(double radiance) const {
        const float u = static_cast<float>(radiance * exposure_);
        if (!(u > 0.0f))
            return 0.0f;
        const float t = std::min(std::sqrt(u) * static_cast<float>(kEntries / kMaxRoot), float(kEntries));
        const int i = static_cast<int>(t);
        const float f = t - static_cast<float>(i);
        return values_[i] + (values_[i + 1] - values_[i]) * f;
    }

#if defined(__SSE2__)
    // Four at once (lanes of radiance), as operator() does one.
    __m128 Lookup4(__m128 radiance) const {
        const __m128 u = _mm_max_ps(_mm_mul_ps(radiance, _mm_set1_ps(static_cast<float>(exposure_))),
                                    _mm_setzero_ps());  // a NaN gives 0 too
        const __m128 t =
            _mm_min_ps(_mm_mul_ps(_mm_sqrt_ps(u), _mm_set1_ps(static_cast<float>(kEntries / kMaxRoot))),
                       _mm_set1_ps(float(kEntries)));
        const __m128i i = _mm_cvttps_epi32(t);
        const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(i));
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
        const __m128 a = _mm_setr_ps(values_[at[0]], values_[at[1]], values_[at[2]], values_[at[3]]);
        const __m128 b =
            _mm_setr_ps(values_[at[0] + 1], values_[at[1] + 1], values_[at[2] + 1], values_[at[3] + 1]);
        return _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f));
    }
#endif

private:
    static constexpr int kEntries = 4096;
    static constexpr double kMaxRoot = 4.5;  // beyond u = 20 every display value is 1
    double exposure_;
    float values_[kEntries + 2];
};

namespace {

// Display values of a radiance as B, G, R, A times 255.
void ToScaledBgra(const DisplayTable& display, const double radiance[3], float out[4]) {
    out[0] = display(radiance[2]) * 255.0f;
    out[1] = display(radiance[1]) * 255.0f;
    out[2] = display(radiance[0]) * 255.0f;
    out[3] = 255.0f;
}

// Rounded and clamped to bytes.
inline void StoreScaled(const float v[4], uint8_t* out) {
#if defined(__SSE2__)
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_loadu_ps(v), _mm_set1_ps(0.5f)));
    i = _mm_packus_epi16(_mm_packs_epi32(i, i), i);
    const int32_t bytes = _mm_cvtsi128_si32(i);
    std::memcpy(out, &bytes, 4);
#else
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<uint8_t>(std::clamp(v[c], 0.0f, 255.0f) + 0.5f);
#endif
}

// n pixels (at most step) of a cell step pixels wide from its left values a[0..3] to its right
// ones a[4..7].
inline void InterpolateCell(const float* a, int n, int step, uint8_t* out) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128 left = _mm_loadu_ps(a);
    const __m128 delta = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(a + 4), left), _mm_set1_ps(1.0f / step));
    __m128 v = _mm_add_ps(left, _mm_set1_ps(0.5f));
    for (int k = 0; k < n; ++k, v = _mm_add_ps(v, delta)) {
        __m128i i = _mm_cvttps_epi32(_mm_max_ps(v, _mm_setzero_ps()));
        i = _mm_packus_epi16(_mm_packs_epi32(i, zero), zero);
        const int32_t bytes = _mm_cvtsi128_si32(i);
        std::memcpy(out + 4 * k, &bytes, 4);
    }
#else
    for (int k = 0; k < n; ++k) {
        float v[4];
        for (int c = 0; c < 4; ++c)
            v[c] = a[c] + (a[c + 4] - a[c]) * (static_cast<float>(k) / step);
        StoreScaled(v, out + 4 * k);
    }
#endif
}

}  // namespace

#if defined(__SSE2__)
namespace {

const __m128 kColourLanes = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
const __m128 kAlphaOne = _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f);

inline int32_t LoadPixel(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Four values in 0..1 to bytes, rounded and clamped.
inline void StoreUnit(__m128 v, uint8_t* out) {
    const __m128 scaled =
        _mm_add_ps(_mm_mul_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    __m128i i = _mm_cvttps_epi32(scaled);
    i = _mm_packus_epi16(_mm_packs_epi32(i, i), i);
    const int32_t bytes = _mm_cvtsi128_si32(i);
    std::memcpy(out, &bytes, 4);
}

}  // namespace
#endif

void ProcessorSky::DrawSky(const FaceView& view, const SkyParameters& s) {
    const int size = view.size;
    if (size <= 0 || !view.bgra)
        return;
    const DisplayTable& display = Display(s.exposure);
    const int step = GridStep(size);
    const Directions directions(view);
    // Display values on the grid: points at every step-th pixel centre, and one beyond the
    // last pixel.
    const int points = (size - 1) / step + 2;
    const int cells = points - 1;
    std::vector<float> grid(static_cast<size_t>(points) * points * 4);
    std::vector<float> height(static_cast<size_t>(points) * points);
    std::vector<float> toSun(static_cast<size_t>(points) * points);
    SkyParallelFor(points, [&](int gy) {
        for (int gx = 0; gx < points; ++gx) {
            double d[3], radiance[3];
            directions.At(gx * step, gy * step, d);
            SkyPixel(s, d, false, radiance);
            const size_t at = static_cast<size_t>(gy) * points + gx;
            ToScaledBgra(display, radiance, &grid[at * 4]);
            height[at] = static_cast<float>(d[1]);
            toSun[at] = static_cast<float>(d[0] * s.sunDir[0] + d[1] * s.sunDir[1] + d[2] * s.sunDir[2]);
        }
    });
    // Cells near the sun are evaluated per pixel: its disc, and the peaks of the circumsolar
    // light and of the twilight glow, are too sharp for the grid. Cells at the horizon, where the
    // sky meets the ground with a kink and haze and the daylight model change fastest, are
    // evaluated exactly on every row and interpolated along it only.
    enum : uint8_t {
        kGrid,
        kAlongRow,
        kPerPixel
    };
    // A cell's corners are at most its diagonal from any of its pixels.
    const double diagonal = 2.0 * std::atan(std::sqrt(2.0) * step / size * 1.5 /
                                            std::min(view.projection[0], view.projection[1]));
    const float sunCone = static_cast<float>(std::cos(std::acos(kExactCone) + diagonal));
    std::vector<uint8_t> cellKind(static_cast<size_t>(cells) * cells);
    std::vector<uint8_t> rowKind(static_cast<size_t>(cells));
    for (int gy = 0; gy < cells; ++gy)
        for (int gx = 0; gx < cells; ++gx) {
            float lo = 2.0f, hi = -2.0f, sun = -2.0f;
            for (int c = 0; c < 4; ++c) {
                const size_t at = static_cast<size_t>(gy + c / 2) * points + gx + c % 2;
                lo = std::min(lo, height[at]), hi = std::max(hi, height[at]);
                sun = std::max(sun, toSun[at]);
            }
            uint8_t& kind = cellKind[static_cast<size_t>(gy) * cells + gx];
            kind = sun > sunCone ? kPerPixel : lo < kHorizonBand && hi > -kHorizonBand ? kAlongRow : kGrid;
            rowKind[gy] = std::max(rowKind[gy], kind);
        }

    // Rows of a band: the grid's values interpolated to the row, then along it four pixels to
    // a cell. Values are kept as B, G, R, A times 255 for the conversion to bytes.
    const int bands = (size + kBand - 1) / kBand;
    SkyParallelFor(bands, [&](int band) {
        std::vector<float> line(static_cast<size_t>(points) * 4), exactLine(static_cast<size_t>(points) * 4);
        const int yEnd = std::min(size, (band + 1) * kBand);
        for (int y = band * kBand; y < yEnd; ++y) {
            const int gy = y / step;
            const float fy = static_cast<float>(y % step) / step;
            const float* row0 = &grid[static_cast<size_t>(gy) * points * 4];
            const float* row1 = row0 + static_cast<size_t>(points) * 4;
            for (int i = 0; i < points * 4; ++i)
                line[i] = row0[i] + (row1[i] - row0[i]) * fy;
            const uint8_t* kinds = &cellKind[static_cast<size_t>(gy) * cells];
            if (rowKind[gy] != kGrid) {
                // This row's own values at the grid's columns, where a cell of the row needs them.
                for (int gx = 0; gx < points; ++gx) {
                    if (!((gx < cells && kinds[gx] == kAlongRow) || (gx > 0 && kinds[gx - 1] == kAlongRow)))
                        continue;
                    double d[3], radiance[3];
                    directions.At(gx * step, y, d);
                    SkyPixel(s, d, false, radiance);
                    ToScaledBgra(display, radiance, &exactLine[gx * 4]);
                }
            }
            uint8_t* out = view.bgra + static_cast<size_t>(size - 1 - y) * size * 4;
            for (int gx = 0; gx < cells; ++gx) {
                const int x0 = gx * step, x1 = std::min(size, x0 + step);
                if (kinds[gx] == kPerPixel) {
                    for (int x = x0; x < x1; ++x) {
                        double d[3], radiance[3];
                        float v[4];
                        directions.At(x, y, d);
                        SkyPixel(s, d, true, radiance);
                        ToScaledBgra(display, radiance, v);
                        StoreScaled(v, out + 4 * x);
                    }
                    continue;
                }
                const float* a = kinds[gx] == kGrid ? &line[gx * 4] : &exactLine[gx * 4];
                InterpolateCell(a, x1 - x0, step, out + 4 * x0);
            }
        }
    });
}

namespace {

// What no time of day changes in one pixel of a layer: p is the pixel's point on the layer.
struct CloudShape {
    float alpha;   // final coverage, 0 where the layer does not show
    float nearby;  // 1 overhead, falling with distance
    float noise;   // the layer's noise
};

// As kept: fractions of 65535.
struct StoredShape {
    uint16_t alpha, nearby, noise;
};

uint16_t Fraction16(float v) {
    return static_cast<uint16_t>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
}

// The layer's constants in the shader's single precision.
struct LayerConstants {
    explicit LayerConstants(const CloudLayerParameters& l)
        : altitude(static_cast<float>(l.altitude))
        , thickness(static_cast<float>(l.thickness))
        , threshold(static_cast<float>(l.threshold))
        , coverage(static_cast<float>(l.coverage))
        , seedX(static_cast<float>(l.seed[0]))
        , seedY(static_cast<float>(l.seed[1]))
        , positionX(static_cast<float>(l.position[0]))
        , positionY(static_cast<float>(l.position[1]))
        , halfX(static_cast<float>(0.5 * l.extent[0]))
        , halfY(static_cast<float>(0.5 * l.extent[1]))
        , scale(l.type == 4 ? 2600.0f : 1500.0f)
        , type(l.type)
        , infinite(l.infinite)
        , fade(l.fade) {}
    float altitude, thickness, threshold, coverage, seedX, seedY, positionX, positionY, halfX, halfY, scale;
    int type;
    bool infinite, fade;
};

// A pixel where the layer may show, before its noise: the cloud pass up to the noise.
struct CloudCandidate {
    uint32_t pixel;
    float dy, distance, edge;
    float noiseX, noiseY;  // where the layer's noise is read
};

// False where the pass discards the pixel whatever the noise.
bool CandidateAt(const Directions& directions, const LayerConstants& l, int x, int y, CloudCandidate& c) {
    double dd[3];
    directions.At(x, y, dd);
    const float dy = static_cast<float>(dd[1]);
    if (dy <= 0.01f)
        return false;
    const float distance = l.altitude / dy;
    const float px = static_cast<float>(dd[0]) * distance - l.positionX;
    const float py = static_cast<float>(dd[2]) * distance - l.positionY;
    float edge = 1.0f;
    if (!l.infinite) {
        const float ix = 1.0f - std::fabs(px) / l.halfX, iy = 1.0f - std::fabs(py) / l.halfY;
        if (ix <= 0.0f || iy <= 0.0f)
            return false;
        if (l.fade)
            edge = Smoothstepf(0.0f, 0.3f, std::min(ix, iy));
    }
    c.dy = dy, c.distance = distance, c.edge = edge;
    if (l.type == 1) {
        const float qx = (0.94f * px - 0.34f * py) / 5000.0f, qy = (0.34f * px + 0.94f * py) / 5000.0f;
        c.noiseX = qx * 0.5f + l.seedX, c.noiseY = qy * 1.8f + l.seedY;
    } else if (l.type == 2) {
        c.noiseX = px / 3000.0f + l.seedX, c.noiseY = py / 3000.0f + l.seedY;
    } else {
        c.noiseX = px / l.scale + l.seedX, c.noiseY = py / l.scale + l.seedY;
    }
    return true;
}

// The rest of the pass but the lighting, given the noise n; false where it discards.
bool ShapeOf(const LayerConstants& l, const CloudCandidate& c, float n, CloudShape& shape) {
    float alpha;
    if (l.type == 1)
        alpha = 0.45f * Smoothstepf(0.62f - 0.1f * l.coverage, 0.8f, n);
    else if (l.type == 2)
        alpha = 0.95f * Smoothstepf(l.threshold - 0.06f, l.threshold + 0.06f, n);
    else
        alpha = Smoothstepf(l.threshold - 0.06f, l.threshold + 0.06f, n);
    if (alpha <= 0.0f)
        return false;
    const float nearby = static_cast<float>(std::exp(-c.distance / 50000.0));
    alpha *= c.edge * (l.type == 2 ? 1.0f : 0.3f + 0.7f * nearby) * Smoothstepf(0.01f, 0.06f, c.dy);
    if (alpha <= 0.0f)
        return false;
    shape = {alpha, nearby, n};
    return true;
}

}  // namespace

// One layer on one face: its shape at every pixel where it shows, in bands of rows.
struct ProcessorSky::LayerFace {
    struct Band {
        std::vector<uint32_t> pixel;  // x + y * size, y from the bottom
        std::vector<StoredShape> shape;
    };
    FaceView view;  // without pixels
    CloudLayerParameters layer;
    std::vector<Band> bands;

    bool Matches(const FaceView& v, const CloudLayerParameters& l) const {
        const auto same = [](const double* a, const double* b, int n) { return std::equal(a, a + n, b); };
        return std::equal(view.toWorld, view.toWorld + 9, v.toWorld) &&
               std::equal(view.projection, view.projection + 4, v.projection) && view.size == v.size &&
               layer.type == l.type && layer.infinite == l.infinite && layer.fade == l.fade &&
               layer.altitude == l.altitude && layer.thickness == l.thickness &&
               same(layer.extent, l.extent, 2) && same(layer.position, l.position, 2) &&
               layer.threshold == l.threshold && layer.coverage == l.coverage && same(layer.seed, l.seed, 2);
    }
};

ProcessorSky::ProcessorSky() = default;
ProcessorSky::~ProcessorSky() = default;

const DisplayTable& ProcessorSky::Display(double exposure) {
    if (!display_ || display_->Exposure() != exposure)
        display_ = std::make_unique<DisplayTable>(exposure);
    return *display_;
}

void ProcessorSky::DrawCloudLayer(const FaceView& view, const CloudLight& light,
                                  const CloudLayerParameters& l) {
    const int size = view.size;
    if (size <= 0 || !view.bgra)
        return;
    const std::shared_ptr<const LayerFace> shape = Shape(view, l);
    const LayerFace& face = *shape;
    const DisplayTable& display = Display(light.exposure);

    const LayerConstants c(l);
    const Directions directions(view);
    double sun[3], sky[3], flat[3];
    const double grey = light.ambient[0] * 0.3 + light.ambient[1] * 0.5 + light.ambient[2] * 0.2;
    const double dark = std::clamp(l.thickness / 1000.0, 0.0, 0.6);
    for (int i = 0; i < 3; ++i) {
        sun[i] = light.direct[i] * l.sunlight;
        sky[i] = light.ambient[i] + (grey - light.ambient[i]) * 0.6;
        // Cirrus: one colour; stratus: this times its noise term.
        flat[i] = l.type == 1 ? sun[i] * 0.9 + light.ambient[i] * 1.2
                              : (sun[i] * 0.04 + sky[i] * 0.75) * (1.0 - 0.6 * dark);
    }
    const float toSunX = static_cast<float>(light.sunDir[0] / std::max(light.sunDir[1], 0.25));
    const float toSunY = static_cast<float>(light.sunDir[2] / std::max(light.sunDir[1], 0.25));
    const float shadowDepth = static_cast<float>(std::clamp(l.thickness / 1000.0, 0.35, 1.0));

    // Cirrus has one colour: its display value depends on the distance alone.
    constexpr int kNearbySteps = 1024;
    std::vector<float> cirrus;
    if (l.type == 1) {
        cirrus.resize((kNearbySteps + 2) * 3);
        for (int k = 0; k <= kNearbySteps + 1; ++k)
            for (int i = 0; i < 3; ++i) {
                const double nearby = std::min(1.0, double(k) / kNearbySteps);
                cirrus[k * 3 + i] = display(light.horizon[i] + (flat[i] - light.horizon[i]) * nearby);
            }
    }
    std::vector<std::vector<float>> shades(l.type == 1 || l.type == 2 ? 0 : face.bands.size());
    // The unnormalised view vector of pixel (x, y) is base + x stepX + y stepY.
    float base[3], stepX[3], stepY[3];
    {
        const float* m = view.toWorld;
        const float* p = view.projection;
        const float ax = 2.0f / size / p[0], ay = 2.0f / size / p[1];
        const float v0[3] = {(1.0f / size - 1.0f + p[2]) / p[0], (1.0f / size - 1.0f + p[3]) / p[1], -1.0f};
        for (int i = 0; i < 3; ++i) {
            base[i] = m[3 * i] * v0[0] + m[3 * i + 1] * v0[1] + m[3 * i + 2] * v0[2];
            stepX[i] = m[3 * i] * ax;
            stepY[i] = m[3 * i + 1] * ay;
        }
    }
    SkyParallelFor(static_cast<int>(face.bands.size()), [&](int b) {
        const LayerFace::Band& band = face.bands[b];
        if (!shades.empty()) {
            // The cumulus shading noise toward the sun, four pixels at a time.
            std::vector<float>& shade = shades[b];
            const size_t n = band.pixel.size();
            shade.resize(n + 3);
            for (size_t k = 0; k < n; k += 4) {
                float sx[4], sy[4];
                for (size_t j = 0; j < 4; ++j) {
                    const uint32_t pixel = band.pixel[std::min(k + j, n - 1)];
                    // The point on the layer again (kept, it would double the memory); the
                    // view vector need not be normalised for it.
                    const float px = static_cast<float>(pixel % static_cast<uint32_t>(size)),
                                py = static_cast<float>(pixel / static_cast<uint32_t>(size));
                    float v[3];
                    for (int i = 0; i < 3; ++i)
                        v[i] = base[i] + px * stepX[i] + py * stepY[i];
                    const float distance = c.altitude / v[1];
                    const float lx = v[0] * distance - c.positionX, ly = v[2] * distance - c.positionY;
                    sx[j] = (lx + toSunX * c.thickness * 0.6f) / c.scale + c.seedX;
                    sy[j] = (ly + toSunY * c.thickness * 0.6f) / c.scale + c.seedY;
                }
                Fbm4(sx, sy, 3, &shade[k]);
            }
        }
        if (l.type == 1) {
            for (size_t k = 0; k < band.pixel.size(); ++k) {
                const StoredShape& s = band.shape[k];
                const uint32_t pixel = band.pixel[k];
                const int x = static_cast<int>(pixel % static_cast<uint32_t>(size));
                const int y = static_cast<int>(pixel / static_cast<uint32_t>(size));
                uint8_t* out = view.bgra + (static_cast<size_t>(size - 1 - y) * size + x) * 4;
                const float t = s.nearby * (float(kNearbySteps) / 65535.0f);
                const int i0 = static_cast<int>(t);
                const float f = t - i0, a = s.alpha * (1.0f / 65535.0f);
                const float* c = &cirrus[i0 * 3];
                for (int i = 0; i < 3; ++i) {
                    uint8_t& dst = out[2 - i];
                    const float v = (c[i] + (c[i + 3] - c[i]) * f) * a + dst * (1.0f / 255.0f) * (1.0f - a);
                    dst = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
                }
            }
            return;
        }
        for (size_t k = 0; k < band.pixel.size(); ++k) {
            const StoredShape& s = band.shape[k];
            const uint32_t pixel = band.pixel[k];
            const int x = static_cast<int>(pixel % static_cast<uint32_t>(size));
            const int y = static_cast<int>(pixel / static_cast<uint32_t>(size));
            const float noise = s.noise * (1.0f / 65535.0f);
            double colour[3];
            if (l.type == 1) {
                std::copy(flat, flat + 3, colour);
            } else if (l.type == 2) {
                for (int i = 0; i < 3; ++i)
                    colour[i] = flat[i] * (0.7 + 0.6 * noise);
            } else {
                const float shade = shades[b][k];
                const double shadow = Smoothstepf(c.threshold, c.threshold + 0.2f, shade) * shadowDepth;
                const double core = Smoothstepf(c.threshold, c.threshold + 0.3f, noise);
                for (int i = 0; i < 3; ++i)
                    colour[i] = sun[i] * (1.0 - 0.75 * shadow) * 0.85 + sky[i] * (1.0 - 0.35 * core);
            }
            uint8_t* out = view.bgra + (static_cast<size_t>(size - 1 - y) * size + x) * 4;
            const float a = s.alpha * (1.0f / 65535.0f), nearby = s.nearby * (1.0f / 65535.0f);
            // Premultiplied over what is there: src + dst (1 - alpha).
#if defined(__SSE2__)
            // Lanes B, G, R and the opaque alpha, which stays 255.
            const __m128 horizon =
                _mm_setr_ps(static_cast<float>(light.horizon[2]), static_cast<float>(light.horizon[1]),
                            static_cast<float>(light.horizon[0]), 0.0f);
            const __m128 c = _mm_setr_ps(static_cast<float>(colour[2]), static_cast<float>(colour[1]),
                                         static_cast<float>(colour[0]), 0.0f);
            const __m128 mixed = _mm_add_ps(horizon, _mm_mul_ps(_mm_sub_ps(c, horizon), _mm_set1_ps(nearby)));
            const __m128 shown = _mm_or_ps(_mm_and_ps(display.Lookup4(mixed), kColourLanes), kAlphaOne);
            const __m128 dst =
                _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(
                               _mm_unpacklo_epi8(_mm_cvtsi32_si128(LoadPixel(out)), _mm_setzero_si128()),
                               _mm_setzero_si128())),
                           _mm_set1_ps(1.0f / 255.0f));
            const __m128 v =
                _mm_add_ps(_mm_mul_ps(shown, _mm_set1_ps(a)), _mm_mul_ps(dst, _mm_set1_ps(1.0f - a)));
            StoreUnit(v, out);
#else
            for (int i = 0; i < 3; ++i) {
                const double mixed = light.horizon[i] + (colour[i] - light.horizon[i]) * nearby;
                uint8_t& dst = out[2 - i];
                const float v = display(mixed) * a + dst * (1.0f / 255.0f) * (1.0f - a);
                dst = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            }
#endif
        }
    });
}

namespace {

// The shapes made in this process, for every sky model. Six faces of two layers, at the full and
// at the preview size; shapes that no drawing asked for over two rounds of that many belong to
// other weather or another north, and their memory goes. A drawing keeps the shape it reads
// alive while another thread's drawing replaces it here.
struct ShapeStore {
    static constexpr size_t kMaxFaces = 24;
    struct Entry {
        std::shared_ptr<const ProcessorSky::LayerFace> face;
        uint64_t lastUse;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    uint64_t uses = 0;

    // Never destroyed: a window's first sky may still be drawn on its own thread while the
    // process exits.
    static ShapeStore& Get() {
        static ShapeStore& store = *new ShapeStore;
        return store;
    }
};

}  // namespace

std::shared_ptr<const ProcessorSky::LayerFace> ProcessorSky::Shape(const FaceView& view,
                                                                   const CloudLayerParameters& l) {
    ShapeStore& store = ShapeStore::Get();
    {
        std::lock_guard lock(store.mutex);
        const uint64_t use = ++store.uses;
        std::erase_if(store.entries, [use](const ShapeStore::Entry& e) {
            return e.lastUse + 2 * ShapeStore::kMaxFaces < use;
        });
        for (ShapeStore::Entry& e : store.entries)
            if (e.face->Matches(view, l)) {
                e.lastUse = use;
                return e.face;
            }
    }
    // Worked out without the store's lock: a drawing that finds its shape made need not wait.
    auto face = std::make_unique<LayerFace>();
    face->view = view;
    face->view.bgra = nullptr;
    face->layer = l;
    const int size = view.size;
    face->bands.resize(static_cast<size_t>((size + kBand - 1) / kBand));
    const LayerConstants c(l);
    const Directions directions(view);
    SkyParallelFor(static_cast<int>(face->bands.size()), [&](int b) {
        LayerFace::Band& band = face->bands[b];
        const int yEnd = std::min(size, (b + 1) * kBand);
        // The noise of four candidates at a time.
        CloudCandidate batch[4];
        int count = 0;
        const auto flush = [&] {
            float x[4], y[4], n[4];
            for (int k = 0; k < 4; ++k)
                x[k] = batch[std::min(k, count - 1)].noiseX, y[k] = batch[std::min(k, count - 1)].noiseY;
            Fbm4(x, y, 5, n);
            for (int k = 0; k < count; ++k) {
                CloudShape shape;
                if (!ShapeOf(c, batch[k], n[k], shape))
                    continue;
                band.pixel.push_back(batch[k].pixel);
                band.shape.push_back(
                    {Fraction16(shape.alpha), Fraction16(shape.nearby), Fraction16(shape.noise)});
            }
            count = 0;
        };
        for (int y = b * kBand; y < yEnd; ++y)
            for (int x = 0; x < size; ++x)
                if (CandidateAt(directions, c, x, y, batch[count])) {
                    batch[count++].pixel = static_cast<uint32_t>(y) * static_cast<uint32_t>(size) + x;
                    if (count == 4)
                        flush();
                }
        if (count > 0)
            flush();
        band.pixel.shrink_to_fit();
        band.shape.shrink_to_fit();
    });
    std::shared_ptr<const LayerFace> made = std::move(face);
    std::lock_guard lock(store.mutex);
    if (store.entries.size() >= ShapeStore::kMaxFaces)
        store.entries.erase(std::min_element(
            store.entries.begin(), store.entries.end(),
            [](const ShapeStore::Entry& a, const ShapeStore::Entry& b) { return a.lastUse < b.lastUse; }));
    store.entries.push_back({made, store.uses});
    return made;
}

}  // namespace sky
