/*
 * Generates a repeatable textured test scene on disk for the benches: image textures, a material
 * library that uses them, and an OBJ atrium whose triangle count is tuned to a target.
 * WriteTexturedModel runs the steps in order. PlanTextures turns the options into one recipe per
 * texture, and worker threads draw and save them through FreeImage. The materials are then
 * written, each group taking its share of the count and textures in turn. Finally AtriumBuilder
 * lays out parametric patches, ScaleFor picks a tessellation scale and WriteObj writes the mesh.
 * All randomness comes from seeded generators and the integer hash, so equal options give equal
 * files; a failing step fills the result's error and returns early.
 */
#include "TexturedModel.h"

#include <FreeImage.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace bench {

namespace {

constexpr float kPi = 3.14159265358979f;

struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero-length vector yields straight up rather than a division by zero.
V3 Normalized(V3 a) {
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? a * (1.0f / l) : V3{0, 1, 0};
}

// A fixed generator, the same on every platform (the standard distributions are not).
struct Random {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Takes the top 24 bits over 2^24, so every result is exact in a float and the largest is
    // (2^24 - 1) / 2^24, below 1.
    float Uniform() { return float(Next() >> 8) / float(1u << 24); }  // [0, 1)
};

// Mixes the bits so that consecutive inputs, such as neighbouring pixel indices, give unrelated
// outputs; used for the per-pixel grain and the texture seeds.
uint32_t Hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// ---- Textures ----

enum class TextureKind {
    Jpeg,
    Png,
    AlphaPng
};

struct TextureRecipe {
    std::string file;  // relative to the model's folder
    TextureKind kind;
    int width, height;
    int pattern;  // 0 bricks, 1 tiles, 2 weave, 3 veined stone; leaves for alpha
    uint32_t seed;
    float base[3];
};

// Smooth noise over a coarse lattice, for the large-scale variation of a photograph.
class ValueNoise {
public:
    // Fills a cells x cells lattice, row by row, from a generator seeded with the seed's lowest
    // bit set.
    ValueNoise(uint32_t seed, int cells) : cells_(cells), values_(size_t(cells * cells)) {
        Random r{seed | 1u};
        for (float& v : values_)
            v = r.Uniform();
    }
    // Smoothstep interpolation between lattice values. For 8 cells and u = 0.3: x = 2.4, x0 = 2,
    // x1 = 3, fx = 0.4, sx = 0.16 x 2.2 = 0.352, so the value lies 35.2% of the way from column 2
    // to 3. At x0 = 7 the neighbour wraps to 0, so the noise tiles.
    float At(float u, float v) const {  // u, v in [0, 1)
        const float x = u * float(cells_), y = v * float(cells_);
        const int x0 = int(x) % cells_, y0 = int(y) % cells_;
        const int x1 = (x0 + 1) % cells_, y1 = (y0 + 1) % cells_;
        const float fx = x - std::floor(x), fy = y - std::floor(y);
        const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const float a = Value(x0, y0) + sx * (Value(x1, y0) - Value(x0, y0));
        const float b = Value(x0, y1) + sx * (Value(x1, y1) - Value(x0, y1));
        return a + sy * (b - a);
    }

private:
    float Value(int x, int y) const { return values_[size_t(y * cells_ + x)]; }
    int cells_;
    std::vector<float> values_;
};

// An ellipse in texture space: its centre, its direction as cosine and sine, and its two
// half-axes.
struct Leaf {
    float cx, cy, cos, sin, length, width;
};

// Brightness of an opaque pattern at (u, v) in [0, 1): mortar and joints darker than the faces.
float PatternShade(int pattern, float u, float v, const ValueNoise& noise) {
    switch (pattern) {
        // For v = 0.1, row = 1.6 and int(row) is odd, so that course shifts by half a brick.
        // Mortar bands take 8% of a course's height and 4% of a brick's width.
        case 0: {  // bricks, 8 x 16 courses, every other course offset by half a brick
            const float row = v * 16.0f;
            const float col = u * 8.0f + (int(row) % 2 ? 0.5f : 0.0f);
            const float fr = row - std::floor(row), fc = col - std::floor(col);
            return (fr < 0.08f || fc < 0.04f) ? 0.55f
                                              : 0.85f + 0.15f * noise.At(std::fmod(col, 8.0f) / 8.0f, v);
        }
        case 1: {  // square tiles, 6 x 6, alternating shades
            const float x = u * 6.0f, y = v * 6.0f;
            const float fx = x - std::floor(x), fy = y - std::floor(y);
            if (fx < 0.03f || fy < 0.03f)
                return 0.5f;
            return (int(x) + int(y)) % 2 ? 0.95f : 0.75f;
        }
        // Over cells shade across x and under cells across y; the sine makes each thread 1.0 at
        // its middle and 0.7 at its edges.
        case 2: {  // a weave: threads over and under
            const float x = u * 96.0f, y = v * 96.0f;
            const bool over = (int(x) + int(y)) % 2 == 0;
            const float f = over ? x - std::floor(x) : y - std::floor(y);
            return 0.7f + 0.3f * std::sin(kPi * f);
        }
        // Six sine bands per unit along u + 0.7v, bent by the noise.
        default: {  // veined stone
            const float n = noise.At(u, v);
            return 0.75f + 0.25f * std::sin(12.0f * kPi * (u + 0.7f * v + 0.6f * n));
        }
    }
}

// Fills and writes one texture; false when it cannot be written.
bool WriteTexture(const TextureRecipe& recipe, const std::string& path, long* bytes) {
    const bool alpha = recipe.kind == TextureKind::AlphaPng;
    // 32 bits per pixel for alpha textures, 24 otherwise; null on allocation failure.
    FIBITMAP* bitmap = FreeImage_Allocate(recipe.width, recipe.height, alpha ? 32 : 24);
    if (!bitmap)
        return false;
    // The coarse 8-cell noise varies brightness over the whole image, and the fine 64-cell noise
    // feeds the patterns.
    const ValueNoise coarse(recipe.seed, 8), fine(recipe.seed * 7u + 1u, 64);
    std::vector<Leaf> leaves;
    if (alpha) {
        Random r{recipe.seed | 1u};
        for (int k = 0; k < 14; ++k) {
            const float angle = 2 * kPi * r.Uniform();
            // Centres in [0.15, 0.85), half-lengths 0.12 to 0.22 and half-widths 0.04 to 0.07 in
            // texture units, all taken from the recipe's seed.
            leaves.push_back({0.15f + 0.7f * r.Uniform(), 0.15f + 0.7f * r.Uniform(), std::cos(angle),
                              std::sin(angle), 0.12f + 0.1f * r.Uniform(), 0.04f + 0.03f * r.Uniform()});
        }
    }
    const int channels = alpha ? 4 : 3;
    // 4 bits of grain a channel for JPEG, 2 for PNG: PNG files of 1 to 2.5 MB, as photographs'.
    const uint32_t grainMask = recipe.kind == TextureKind::Jpeg ? 0x0f0f0fu : 0x030303u;
    const int grainHalf = recipe.kind == TextureKind::Jpeg ? 8 : 2;
    for (int y = 0; y < recipe.height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        const float v = (float(y) + 0.5f) / float(recipe.height);
        for (int x = 0; x < recipe.width; ++x) {
            const float u = (float(x) + 0.5f) / float(recipe.width);
            float shade = 0.0f;
            bool opaque = true;
            if (alpha) {
                opaque = false;
                for (const Leaf& l : leaves) {
                    const float dx = u - l.cx, dy = v - l.cy;
                    const float along = dx * l.cos + dy * l.sin, across = -dx * l.sin + dy * l.cos;
                    // e below 1 means inside the ellipse. A leaf is 1.0 at its centre and 0.6 at
                    // its rim, and overlapping leaves keep the brighter value.
                    const float e =
                        along * along / (l.length * l.length) + across * across / (l.width * l.width);
                    if (e < 1.0f) {
                        opaque = true;
                        shade = std::max(shade, 0.6f + 0.4f * (1.0f - e));
                    }
                }
                if (!opaque)
                    shade = 0.3f;
            } else {
                shade = PatternShade(recipe.pattern, u, v, fine);
            }
            // Scales the shade by 0.75 to 1.25.
            shade *= 0.75f + 0.5f * coarse.At(u, v);
            // A photograph's grain, which sets the files' sizes; none where a mask is clear, as a
            // painted mask has none.
            const uint32_t h = Hash(uint32_t(y * recipe.width + x) ^ recipe.seed) & grainMask;
            BYTE* p = line + x * channels;
            const float rgb[3] = {recipe.base[0], recipe.base[1], recipe.base[2]};
            BYTE out[3];
            for (int c = 0; c < 3; ++c) {
                // Channel c takes byte c of the hash. For JPEG the mask leaves 0..15 per byte,
                // which minus 8 gives -8..7; for PNG it leaves 0..3, which minus 2 gives -2..1.
                const float grain = opaque ? float(int((h >> (8 * c)) & 255u) - grainHalf) : 0.0f;
                // For example, base 0.6 and shade 1.1 give 168.3, so a JPEG pixel lands between
                // 160.3 and 175.3 before conversion to a byte.
                out[c] = BYTE(std::clamp(255.0f * rgb[c] * shade + grain, 0.0f, 255.0f));
            }
            // FreeImage's FI_RGBA_* indices give each channel's byte position for this platform's
            // layout.
            p[FI_RGBA_RED] = out[0];
            p[FI_RGBA_GREEN] = out[1];
            p[FI_RGBA_BLUE] = out[2];
            if (alpha)
                p[FI_RGBA_ALPHA] = opaque ? 255 : 0;
        }
    }
    // JPEG at quality 90; PNG with the library's default settings.
    const bool saved = recipe.kind == TextureKind::Jpeg
                           ? FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), 90)
                           : FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_DEFAULT);
    FreeImage_Unload(bitmap);
    // The size is read with an error code, so a failed read returns false instead of throwing.
    std::error_code ec;
    *bytes = saved ? long(std::filesystem::file_size(path, ec)) : 0;
    return saved && !ec;
}

