/*
 * Optimises the colour pair and modulation representation of each block of one compressed level
 * against a source image. fetchWindow gathers the (2W+1) x (2H+1) texels around a block's centre,
 * wrapping at the edges, and records for each texel its four surrounding blocks, the other blocks'
 * fixed share of its interpolation and the block that owns its modulation. SetUpStart derives
 * weighted statistics, principal axes and start pairs; ChooseStart and SetStartColours pick one.
 * Refine then searches candidate pairs and representations, scoring each with evaluate and
 * stepping with solveUpdate's least-squares update. Refine records change and optimised stamps in
 * the shared blocks_ that NeighbourChanged compares, and Pack writes the final words at each
 * block's twiddled index.
 */
#include "ortex/BlockOptimiser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ortex/ColourQuantiser.h"
#include "ortex/EndpointFit.h"

namespace ortex {

namespace {

// Each vertical/horizontal pair becomes a 2D window weighting in outerKernel. The fit tables are
// used for endpoint fitting; the stat tables, all positive, for mean and covariance. With 9 rows,
// the 17-entry horizontal tables line up with window index j * 17 + i when the window is 17 wide.
constexpr int kFit4[9] = {-32, 8, 28, 64, 127, 64, 28, 8, -32};
constexpr int kFit2H[17] = {-24, -6, 7, 9, 12, 23, 29, 48, 80, 48, 29, 23, 12, 9, 7, -6, -24};
constexpr int kStat4[9] = {8, 16, 32, 64, 127, 64, 32, 16, 8};
constexpr int kStat2H[17] = {1, 1, 2, 4, 8, 16, 32, 64, 127, 64, 32, 16, 8, 4, 2, 1, 1};

// Derived candidates: A + (B - A) s and A + (B - A) t from the current pair.
constexpr float kDerived[10][2] = {{-0.25f, 1.25f}, {-0.125f, 1.125f}, {0.125f, 0.875f}, {0.0f, 1.125f},
                                   {-0.125f, 1.0f}, {0.0f, 0.875f},    {0.125f, 1.0f},   {0.25f, 1.0f},
                                   {0.0f, 0.75f},   {0.0625f, 0.9375f}};
// Each pair (s, t) gives one more start from the fitted endpoints A, B: the colours A + (B - A) s
// and A + (B - A) t. For example, {0.25, 0.75} pulls both colours a quarter of the way toward each
// other.
constexpr float kStartSteps[3][2] = {{0.25f, 0.75f}, {0.25f, 1.0f}, {0.0f, 0.75f}};

// Each entry is vertical[j] * horizontal[i] divided by the product of the two table sums, so the
// grid sums to 1. It is stored row-major with nh columns, to match the window's row-major layout.
std::vector<float> outerKernel(const int* vertical, int nv, const int* horizontal, int nh) {
    double sv = 0, sh = 0;
    for (int i = 0; i < nv; ++i)
        sv += vertical[i];
    for (int i = 0; i < nh; ++i)
        sh += horizontal[i];
    std::vector<float> k(size_t(nv) * size_t(nh));
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nh; ++i)
            k[size_t(j) * size_t(nh) + size_t(i)] = float(vertical[j] * horizontal[i] / (sv * sh));
    return k;
}

// Maps any integer into 0..n-1 and needs n > 0. For example, wrapIndex(-3, 16) = 13, which lets
// windows and neighbours wrap around the level.
int wrapIndex(int v, int n) {
    return ((v % n) + n) % n;
}

// Value choices in the order in which ties are settled.
constexpr int kTieOrder[4] = {2, 1, 0, 3};

}  // namespace

// One texel of a block's window with what its decoding depends on.
struct LevelState::WindowTexel {
    int rgba[4];
    int fixedA[4], fixedB[4];  // the other blocks' share of the interpolation sums
    int coefSelf;              // this block's coefficient in those sums
    int selfSlot;              // which of P, Q, R, S this block is (-1: none)
    // Level indices of the blocks P, Q, R, S whose centres surround the texel, in the slot order
    // used by coef, selfSlot and kLocalColourSlot.
    int blocks[4];
    int owner;          // block that holds the texel's modulation
    int storedIndex;    // 2 bits per texel: index among the stored texels, -1 if odd
    int neighbours[4];  // window cells left, right, above, below (-1 outside)
    bool constant;      // its decoding does not depend on this block
    bool localPath;     // decoded through a local block (left out of the colour solve)
    // Level coordinates after wrapping, not window coordinates.
    int x, y;
    // Results of the last evaluation.
    int weight;
    // punch marks alpha forced to 0. decoded is the decoder's colour for the chosen weight;
    // solveUpdate takes its residuals from it.
    bool punch;
    int decoded[4];
};

struct LevelState::Scratch {
    // windowW_ x windowH_ texels, row-major, filled by fetchWindow.
    std::vector<WindowTexel> texels;
    // Texels that this block's colours cannot change (zero weight, another block's modulation,
    // not interpolated) are scored once per window; later evaluations add their sum.
    bool primed = false;
    // Valid only while primed. fetchWindow clears both, so a Scratch must be refetched for each
    // block.
    int64_t constantError = 0;
};