// With textures = 4, alphaCount = max(1, lround(0.8)) = 1 and pngCount = max(1, lround(0.64)) = 1,
// so texture 0 is an alpha PNG, texture 1 an opaque PNG, and textures 2 and 3 are JPEG. Any
// request below three still gives three.
std::vector<TextureRecipe> PlanTextures(const TexturedModelOptions& o) {
    const int count = std::max(3, o.textures);
    const int alphaCount = std::max(1, int(std::lround(count * 0.2)));
    const int pngCount = std::max(1, int(std::lround(count * 0.16)));
    // Sizes cycle every six textures.
    static const int sizes[6][2] = {{1024, 1024}, {2048, 1024}, {1024, 2048},
                                    {1024, 1024}, {2048, 1024}, {1536, 1024}};
    std::vector<TextureRecipe> recipes;
    // Base colours come from this generator in texture order, apart from the per-texture seeds.
    Random r{o.seed ^ 0x9e3779b9u};
    char name[64];
    for (int t = 0; t < count; ++t) {
        TextureRecipe s{};
        s.kind = t < alphaCount              ? TextureKind::AlphaPng
                 : t < alphaCount + pngCount ? TextureKind::Png
                                             : TextureKind::Jpeg;
        const int divisor = std::max(1, o.textureDivisor);
        // The Smoke divisor of 16 turns 1024 into 64 and 2048 into 128; any divisor of 256 or more
        // reaches the floor of 8 pixels.
        s.width = std::max(8, sizes[t % 6][0] / divisor);
        s.height = std::max(8, sizes[t % 6][1] / divisor);
        // Alpha textures ignore the pattern; WriteTexture draws leaves for them instead.
        s.pattern = t % 4;
        s.seed = Hash(o.seed + uint32_t(t) * 977u);
        // Leaf colours keep green between 0.55 and 0.85, above red (0.25 to 0.45) and blue (0.2 to
        // 0.35).
        if (s.kind == TextureKind::AlphaPng) {
            s.base[0] = 0.25f + 0.2f * r.Uniform();
            s.base[1] = 0.55f + 0.3f * r.Uniform();
            s.base[2] = 0.2f + 0.15f * r.Uniform();
        } else {
            for (float& c : s.base)
                c = 0.45f + 0.5f * r.Uniform();
        }
        static const char* patterns[4] = {"bricks", "tiles", "weave", "stone"};
        // For example, texture 0 of the four above becomes textures/leaf00_mask.png and texture 1
        // becomes textures/surface01_tiles.png.
        std::snprintf(name, sizeof name, "textures/%s%02d_%s.%s",
                      s.kind == TextureKind::AlphaPng ? "leaf" : "surface", t,
                      s.kind == TextureKind::AlphaPng ? "mask" : patterns[s.pattern],
                      s.kind == TextureKind::Jpeg ? "jpg" : "png");
        s.file = name;
        recipes.push_back(s);
    }
    return recipes;
}

// ---- Geometry ----

// A parametric patch: position and normal at (u, v) in [0, 1]^2, tessellated nu x nv at base
// resolution and scaled with the whole model; its texture runs over repeatU x repeatV whole copies.
struct Patch {
    std::function<void(float u, float v, V3& p, V3& n)> at;
    // The base grid per direction, scaled by the model's scale but never below minU x minV.
    int baseU, baseV, minU, minV;
    float repeatU, repeatV;
};

// One OBJ object; material indexes the model's whole material list.
struct Object {
    std::string name;
    int material;
    std::vector<Patch> patches;
};

// The groups of surfaces, each with its share of the materials; leaves use the alpha textures.
enum Group {
    Floor,
    Gallery,
    Walls,
    Outside,
    Columns,
    Arches,
    Drapes,
    Leaves,
    Pots,
    Balls,
    Parapet,
    GroupCount
};
// Percentages of the requested material count; they sum to 100.
constexpr int kGroupShare[GroupCount] = {6, 6, 24, 4, 14, 14, 12, 6, 6, 6, 2};
constexpr const char* kGroupName[GroupCount] = {"floor", "gallery", "wall", "outside", "column", "arch",
                                                "drape", "leaves",  "pot",  "ball",    "parapet"};

// The normal is a x b, so the argument order sets the facing. The courtyard floor's a = (0, 0, 6)
// and b = (7.5, 0, 0) give (0, 45, 0), pointing up, and its eight patches cover x -15..15 and z
// -6..6.
Patch Rect(V3 origin, V3 a, V3 b, int baseU, int baseV, float repeatU, float repeatV) {
    const V3 n = Normalized(Cross(a, b));
    return {[=](float u, float v, V3& p, V3& nn) {
                p = origin + a * u + b * v;
                nn = n;
            },
            baseU,
            baseV,
            1,
            1,
            repeatU,
            repeatV};
}