// The window reaches one block either side of the block centre plus the centre texel. So 4 x 4
// blocks give a 9 x 9 window and 8 x 4 blocks give 17 x 9.
LevelState::LevelState(const ByteImage* image, const LevelOptions& options)
    : image_(image), options_(options), blocks_(size_t(options.blocksX) * size_t(options.blocksY)) {
    windowW_ = 2 * options.blockW + 1;
    windowH_ = 2 * options.blockH + 1;
    if (options.twoBit()) {
        fitKernel_ = outerKernel(kFit4, 9, kFit2H, 17);
        statKernel_ = outerKernel(kStat4, 9, kStat2H, 17);
    } else {
        fitKernel_ = outerKernel(kFit4, 9, kFit4, 9);
        statKernel_ = outerKernel(kStat4, 9, kStat4, 9);
    }
}

// Colours are always decoded in the four-channel format; the local flag that unpacking returns is
// discarded.
void LevelState::setColours(BlockRecord& record, uint32_t fields) const {
    int local;
    record.fields = fields;
    UnpackBlockColours(fields, 4, options_.localBlocks, &record.a, &record.b, &local);
}

// The two flags are passed unchanged to QuantiseColourPair. Refine sets them from the sign of the
// red step.
uint32_t LevelState::quantisePair(const float a[4], const float b[4], bool upA, bool upB) const {
    return QuantiseColourPair(a, b, options_.localBlocks, upA, upB);
}

// Builds the window for block (bx, by). withNeighbours false leaves the fixed shares at zero and
// reads no other block record, which SetUpStart relies on.
void LevelState::fetchWindow(int bx, int by, bool withNeighbours, Scratch& s) const {
    const LevelOptions& o = options_;
    const int width = o.blocksX * o.blockW, height = o.blocksY * o.blockH;
    const int self = by * o.blocksX + bx;
    const int cx = bx * o.blockW + o.blockW / 2, cy = by * o.blockH + o.blockH / 2;
    const bool twoBit = o.twoBit();
    s.texels.resize(size_t(windowW_) * size_t(windowH_));
    s.primed = false;
    s.constantError = 0;
    for (int j = 0; j < windowH_; ++j)
        for (int i = 0; i < windowW_; ++i) {
            WindowTexel& t = s.texels[size_t(j) * size_t(windowW_) + size_t(i)];
            // Coordinates wrap around the level. When the level is narrower or shorter than the
            // window, the same texel appears in the window more than once.
            const int x = wrapIndex(cx - o.blockW + i, width), y = wrapIndex(cy - o.blockH + j, height);
            const uint8_t* p = ByteTexel(image_, x, y);
            for (int c = 0; c < 4; ++c)
                t.rgba[c] = p[c];
            // Shifting by half a block makes P the block whose centre is at or above-left of the
            // texel. With 4-wide blocks, x = 1 gives sx = width - 1, so P is the last column and Q
            // the first.
            const int sx = wrapIndex(x - o.blockW / 2, width), sy = wrapIndex(y - o.blockH / 2, height);
            const int px = sx / o.blockW, py = sy / o.blockH;
            const int qx = (px + 1) % o.blocksX, ry = (py + 1) % o.blocksY;
            t.blocks[0] = py * o.blocksX + px;
            t.blocks[1] = py * o.blocksX + qx;
            t.blocks[2] = ry * o.blocksX + px;
            t.blocks[3] = ry * o.blocksX + qx;
            const int u = twoBit ? (x + 4) & 7 : (x + 2) & 3, v = (y + 2) & 3;
            const int span = twoBit ? 8 : 4;
            // Bilinear coefficients summing to 4 * span (16 or 32). At the 4-bit rate, x = 2 and y
            // = 2 give u = v = 0, so coef is {16, 0, 0, 0}: a block's centre texel comes wholly
            // from P.
            const int coef[4] = {(4 - v) * (span - u), (4 - v) * u, v * (span - u), v * u};
            t.selfSlot = -1;
            t.coefSelf = 0;
            for (int c = 0; c < 4; ++c)
                t.fixedA[c] = t.fixedB[c] = 0;
            t.x = x;
            t.y = y;
            t.localPath = false;
            for (int k = 0; k < 4; ++k) {
                if (t.blocks[k] == self) {
                    t.selfSlot = k;
                    // The coefficient is added for each matching slot, because a level one block
                    // wide or high puts this block in several of P, Q, R, S.
                    t.coefSelf += coef[k];
                    continue;
                }
                // The window's far edges touch blocks two away with a zero weight; those may be under
                // refinement by another thread, so they are not read at all.
                if (!withNeighbours || coef[k] == 0)
                    continue;
                const BlockRecord& r = blocks_[size_t(t.blocks[k])];
                for (int c = 0; c < 4; ++c) {
                    t.fixedA[c] += coef[k] * r.a.c[c];
                    t.fixedB[c] += coef[k] * r.b.c[c];
                }
            }
            // The owner is the block that contains the texel without the half-block shift; its
            // representation decides how the texel's modulation is read.
            t.owner = (y / o.blockH) * o.blocksX + x / o.blockW;
            const int row = y % o.blockH, col = x % o.blockW;
            // Only at the 2-bit rate: checkerboard texels with even row + column are numbered 0-15
            // as (row * 8 + col) / 2. For example, row 2, column 4 is stored texel 10.
            t.storedIndex = twoBit && ((row + col) & 1) == 0 ? (row * 8 + col) / 2 : -1;
            // Neighbours are window cells, not level texels. They are -1 at the window rim, so rim
            // texels average fewer neighbours.
            t.neighbours[0] = i > 0 ? int(j * windowW_ + i - 1) : -1;
            t.neighbours[1] = i + 1 < windowW_ ? int(j * windowW_ + i + 1) : -1;
            t.neighbours[2] = j > 0 ? int((j - 1) * windowW_ + i) : -1;
            t.neighbours[3] = j + 1 < windowH_ ? int((j + 1) * windowW_ + i) : -1;
        }
}