class AtriumBuilder {
public:
    AtriumBuilder(const TexturedModelOptions& o, const std::vector<int>& groupMaterials)
        : options_(o), groupMaterials_(groupMaterials), next_(GroupCount, 0) {
        // Prefix sums: each group's first material index. With the smoke counts, floor 1, gallery
        // 1 and walls 3 give bases 0, 1 and 2, and the next group starts at 5.
        for (int g = 0, base = 0; g < GroupCount; ++g) {
            groupBase_.push_back(base);
            base += groupMaterials[size_t(g)];
        }
    }

    std::vector<Object> Build() {
        const int bays = std::max(1, options_.bays);
        // Short sides get about 12/30 of the long sides' bays: 2 bays give lround(0.8) = 1.
        const int shortBays = std::max(1, int(std::lround(bays * 12.0 / 30.0)));
        Random r{options_.seed};

        // Courtyard floor, 4 x 2 patches.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 2; ++j)
                Add(Floor, {Rect({-kArcadeX + float(i) * 7.5f, 0, -kArcadeZ + float(j) * 6.0f}, {0, 0, 6.0f},
                                 {7.5f, 0, 0}, 24, 24, 3, 3)});

        // Gallery slabs: the ground's floor, then each storey's ceiling and the floor above it.
        for (int k = 0; k <= kStoreys; ++k) {
            // k runs from 0 to kStoreys, giving four slab levels: the ground and the top of each
            // storey.
            const float y = float(k) * kStorey;
            // Two full-length strips along z = 6..9 and z = -9..-6, and two end strips between
            // them at x 15..18 and x -18..-15, together form the gallery ring without overlap;
            // each strip's a x b points up.
            const V3 strips[4][3] = {{{-kHallX, y, kArcadeZ}, {0, 0, kGallery}, {2 * kHallX, 0, 0}},
                                     {{-kHallX, y, -kHallZ}, {0, 0, kGallery}, {2 * kHallX, 0, 0}},
                                     {{kArcadeX, y, -kArcadeZ}, {0, 0, 2 * kArcadeZ}, {kGallery, 0, 0}},
                                     {{-kHallX, y, -kArcadeZ}, {0, 0, 2 * kArcadeZ}, {kGallery, 0, 0}}};
            for (const auto& s : strips) {
                std::vector<Patch> patches{Rect(s[0], s[1], s[2], 4, 32, 1, 8)};
                if (k > 0)  // the ceiling below, facing down
                    patches.push_back(Rect(s[0] - V3{0, kSlab, 0}, s[2], s[1], 32, 4, 8, 1));
                Add(Gallery, patches);
            }
        }

        // Outer walls: inside, one panel per bay and storey; outside, one per side and storey.
        const V3 corners[5] = {{-kHallX, 0, -kHallZ},
                               {kHallX, 0, -kHallZ},
                               {kHallX, 0, kHallZ},
                               {-kHallX, 0, kHallZ},
                               {-kHallX, 0, -kHallZ}};
        for (int k = 0; k < kStoreys; ++k)
            for (int side = 0; side < 4; ++side) {
                const V3 a = corners[side], b = corners[side + 1];
                // Sides 0 and 2 run along x (36 m) and get bays panels; sides 1 and 3 run along z
                // (18 m) and get shortBays.
                const int panels = side % 2 == 0 ? bays : shortBays;
                const V3 step = (b - a) * (1.0f / float(panels)), up{0, kStorey, 0};
                const V3 base = a + V3{0, float(k) * kStorey, 0};
                for (int i = 0; i < panels; ++i)
                    Add(Walls, {Rect(base + step * float(i), step, up, 12, 12, 2, 2)});
                // For side 0, up = (0, 4, 0) and b - a = (36, 0, 0) give (0, 0, -144), pointing to
                // -z, away from the hall. The outside panel is set 0.3 m out along it and faces
                // that way.
                const V3 out = Normalized(Cross(up, b - a)) * 0.3f;
                Add(Outside, {Rect(base + out, up, b - a, 8, 16, 1, 4)});
            }

        // The arcade: its columns on every storey, arches between them, balls above on the parapet.
        std::vector<std::vector<V3>> sides;  // each side's column positions, corner to corner
        const V3 ac[5] = {{-kArcadeX, 0, -kArcadeZ},
                          {kArcadeX, 0, -kArcadeZ},
                          {kArcadeX, 0, kArcadeZ},
                          {-kArcadeX, 0, kArcadeZ},
                          {-kArcadeX, 0, -kArcadeZ}};
        for (int side = 0; side < 4; ++side) {
            const int n = side % 2 == 0 ? bays : shortBays;
            std::vector<V3> points;
            // n bays give n + 1 points per side, from corner to corner.
            for (int i = 0; i <= n; ++i)
                points.push_back(ac[side] + (ac[side + 1] - ac[side]) * (float(i) / float(n)));
            sides.push_back(points);
        }
        for (int k = 0; k < kStoreys; ++k) {
            const float y0 = float(k) * kStorey;
            for (int side = 0; side < 4; ++side) {
                const std::vector<V3>& points = sides[size_t(side)];
                for (size_t i = 0; i + 1 < points.size();
                     ++i)  // each corner once: a side's last is the next's first
                    Add(Columns, {Cylinder(points[i] + V3{0, y0, 0}, kColumn, kStorey - kSlab)});
                // One arch between each pair of neighbouring columns, so n arches per side and
                // storey.
                for (size_t i = 0; i + 1 < points.size(); ++i)
                    Add(Arches, Arch(points[i] + V3{0, y0, 0}, points[i + 1] + V3{0, y0, 0}));
            }
        }
        const float top = float(kStoreys) * kStorey;
        for (int side = 0; side < 4; ++side) {
            const V3 a = ac[side] + V3{0, top, 0}, b = ac[side + 1] + V3{0, top, 0};
            // The parapet rises 1 m from the arcade's top at 12 m. For side 0, (b - a) x up = (0,
            // 0, 30) faces the courtyard.
            Add(Parapet, {Rect(a, b - a, {0, 1.0f, 0}, 32, 4, 8, 1)});
            // One ball per column position, skipping each side's last point as the columns do, so
            // no corner gets two.
            for (size_t i = 0; i + 1 < sides[size_t(side)].size(); ++i)
                Add(Balls, {Sphere(sides[size_t(side)][i] + V3{0, top + 1.3f, 0}, 0.3f)});
        }

        // Drapes in the first floor's arches of both long sides.
        for (int side : {0, 2}) {
            const std::vector<V3>& points = sides[size_t(side)];
            const float inward = side == 0 ? 1.0f : -1.0f;
            for (size_t i = 0; i + 1 < points.size(); ++i)
                Add(Drapes, {Drape(points[i], points[i + 1], inward, r.Uniform())});
        }

        // Potted plants in two rows down the courtyard.
        for (int row = 0; row < 2; ++row)
            for (int i = 0; i < bays; ++i) {
                // With 2 bays the pots stand at x = -7.5 and 7.5, in rows at z = -3.5 and 3.5.
                const V3 centre{-kArcadeX + (float(i) + 0.5f) * 2 * kArcadeX / float(bays), 0,
                                row == 0 ? -3.5f : 3.5f};
                Add(Pots, {Pot(centre)});
                std::vector<Patch> leaves;
                // Sixteen leaf cards per pot at evenly spread headings, each jittered within its
                // sixteenth, with lengths from 0.6 to 1.2.
                for (int l = 0; l < 16; ++l)
                    leaves.push_back(LeafCard(centre + V3{0, 0.6f, 0},
                                              2 * kPi * (float(l) + r.Uniform()) / 16.0f,
                                              0.6f + 0.6f * r.Uniform()));
                Add(Leaves, leaves);
            }
        return std::move(objects_);
    }

private:
    static constexpr float kHallX = 18, kHallZ = 9, kGallery = 3, kStorey = 4, kSlab = 0.3f, kColumn = 0.35f;
    static constexpr float kArcadeX = kHallX - kGallery, kArcadeZ = kHallZ - kGallery;
    static constexpr int kStoreys = 3;

    // Materials rotate within the group: with the smoke counts, walls use 2, 3, 4, 2, 3, … The
    // object's name takes the running object count, so names are unique across groups.
    void Add(Group g, std::vector<Patch> patches) {
        const int material = groupBase_[size_t(g)] + next_[size_t(g)]++ % groupMaterials_[size_t(g)];
        objects_.push_back({std::string(kGroupName[g]) + "_" + std::to_string(objects_.size()), material,
                            std::move(patches)});
    }

    // An open tube with no caps; its normal is the radial direction.
    static Patch Cylinder(V3 base, float radius, float height) {
        return {[=](float u, float v, V3& p, V3& n) {
                    const float a = 2 * kPi * u;
                    n = {std::cos(a), 0, std::sin(a)};
                    p = base + n * radius + V3{0, v * height, 0};
                },
                24,
                8,
                3,
                1,
                2,
                2};
    }

    // An arch springing from two columns: its underside and its two faces.
    static std::vector<Patch> Arch(V3 a, V3 b) {
        // Only the horizontal distance counts; a and b share a height.
        const float span = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.z - a.z) * (b.z - a.z));
        const V3 along = (b - a) * (1.0f / span), up{0, 1, 0}, across = Cross(along, up);
        // For a span of 3 m, the radius is 1.15 and the centre sits 4 - 0.3 - 1.15 - 0.2 = 2.35 m
        // above the storey's floor, so the crown reaches 3.5 m, 0.2 m below the slab's underside.
        const float radius = span / 2 - kColumn, depth = 0.7f;
        const V3 centre = (a + b) * 0.5f + V3{0, kStorey - kSlab - radius - 0.2f, 0};
        std::vector<Patch> patches;
        patches.push_back({[=](float u, float v, V3& p, V3& n) {
                               // u = 0 lies at a, u = 0.5 at the crown and u = 1 at b.
                               const V3 radial = along * -std::cos(kPi * u) + up * std::sin(kPi * u);
                               p = centre + radial * radius + across * (depth * (v - 0.5f));
                               // The underside's normal points back toward the centre.
                               n = radial * -1.0f;
                           },
                           24, 4, 4, 1, 2, 1});
        // Two faces at plus and minus half the depth, each a band 0.35 m wide outward from the
        // underside, with normals pointing away from the arch's middle.
        for (const float side : {-1.0f, 1.0f})
            patches.push_back({[=](float u, float v, V3& p, V3& n) {
                                   const V3 radial = along * -std::cos(kPi * u) + up * std::sin(kPi * u);
                                   p = centre + radial * (radius + 0.35f * v) + across * (side * depth / 2);
                                   n = across * side;
                               },
                               24, 2, 4, 1, 2, 1});
        return patches;
    }

    // v = 0 is the top pole and v = 1 the bottom.
    static Patch Sphere(V3 centre, float radius) {
        return {[=](float u, float v, V3& p, V3& n) {
                    const float phi = 2 * kPi * u, theta = kPi * v;
                    n = {std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
                    p = centre + n * radius;
                },
                16,
                12,
                3,
                2,
                2,
                1};
    }

    // A cloth hanging in the first floor's arch from a to b, waving across the arcade.
    static Patch Drape(V3 a, V3 b, float inward, float phase) {
        const V3 along = b - a;
        // The top at 2 x 4 - 0.3 - 0.6 = 7.1 m lies in the second storey, and a 2.6 m drop ends
        // the cloth at 4.5 m.
        const float topY = 2 * kStorey - kSlab - 0.6f, drop = 2.6f, amplitude = 0.15f, waves = 3;
        const float span = std::sqrt(along.x * along.x + along.z * along.z);
        // Starts 1.5 x 0.35 = 0.525 m from a, and the width loses 1.05 m in all, leaving the same
        // gap at b.
        const V3 start = a + along * (1.5f * kColumn / span);  // clear of the columns
        const V3 width = along * (1.0f - 3.0f * kColumn / span);
        return {[=](float u, float v, V3& p, V3& n) {
                    const float s = 2 * kPi * (waves * u + phase);
                    // The offset is in z only, which crosses the arcade on the two long sides. It
                    // sits 0.4 m inward, and the wave grows from 30% at the top to full amplitude
                    // at the bottom.
                    const float offset = inward * (0.4f + amplitude * std::sin(s) * (0.3f + 0.7f * v));
                    p = start + width * u + V3{0, topY - drop * v, offset};
                    const float slope =
                        inward * amplitude * 2 * kPi * waves * std::cos(s) * (0.3f + 0.7f * v);
                    n = Normalized({slope, 0, -width.x});
                },
                32,
                32,
                4,
                2,
                1,
                1};
    }

    // A tapered pot, 0.35 m in radius at the base and 0.5 m at its 0.6 m rim, where the leaves
    // start; its normal tilts slightly down.
    static Patch Pot(V3 centre) {
        return {[=](float u, float v, V3& p, V3& n) {
                    const float a = 2 * kPi * u, radius = 0.35f + 0.15f * v;
                    const V3 radial{std::cos(a), 0, std::sin(a)};
                    p = centre + radial * radius + V3{0, 0.6f * v, 0};
                    n = Normalized(radial + V3{0, -0.25f, 0});
                },
                16,
                8,
                3,
                1,
                2,
                1};
    }

    // A flat card 0.5 m wide, rising along a direction tilted up from its heading.
    static Patch LeafCard(V3 base, float heading, float length) {
        const V3 out{std::cos(heading), 0, std::sin(heading)};
        const V3 dir = Normalized(out + V3{0, 1.2f, 0}), side = Normalized(Cross(dir, out));
        const V3 n = Normalized(Cross(side, dir));
        return {[=](float u, float v, V3& p, V3& nn) {
                    p = base + side * (0.5f * (u - 0.5f)) + dir * (length * v);
                    nn = n;
                },
                2,
                2,
                1,
                1,
                1,
                1};
    }

    const TexturedModelOptions& options_;
    std::vector<int> groupMaterials_, groupBase_, next_;
    std::vector<Object> objects_;
};