namespace {

// Interpolated colour of a window texel from its fixed share and this block's colour.
inline void interpolated(const int fixed[4], int coef, const Colour5& c, bool twoBit, int out[4]) {
    // The fixed share plus coef times this block's colour equals the (4 - v) * top + v * bottom
    // sum of InterpolateColours. The same shifts and bit replication therefore give the decoder's
    // result.
    for (int i = 0; i < 3; ++i) {
        int v = (fixed[i] + coef * c.c[i]) >> (twoBit ? 2 : 1);
        out[i] = (v + (v >> 5)) & 255;
    }
    int a = (fixed[3] + coef * c.c[3]) >> (twoBit ? 1 : 0);
    out[3] = (a + (a >> 4)) & 255;
}

// Blends each channel in eighths and zeroes only alpha for punch-through; it writes the decoded
// colour and returns the squared distance. For a = 0, b = 255 and weight 3, the channel decodes to
// (255 * 3) >> 3 = 95.
inline int distanceTo(const int texel[4], const int a[4], const int b[4], int weight, bool punch,
                      int decoded[4]) {
    int sum = 0;
    for (int c = 0; c < 4; ++c) {
        decoded[c] = BlendChannel(a[c], b[c], weight);
        if (c == 3 && punch)
            decoded[c] = 0;
        const int d = texel[c] - decoded[c];
        sum += d * d;
    }
    return sum;
}

}  // namespace

// Scores this block's candidate colours and representation over the window, using the other
// blocks' colours (through the fixed shares) and their current representations. For each texel it
// picks the value with the least squared error and stores weight, punch and decoded for
// solveUpdate. The Scratch must come from fetchWindow for the same block.
int64_t LevelState::evaluate(int self, const Colour5& ca, const Colour5& cb, int rep, Scratch& s) const {
    if (options_.localBlocks)
        return evaluateLocalLevel(self, ca, cb, rep, s);
    const bool twoBit = options_.twoBit();
    // The first call on a fresh Scratch marks the constant texels and adds up their error. Later
    // calls skip those texels and add the stored sum instead.
    int64_t total = s.primed ? s.constantError : 0;
    std::vector<WindowTexel>& texels = s.texels;
    bool anyInterpolated = false;
    for (WindowTexel& t : texels) {
        if (s.primed && t.constant)
            continue;  // its weight and colour stand from the first scoring
        int a[4], b[4];
        interpolated(t.fixedA, t.coefSelf, ca, twoBit, a);
        interpolated(t.fixedB, t.coefSelf, cb, twoBit, b);
        // The texel's owner decides how its modulation is read. Only this block's entry takes the
        // candidate representation; the others come from blocks_.
        const int ownerRep = t.owner == self ? rep : blocks_[size_t(t.owner)].rep;
        t.punch = false;
        int best = 1 << 30, decoded[4];
        if (!twoBit) {
            const bool punchMode = ownerRep == kRepPunchThrough;
            // Strict < keeps the earlier value in kTieOrder, so ties go to 2, then 1, 0, 3.
            for (int value : kTieOrder) {
                const int weight = punchMode ? kPunchThroughWeight[value] : kDirectWeight[value];
                // In punch-through mode, value 2 decodes with alpha 0.
                const bool punch = punchMode && value == 2;
                const int d = distanceTo(t.rgba, a, b, weight, punch, decoded);
                if (d < best) {
                    best = d;
                    t.weight = weight;
                    t.punch = punch;
                    std::memcpy(t.decoded, decoded, sizeof decoded);
                }
            }
        } else if (ownerRep == kRepOneBit) {
            // One-bit texels take weight 8 or 0. Weight 0 wins only when it is strictly closer,
            // which Pack repeats.
            const int d3 = distanceTo(t.rgba, a, b, 8, false, t.decoded);
            const int d0 = distanceTo(t.rgba, a, b, 0, false, decoded);
            best = d3;
            t.weight = 8;
            if (d0 < d3) {
                best = d0;
                t.weight = 0;
                std::memcpy(t.decoded, decoded, sizeof decoded);
            }
        } else if (t.storedIndex >= 0) {
            // Stored texels 0 (and 10 with a directional mode) can only hold values 0 and 3.
            const bool restricted = t.storedIndex == 0 || (t.storedIndex == 10 && ownerRep != kRepAverage);
            for (int value : kTieOrder) {
                if (restricted && (value == 1 || value == 2))
                    continue;
                const int d = distanceTo(t.rgba, a, b, kDirectWeight[value], false, decoded);
                if (d < best) {
                    best = d;
                    t.weight = kDirectWeight[value];
                    std::memcpy(t.decoded, decoded, sizeof decoded);
                }
            }
        } else {
            // Interpolated texel: its weight follows from its neighbours' choices, below.
            anyInterpolated = true;
            // The -1 weight marks the texel for the second pass below. It adds no error yet.
            t.weight = -1;
            best = 0;
        }
        total += best;
        if (!s.primed) {
            // A texel is constant when this block's colours have no share in it and its value is
            // chosen under another block's representation. Interpolated texels are excluded
            // because their weight follows neighbours that this block may own.
            t.constant = t.coefSelf == 0 && t.owner != self && t.weight != -1;
            if (t.constant)
                s.constantError += best;
        }
    }
    s.primed = true;
    if (anyInterpolated) {
        for (WindowTexel& t : texels) {
            if (t.weight != -1)
                continue;
            const int ownerRep = t.owner == self ? rep : blocks_[size_t(t.owner)].rep;
            // Averages of the neighbours inside the window, rounded to nearest.
            const int* n = t.neighbours;
            int picks[4], count = 0;
            // Average mode uses all four neighbours, horizontal mode the left and right ones, and
            // vertical mode those above and below.
            if (ownerRep == kRepAverage) {
                picks[0] = n[0];
                picks[1] = n[1];
                picks[2] = n[2];
                picks[3] = n[3];
                count = 4;
            } else if (ownerRep == kRepHorizontal) {
                picks[0] = n[0];
                picks[1] = n[1];
                count = 2;
            } else {
                picks[0] = n[2];
                picks[1] = n[3];
                count = 2;
            }
            int sum = 0, inside = 0;
            for (int k = 0; k < count; ++k)
                if (picks[k] >= 0 && texels[size_t(picks[k])].weight >= 0) {
                    sum += texels[size_t(picks[k])].weight;
                    ++inside;
                }
            // Averages the neighbours' weights, rounding half up. For example, weights 3 and 8
            // give (11 + 1) / 2 = 6, and no neighbour inside the window gives 0.
            int weight = inside ? (sum + inside / 2) / inside : 0;
            int a[4], b[4];
            interpolated(t.fixedA, t.coefSelf, ca, twoBit, a);
            interpolated(t.fixedB, t.coefSelf, cb, twoBit, b);
            total += distanceTo(t.rgba, a, b, weight, false, t.decoded);
            t.weight = weight;  // the neighbours of an interpolated texel are never interpolated
        }
    }
    return total;
}

namespace {

// The two local representations mark blocks the decoder reads through local colours rather than
// bilinear blends.
bool isLocalRep(int rep) {
    return rep == kRepLocal || rep == kRepLocalPunchThrough;
}
bool hasModeBit(int rep) {
    return rep == kRepPunchThrough || rep == kRepLocalPunchThrough;
}

// One texel's best value and the weight, punch flag, decoded colour and distance it gives.
struct TexelChoice {
    int value = 0, weight = 0, distance = 0;
    bool punch = false, localPath = false;
    int decoded[4] = {0, 0, 0, 0};
};

// The best value of one texel at 4 bits per texel in a level read with local blocks on, from the
// colours of its blocks P, Q, R, S as the decoder reads them.
TexelChoice chooseLocalLevelTexel(const int texel[4], int x, int y, const Colour5 a[4], const Colour5 b[4],
                                  bool pLocal, bool modeBit) {
    // Strict < in consider keeps the earlier value in kTieOrder on ties, as in evaluate.
    TexelChoice best;
    best.distance = 1 << 30;
    int decoded[4];
    auto consider = [&](int value, int weight, bool punch, const int* ca, const int* cb) {
        int d = distanceTo(texel, ca, cb, weight, punch, decoded);
        // Such a texel's distance is its own squared magnitude, since every channel decodes to 0.
        if (punch) {  // punch-through texels of such levels are 0, 0, 0, 0
            d = 0;
            for (int c = 0; c < 4; ++c) {
                decoded[c] = 0;
                d += texel[c] * texel[c];
            }
        }
        if (d < best.distance) {
            best.distance = d;
            best.value = value;
            best.weight = weight;
            best.punch = punch;
            std::memcpy(best.decoded, decoded, sizeof decoded);
        }
    };
    // When P is not local, the texel is an ordinary bilinear blend of the four A and four B
    // colours, read with the punch-through table when the owner's mode bit is set.
    if (!pLocal) {
        const Rgba8 ia = InterpolateColours(a[0], a[1], a[2], a[3], 4, false, x, y);
        const Rgba8 ib = InterpolateColours(b[0], b[1], b[2], b[3], 4, false, x, y);
        for (int value : kTieOrder)
            consider(value, modeBit ? kPunchThroughWeight[value] : kDirectWeight[value],
                     modeBit && value == 2, ia.c, ib.c);
        return best;
    }
    best.localPath = true;
    // Position (2, 2) of a block is its centre, which always takes the direct path below.
    const bool centre = (x & 3) == 2 && (y & 3) == 2;
    if (!centre && modeBit) {
        // Each value picks one whole colour, so weight 0 with the same colour at both ends decodes
        // it exactly. For x = 0, y = 0: c = d = 2; value 1 gives index 3, so S's B.
        const int c = (y + 2) & 3, d = (x + 2) & 3;
        for (int value : kTieOrder) {
            const int index = kLocalColourIndex[c][d][value];
            const Colour5& colour = index & 1 ? b[kLocalColourSlot[index]] : a[kLocalColourSlot[index]];
            const Rgba8 whole = ExpandColour(colour);
            consider(value, 0, false, whole.c, whole.c);
        }
        return best;
    }
    // k is the slot of the block that contains the texel. The upper half of a block lies below its
    // P row, and the left half lies right of its P column. For example, x = 1, y = 1 gives k = 3
    // (S), and x = 2, y = 2 gives k = 0 (P).
    const int k = ((y & 3) < 2 ? 2 : 0) + ((x & 3) < 2 ? 1 : 0);
    const Rgba8 ea = ExpandColour(a[k]), eb = ExpandColour(b[k]);
    for (int value : kTieOrder)
        consider(value, kDirectWeight[value], false, ea.c, eb.c);
    return best;
}

}  // namespace