// For example, base 24, minimum 3 and scale 0.1 give lround(2.4) = 2, raised to 3; scale 2 gives
// 48.
int Tessellation(int base, int minimum, double scale) {
    return std::max(minimum, int(std::lround(base * scale)));
}

// Two triangles per grid cell, the same count that WriteObj writes at the same scale.
long TriangleCount(const std::vector<Object>& objects, double scale) {
    long n = 0;
    for (const Object& o : objects)
        for (const Patch& p : o.patches)
            n += 2L * Tessellation(p.baseU, p.minU, scale) * Tessellation(p.baseV, p.minV, scale);
    return n;
}

// The tessellation scale whose triangle count comes nearest the target.
double ScaleFor(const std::vector<Object>& objects, long target) {
    // Bisects geometrically between 0.01 and 50: each step tries the geometric mean, starting with
    // sqrt(0.5) ≈ 0.707. It raises lo when the count falls short and lowers hi otherwise. Rounding
    // and the per-patch minimums make the count rise in steps, so the scale with the smallest miss
    // over the 60 steps is returned.
    double lo = 0.01, hi = 50.0, best = 1.0;
    long bestError = -1;
    for (int i = 0; i < 60; ++i) {
        const double mid = std::sqrt(lo * hi);
        const long n = TriangleCount(objects, mid);
        const long error = std::labs(n - target);
        if (bestError < 0 || error < bestError) {
            best = mid;
            bestError = error;
        }
        (n < target ? lo : hi) = mid;
    }
    return best;
}