// Has no constant-texel cache: every texel that involves this block is rescored with its four
// blocks' current colours. The total covers only those texels, so it compares candidates for one
// block only.
int64_t LevelState::evaluateLocalLevel(int self, const Colour5& ca, const Colour5& cb, int rep,
                                       Scratch& s) const {
    int64_t total = 0;
    for (WindowTexel& t : s.texels) {
        t.weight = 0;
        t.punch = false;
        t.localPath = true;
        // The owner is always one of P, Q, R, S, so a skipped texel is not modulated by this block
        // either. Leaving localPath set keeps it out of solveUpdate.
        if (t.selfSlot < 0)
            continue;  // none of its blocks is this one: it cannot change
        Colour5 a[4], b[4];
        for (int k = 0; k < 4; ++k) {
            const bool mine = t.blocks[k] == self;
            a[k] = mine ? ca : blocks_[size_t(t.blocks[k])].a;
            b[k] = mine ? cb : blocks_[size_t(t.blocks[k])].b;
        }
        const int pRep = t.blocks[0] == self ? rep : blocks_[size_t(t.blocks[0])].rep;
        const int ownerRep = t.owner == self ? rep : blocks_[size_t(t.owner)].rep;
        const TexelChoice choice =
            chooseLocalLevelTexel(t.rgba, t.x, t.y, a, b, isLocalRep(pRep), hasModeBit(ownerRep));
        t.weight = choice.weight;
        t.punch = choice.punch;
        t.localPath = choice.localPath;
        std::memcpy(t.decoded, choice.decoded, sizeof t.decoded);
        total += choice.distance;
    }
    return total;
}

// Least-squares steps for this block's A and B in 8-bit units. Each texel is modelled as decoded ≈
// (1 - f) A + f B, with beta as the texel's sensitivity to this block's colour. At the 4-bit rate
// beta is coefSelf / 16, so a centre texel (coef 16) has beta 1. RGB share one 2x2 normal matrix;
// alpha has its own, without punch-through texels.
void LevelState::solveUpdate(const Scratch& s, float deltaA[4], float deltaB[4]) const {
    const bool twoBit = options_.twoBit();
    const double scale = twoBit ? 1.0 / 32.0 : 1.0 / 16.0;
    double m[2][3] = {}, r[2][4][2] = {};  // [rgb or alpha][...]
    for (const WindowTexel& t : s.texels) {
        if (t.coefSelf == 0 || t.localPath)
            continue;
        const double beta = t.coefSelf * scale;
        const double f = t.weight / 8.0, g = 1 - f;
        for (int group = 0; group < 2; ++group) {
            if (group == 1 && t.punch)
                continue;
            m[group][0] += beta * beta * g * g;
            m[group][1] += beta * beta * g * f;
            m[group][2] += beta * beta * f * f;
        }
        for (int c = 0; c < 4; ++c) {
            if (c == 3 && t.punch)
                continue;
            const double residual = t.rgba[c] - t.decoded[c];
            r[c == 3][c][0] += beta * g * residual;
            r[c == 3][c][1] += beta * f * residual;
        }
    }
    // Caps each quotient at ±20, and 0/0 gives 0, so a nearly singular system cannot throw the
    // colours far.
    auto limited = [](double numerator, double denominator) {
        if (numerator == 0 && denominator == 0)
            return 0.0;
        if (std::fabs(numerator) > 20 * std::fabs(denominator))
            return numerator * denominator >= 0 ? 20.0 : -20.0;
        return numerator / denominator;
    };
    for (int c = 0; c < 4; ++c) {
        const int group = c == 3;
        const double s00 = m[group][0], s01 = m[group][1], s11 = m[group][2];
        const double r0 = r[group][c][0], r1 = r[group][c][1];
        const double det = s00 * s11 - s01 * s01;
        // The determinant test is relative to s00 * s11. If every texel has the same weight, for
        // example all 0, then s01 = s11 = 0 and the system falls to the single shared step.
        if (std::fabs(det) > 1e-9 * (s00 * s11 + 1e-30)) {
            deltaA[c] = float(limited(r0 * s11 - r1 * s01, det));
            deltaB[c] = float(limited(r1 * s00 - r0 * s01, det));
        } else {
            // Every texel at one weight: both colours move together.
            const double both = limited(r0 + r1, s00 + 2 * s01 + s11);
            deltaA[c] = deltaB[c] = float(both);
        }
    }
}