// Writes the patches as grids of vertices and two triangles per cell. It adds to out's triangle
// count and sets its vertex count.
bool WriteObj(const std::string& path, const std::string& mtlName, const std::vector<Object>& objects,
              double scale, const std::vector<std::string>& materialNames, TexturedModel* out) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    // The stream's 1 MiB buffer lives in this vector, which is destroyed only after the fclose
    // below has flushed and closed the file.
    std::vector<char> buffer(1 << 20);
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    std::fprintf(f, "# generated textured atrium for the benches\nmtllib %s\n", mtlName.c_str());
    long next = 1;
    for (const Object& o : objects) {
        std::fprintf(f, "o %s\nusemtl %s\n", o.name.c_str(), materialNames[size_t(o.material)].c_str());
        for (const Patch& patch : o.patches) {
            const int nu = Tessellation(patch.baseU, patch.minU, scale);
            const int nv = Tessellation(patch.baseV, patch.minV, scale);
            // Each grid point writes v, vt and vn together, so one index names all three in the
            // faces. Texture coordinates run up to repeatU x repeatV copies.
            for (int j = 0; j <= nv; ++j)
                for (int i = 0; i <= nu; ++i) {
                    const float u = float(i) / float(nu), v = float(j) / float(nv);
                    V3 p, n;
                    patch.at(u, v, p, n);
                    std::fprintf(f, "v %.5f %.5f %.5f\nvt %.5f %.5f\nvn %.4f %.4f %.4f\n", p.x, p.y, p.z,
                                 u * patch.repeatU, v * patch.repeatV, n.x, n.y, n.z);
                }
            for (int j = 0; j < nv; ++j)
                for (int i = 0; i < nu; ++i) {
                    // With nu = 2 and next = 1, the rows are 1 2 3 and 4 5 6. Cell (0, 0) gives a
                    // = 1, b = 2, c = 5 and d = 4, and the triangles (1, 2, 5) and (1, 5, 4).
                    const long a = next + j * (nu + 1) + i, b = a + 1, c = a + nu + 2, d = a + nu + 1;
                    std::fprintf(f, "f %ld/%ld/%ld %ld/%ld/%ld %ld/%ld/%ld\n", a, a, a, b, b, b, c, c, c);
                    std::fprintf(f, "f %ld/%ld/%ld %ld/%ld/%ld %ld/%ld/%ld\n", a, a, a, c, c, c, d, d, d);
                    out->triangles += 2;
                }
            // OBJ indices are 1-based and count across the whole file, so each patch's vertices
            // follow the (nu + 1) x (nv + 1) of every earlier patch.
            next += long(nu + 1) * (nv + 1);
        }
    }
    // next has passed the last vertex, so next - 1 is the vertex count.
    out->vertices = next - 1;
    // A stream's error flag stays set, so one check before closing catches any failed write;
    // fclose's own flush is checked as well.
    const bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

}  // namespace

// Small options for smoke runs: 3000 triangles, 12 materials, four textures at one sixteenth of
// the size, and two bays.
TexturedModelOptions TexturedModelOptions::Smoke() {
    TexturedModelOptions o;
    o.triangles = 3000;
    o.materials = 12;
    o.textures = 4;
    o.textureDivisor = 16;
    o.bays = 2;
    return o;
}

// Only LR_BENCH_SMOKE set to exactly 1 selects Smoke(); any other value gives the defaults.
TexturedModelOptions TexturedModelOptions::ForBench() {
    const char* smoke = std::getenv("LR_BENCH_SMOKE");
    return smoke && std::strcmp(smoke, "1") == 0 ? Smoke() : TexturedModelOptions();
}