// Uses a window without neighbours, so it reads no other block record and writes only this
// block's, in any order of blocks. It builds the start candidates, principal axes and per-axis
// ranges, resets the representation and colours to starts[0] and sets a large error.
void LevelState::SetUpStart(int bx, int by) {
    Scratch s;
    fetchWindow(bx, by, false, s);
    BlockRecord& record = block(bx, by);
    const size_t n = s.texels.size();
    std::vector<float> texels(4 * n), statWeights(statKernel_), fitWeights(fitKernel_);
    // Texels of alpha 0 take the mean alpha of the others, so that punch-through holes do not
    // drag the colours' alpha down.
    double alphaSum = 0, alphaWeight = 0;
    for (size_t i = 0; i < n; ++i)
        if (s.texels[i].rgba[3] != 0) {
            alphaSum += statWeights[i] * s.texels[i].rgba[3];
            alphaWeight += statWeights[i];
        }
    // The alpha mean is weighted by the stat kernel over non-zero alphas. If every alpha is 0, the
    // holes stay 0.
    const int holeAlpha = alphaWeight > 0 ? int(alphaSum / alphaWeight + 0.5) : 0;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c)
            texels[4 * i + size_t(c)] =
                float(c == 3 && s.texels[i].rgba[3] == 0 ? holeAlpha : s.texels[i].rgba[c]);
    double mean[4] = {}, cov[4][4] = {}, total = 0;
    float lo[4] = {255, 255, 255, 255}, hi[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        total += statWeights[i];
        for (int c = 0; c < 4; ++c) {
            mean[c] += statWeights[i] * texels[4 * i + size_t(c)];
            lo[c] = std::min(lo[c], texels[4 * i + size_t(c)]);
            hi[c] = std::max(hi[c], texels[4 * i + size_t(c)]);
        }
    }
    for (double& m : mean)
        m /= total;
    for (size_t i = 0; i < n; ++i)
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
                cov[p][q] += statWeights[i] * (texels[4 * i + size_t(p)] - mean[p]) *
                             (texels[4 * i + size_t(q)] - mean[q]) / total;
    std::copy(mean, mean + 4, record.mean);
    record.startCount = 0;
    // If every window texel, after filling the holes, has one colour, the axes become the identity
    // with zero ranges. Refine's clampToRange then collapses every derived candidate onto the
    // mean.
    const bool single = std::equal(lo, lo + 4, hi);
    if (single) {
        uint8_t colour[4];
        for (int c = 0; c < 4; ++c)
            colour[c] = uint8_t(lo[c]);
        if (options_.localBlocks) {
            const float flat[4] = {lo[0], lo[1], lo[2], lo[3]};
            record.starts[record.startCount++] = quantisePair(flat, flat, false, false);
        } else {
            // Without local blocks this gives two starts from FitSingleColour, with second
            // arguments 0 and 1; with local blocks it gives one.
            record.starts[record.startCount++] = FitSingleColour(colour, 0);
            record.starts[record.startCount++] = FitSingleColour(colour, 1);
        }
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < 4; ++c)
                record.axes[k][c] = k == c;
        std::fill(record.rangeMin, record.rangeMin + 4, 0.0f);
        std::fill(record.rangeMax, record.rangeMax + 4, 0.0f);
    } else {
        double values[4];
        // rangeMin and rangeMax hold how far the window texels reach along each axis from the
        // mean. Refine clamps derived candidates to that box.
        EigenDecompose(cov, values, record.axes);
        for (int k = 0; k < 4; ++k) {
            record.rangeMin[k] = 1e30f;
            record.rangeMax[k] = -1e30f;
            for (size_t i = 0; i < n; ++i) {
                double p = 0;
                for (int c = 0; c < 4; ++c)
                    p += record.axes[k][c] * (texels[4 * i + size_t(c)] - mean[c]);
                record.rangeMin[k] = std::min(record.rangeMin[k], float(p));
                record.rangeMax[k] = std::max(record.rangeMax[k], float(p));
            }
        }
        float a[4], b[4];
        // The endpoints are fitted along the main axis with the fit kernel's weights. This gives
        // start 0, and kStartSteps adds three more, for four in all.
        FitEndpointsAlongAxis(reinterpret_cast<const float(*)[4]>(texels.data()), fitWeights.data(), int(n),
                              record.axes[0], a, b);
        record.starts[record.startCount++] = quantisePair(a, b, false, true);
        for (const auto& st : kStartSteps) {
            float ca[4], cb[4];
            for (int c = 0; c < 4; ++c) {
                ca[c] = a[c] + (b[c] - a[c]) * st[0];
                cb[c] = a[c] + (b[c] - a[c]) * st[1];
            }
            record.starts[record.startCount++] = quantisePair(ca, cb, false, true);
        }
    }
    record.rep = options_.twoBit() ? kRepAverage : kRepStandard;
    setColours(record, record.starts[0]);
    record.error = (1 << 30) - 1;
}

// Scores each start against the neighbours' current colours and returns the best, keeping the
// earlier one on ties. With no starts it returns the current fields. It changes nothing;
// SetStartColours applies the result.
uint32_t LevelState::ChooseStart(int bx, int by) const {
    Scratch s;
    fetchWindow(bx, by, true, s);
    const BlockRecord& record = block(bx, by);
    const int self = by * options_.blocksX + bx;
    int64_t bestError = INT64_MAX;
    uint32_t best = record.fields;
    for (int k = 0; k < record.startCount; ++k) {
        BlockRecord trial;
        setColours(trial, record.starts[k]);
        int64_t error = evaluate(self, trial.a, trial.b, record.rep, s);
        if (error < bestError) {
            bestError = error;
            best = record.starts[k];
        }
    }
    return best;
}

void LevelState::SetStartColours(int bx, int by, uint32_t fields) {
    setColours(block(bx, by), fields);
}

// Checks the eight surrounding blocks, wrapping at the level's edges, because this block's window
// reaches one block around it. A change stamped at or before this block's last optimisation does
// not count.
bool LevelState::NeighbourChanged(int bx, int by) const {
    const BlockRecord& record = block(bx, by);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (!dx && !dy)
                continue;
            const BlockRecord& n =
                block(wrapIndex(bx + dx, options_.blocksX), wrapIndex(by + dy, options_.blocksY));
            if (n.changeStamp > record.optimisedStamp)
                return true;
        }
    return false;
}

// Searches for a better colour pair and representation for one block, reading neighbours' current
// records. It returns true, after updating the colours, representation and change stamp, only when
// the best found differs from the current state. The optimised stamp and error are updated either
// way.
bool LevelState::Refine(int bx, int by, const PassSettings& settings) {
    Scratch s;
    fetchWindow(bx, by, true, s);
    BlockRecord& record = block(bx, by);
    const int self = by * options_.blocksX + bx;
    const bool twoBit = options_.twoBit();

    // Candidate pairs: the current one, the start candidates, then the derived ones.
    std::vector<uint32_t> candidates{record.fields};
    auto add = [&](uint32_t fields) {
        if (std::find(candidates.begin(), candidates.end(), fields) == candidates.end())
            candidates.push_back(fields);
    };
    for (int k = 0; k < record.startCount; ++k)
        add(record.starts[k]);
    // Derived candidates lie on the line through the current A and B in 8-bit units, partly beyond
    // the endpoints.
    const Rgba8 curA = ExpandColour(record.a), curB = ExpandColour(record.b);
    if (settings.deriveCandidates) {
        for (const auto& st : kDerived) {
            float ca[4], cb[4];
            for (int c = 0; c < 4; ++c) {
                ca[c] = float(curA.c[c]) + float(curB.c[c] - curA.c[c]) * st[0];
                cb[c] = float(curA.c[c]) + float(curB.c[c] - curA.c[c]) * st[1];
            }
            if (settings.clampToRange) {
                for (float* colour : {ca, cb}) {
                    double projected[4];
                    for (int k = 0; k < 4; ++k) {
                        double p = 0;
                        for (int c = 0; c < 4; ++c)
                            p += record.axes[k][c] * (colour[c] - record.mean[c]);
                        projected[k] = std::clamp(p, double(record.rangeMin[k]), double(record.rangeMax[k]));
                    }
                    for (int c = 0; c < 4; ++c) {
                        double v = record.mean[c];
                        for (int k = 0; k < 4; ++k)
                            v += projected[k] * record.axes[k][c];
                        colour[c] = float(v);
                    }
                }
            }
            add(quantisePair(ca, cb, false, true));
        }
    }

    int64_t bestError = INT64_MAX;
    uint32_t bestFields = record.fields;
    int bestRep = record.rep;
    // The 2-bit rate tries one-bit, average, horizontal and vertical. The 4-bit rate tries
    // standard and punch-through, and the two local representations only when both localReps and
    // localBlocks are set.
    const int reps[4] = {twoBit ? kRepOneBit : kRepStandard, twoBit ? kRepAverage : kRepPunchThrough,
                         twoBit ? kRepHorizontal : kRepLocal, twoBit ? kRepVertical : kRepLocalPunchThrough};
    const int repCount = twoBit || (settings.localReps && options_.localBlocks) ? 4 : 2;
    // The current state first, so that it is only replaced by something strictly better.
    for (int ri = -1; ri < repCount; ++ri) {
        const int rep = ri < 0 ? record.rep : reps[ri];
        for (uint32_t start : candidates) {
            uint32_t fields = start;
            // Local representations are scored as they stand: their texels are not bilinear blends.
            const int rounds = ri < 0 || isLocalRep(rep) ? 1 : settings.tries;
            for (int round = 0; round < rounds; ++round) {
                BlockRecord trial;
                setColours(trial, fields);
                const int64_t error = evaluate(self, trial.a, trial.b, rep, s);
                if (error < bestError) {
                    bestError = error;
                    bestFields = fields;
                    bestRep = rep;
                }
                if (round + 1 >= rounds || error == 0)
                    break;
                float dA[4], dB[4];
                solveUpdate(s, dA, dB);
                float biggest = 0;
                for (int c = 0; c < 4; ++c)
                    biggest = std::max({biggest, std::fabs(dA[c]), std::fabs(dB[c])});
                // Steps below 1.5 in 8-bit units are too small to move the colours, so the rounds
                // end. They also end when quantising returns the same fields.
                if (biggest < 1.5f)
                    break;
                const Rgba8 ea = ExpandColour(trial.a), eb = ExpandColour(trial.b);
                float na[4], nb[4];
                for (int c = 0; c < 4; ++c) {
                    na[c] = float(ea.c[c]) + dA[c];
                    nb[c] = float(eb.c[c]) + dB[c];
                }
                const uint32_t next = quantisePair(na, nb, dA[0] > 0, dB[0] > 0);
                if (next == fields)
                    break;
                fields = next;
            }
            // The ri = -1 pass scores only candidates[0], the current fields under the current
            // representation. This sets the baseline that later passes must strictly beat.
            if (ri < 0)
                break;
        }
    }
    record.optimisedStamp = stamp_;
    record.error = bestError;
    if (bestFields == record.fields && bestRep == record.rep)
        return false;
    setColours(record, bestFields);
    record.rep = bestRep;
    record.changeStamp = stamp_;
    return true;
}