TexturedModel WriteTexturedModel(const std::string& folder, const TexturedModelOptions& options) {
    namespace fs = std::filesystem;
    TexturedModel out;
    std::error_code ec;
    // Made absolute, so every path in the result is absolute. create_directories also succeeds
    // when the folder already exists.
    const fs::path root = fs::absolute(folder, ec);
    fs::create_directories(root / "textures", ec);
    if (ec) {
        out.error = "cannot make " + (root / "textures").string() + ": " + ec.message();
        return out;
    }

    // Textures, written on every core: the PNG files' compression takes most of the time.
    const std::vector<TextureRecipe> recipes = PlanTextures(options);
    std::vector<long> bytes(recipes.size(), 0);
    // Bytes rather than vector<bool>: each entry is its own object, so threads storing different
    // indices share no memory.
    std::vector<char> written(recipes.size(), 0);
    std::atomic<size_t> nextTexture{0};
    std::vector<std::thread> writers;
    // hardware_concurrency() may report 0, which the clamp turns into one thread; there are never
    // more threads than textures.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, unsigned(recipes.size()));
    for (unsigned t = 0; t < threads; ++t)
        writers.emplace_back([&] {
            // Each fetch-and-add hands one index to exactly one thread; a thread stops at the
            // first index past the end.
            for (size_t i; (i = nextTexture++) < recipes.size();)
                written[i] = WriteTexture(recipes[i], (root / recipes[i].file).string(), &bytes[i]);
        });
    for (std::thread& w : writers)
        w.join();
    // Results are gathered in recipe order; the first failed texture sets the error and ends the
    // call.
    for (size_t i = 0; i < recipes.size(); ++i) {
        if (!written[i]) {
            out.error = "cannot write " + (root / recipes[i].file).string();
            return out;
        }
        out.textures.push_back((root / recipes[i].file).string());
        out.textureBytes += bytes[i];
        out.textureMegapixels += double(recipes[i].width) * recipes[i].height / 1e6;
        (recipes[i].kind == TextureKind::Jpeg  ? out.jpegTextures
         : recipes[i].kind == TextureKind::Png ? out.pngTextures
                                               : out.alphaPngTextures)++;
    }

    // Materials: each group's share of the requested count (at least one), each with a texture of
    // its kind, taken in turn so that every texture is shared; the balls' last two are plain colour.
    std::vector<int> groupMaterials(GroupCount);
    // Each group gets at least one material, so the count can exceed the request. A request of 12
    // gives 15: walls 3, columns 2, arches 2 and one for each of the other eight groups.
    for (int g = 0; g < GroupCount; ++g)
        groupMaterials[size_t(g)] = std::max(1, int(std::lround(kGroupShare[g] * options.materials / 100.0)));
    // At least three textures, at least one alpha and fewer alpha than in all, so both lists are
    // non-empty and the modulo below never divides by zero.
    std::vector<size_t> alphaTextures, opaqueTextures;
    for (size_t i = 0; i < recipes.size(); ++i)
        (recipes[i].kind == TextureKind::AlphaPng ? alphaTextures : opaqueTextures).push_back(i);
    const std::string mtlName = "atrium.mtl";
    out.mtl = (root / mtlName).string();
    FILE* mtl = std::fopen(out.mtl.c_str(), "w");
    if (!mtl) {
        out.error = "cannot write " + out.mtl;
        return out;
    }
    std::vector<std::string> materialNames;
    // Kd colours come from their own generator, in the range 0.5 to 0.9 per channel.
    Random r{options.seed * 31u + 7u};
    size_t nextAlpha = 0, nextOpaque = 0;
    for (int g = 0; g < GroupCount; ++g)
        for (int m = 0; m < groupMaterials[size_t(g)]; ++m) {
            const std::string name = std::string(kGroupName[g]) + "_" + std::to_string(m);
            materialNames.push_back(name);
            const float kd[3] = {0.5f + 0.4f * r.Uniform(), 0.5f + 0.4f * r.Uniform(),
                                 0.5f + 0.4f * r.Uniform()};
            std::fprintf(
                mtl, "newmtl %s\nNs 10\nNi 1.5\nd 1\nillum 2\nKa 0.5 0.5 0.5\nKd %.3f %.3f %.3f\nKs 0 0 0\n",
                name.c_str(), kd[0], kd[1], kd[2]);
            // Ball materials with index 4 or above get no map_Kd line and keep only their Kd
            // colour.
            const bool plain = g == Balls && m >= 4;
            if (!plain) {
                // Textures are handed out in turn. With the smoke plan, every leaves material
                // takes texture 0, and the others take 1, 2, 3, 1, … in writing order.
                const size_t t = g == Leaves ? alphaTextures[nextAlpha++ % alphaTextures.size()]
                                             : opaqueTextures[nextOpaque++ % opaqueTextures.size()];
                std::fprintf(mtl, "map_Kd %s\n", recipes[t].file.c_str());
                ++out.texturedMaterials;
            }
            std::fprintf(mtl, "\n");
        }
    out.materials = int(materialNames.size());
    if (std::fclose(mtl) != 0) {
        out.error = "cannot write " + out.mtl;
        return out;
    }

    // The builder's material indices follow the same group-by-group order in which the names were
    // written above, so index i in an object is materialNames[i].
    AtriumBuilder builder(options, groupMaterials);
    const std::vector<Object> objects = builder.Build();
    // WriteObj uses the same scale, so the triangles it writes match TriangleCount at this scale.
    const double scale = ScaleFor(objects, options.triangles);
    const std::string obj = (root / "atrium.obj").string();
    if (!WriteObj(obj, mtlName, objects, scale, materialNames, &out)) {
        out.error = "cannot write " + obj;
        return out;
    }
    out.obj = obj;
    return out;
}

}  // namespace bench