// Recomputes each texel's value from the final colours of its four blocks, with the same tie order
// and restrictions as evaluate, and writes the 8-byte block at its twiddled index. Bit layouts:
// the 4-bit rate uses 2 bits per texel in row-major order (4 wide); one-bit uses bit 8 * row +
// col; otherwise 16 stored 2-bit values.
void LevelState::Pack(int bx, int by, bool linearOrder, uint8_t* out) const {
    const LevelOptions& o = options_;
    const BlockRecord& record = block(bx, by);
    const bool twoBit = o.twoBit();
    const int width = o.blocksX * o.blockW, height = o.blocksY * o.blockH;
    uint32_t modulation = 0;
    int stored[16] = {};
    for (int row = 0; row < o.blockH; ++row)
        for (int col = 0; col < o.blockW; ++col) {
            const int x = bx * o.blockW + col, y = by * o.blockH + row;
            const int sx = wrapIndex(x - o.blockW / 2, width), sy = wrapIndex(y - o.blockH / 2, height);
            const int px = sx / o.blockW, py = sy / o.blockH;
            const int qx = (px + 1) % o.blocksX, ry = (py + 1) % o.blocksY;
            const BlockRecord& P = block(px, py);
            const BlockRecord& Q = block(qx, py);
            const BlockRecord& R = block(px, ry);
            const BlockRecord& S = block(qx, ry);
            const Rgba8 ia = InterpolateColours(P.a, Q.a, R.a, S.a, 4, twoBit, x, y);
            const Rgba8 ib = InterpolateColours(P.b, Q.b, R.b, S.b, 4, twoBit, x, y);
            const uint8_t* texel = ByteTexel(image_, x, y);
            const int t[4] = {texel[0], texel[1], texel[2], texel[3]};
            int decoded[4];
            auto cost = [&](int weight, bool punch) {
                return distanceTo(t, ia.c, ib.c, weight, punch, decoded);
            };
            if (o.localBlocks) {
                const Colour5 a[4] = {P.a, Q.a, R.a, S.a}, b[4] = {P.b, Q.b, R.b, S.b};
                const TexelChoice choice =
                    chooseLocalLevelTexel(t, x, y, a, b, isLocalRep(P.rep), hasModeBit(record.rep));
                modulation |= uint32_t(choice.value) << (2 * (4 * row + col));
            } else if (!twoBit) {
                const bool punchMode = record.rep == kRepPunchThrough;
                int best = 1 << 30, bestValue = 0;
                for (int value : kTieOrder) {
                    const int d = cost(punchMode ? kPunchThroughWeight[value] : kDirectWeight[value],
                                       punchMode && value == 2);
                    if (d < best) {
                        best = d;
                        bestValue = value;
                    }
                }
                modulation |= uint32_t(bestValue) << (2 * (4 * row + col));
            } else if (record.rep == kRepOneBit) {
                // The bit is set (value 3) unless weight 0 is strictly closer, as in evaluate.
                if (!(cost(0, false) < cost(8, false)))
                    modulation |= 1u << (8 * row + col);
            } else if (((row + col) & 1) == 0) {
                const int index = (row * 8 + col) / 2;
                const bool restricted = index == 0 || (index == 10 && record.rep != kRepAverage);
                int best = 1 << 30, bestValue = 0;
                for (int value : kTieOrder) {
                    if (restricted && (value == 1 || value == 2))
                        continue;
                    const int d = cost(kDirectWeight[value], false);
                    if (d < best) {
                        best = d;
                        bestValue = value;
                    }
                }
                stored[index] = bestValue;
            }
        }
    uint32_t modeBit = 0;
    if (!twoBit) {
        modeBit = hasModeBit(record.rep) ? 1u : 0u;
        if (isLocalRep(record.rep))
            modeBit |= 0x8000u;  // the local flag
    } else if (record.rep != kRepOneBit) {
        modeBit = 1;
        for (int k = 0; k < 16; ++k)
            modulation |= uint32_t(stored[k]) << (2 * k);
        // Bit 0 selects a directional mode and bit 20 which one; the values they displace (the
        // low bits of stored texels 0 and 10) are restricted to 0 and 3 and read from their high bits.
        modulation &= ~1u;
        // Average leaves bit 0 clear. Horizontal sets bit 0 with bit 20 clear and vertical sets
        // both, which UnpackBlockModulation reads back as modes 2 and 3.
        if (record.rep != kRepAverage) {
            modulation |= 1u;
            modulation = (modulation & ~(1u << 20)) | (record.rep == kRepVertical ? 1u << 20 : 0u);
        }
    }
    const uint32_t index =
        TwiddleBlockIndex(uint32_t(o.blocksY), uint32_t(o.blocksX), uint32_t(by), uint32_t(bx), linearOrder);
    // The modulation word comes first and the colour word, with the mode and local bits ORed in,
    // second.
    StoreWordLE(out + 8 * size_t(index), modulation);
    StoreWordLE(out + 8 * size_t(index) + 4, record.fields | modeBit);
}

}  // namespace ortex
