#pragma once
// The per-block work of the compressor: start colours from the block's window, refinement of
// its two colours against the neighbourhood they influence, and the final choice of modulation.
// Every block record is written only by the thread that works on that block; the records of
// the neighbours are read as they stood at the start of the sub-phase.
#include <cstdint>
#include <vector>

#include "ortex/BlockFormat.h"
#include "ortex/ImageBuffers.h"

namespace ortex {

// Representation codes: 0 standard, 1 punch-through (4 bits per texel); 8 one bit per texel,
// 9 four-neighbour, 10 horizontal and 11 vertical interpolation (2 bits per texel).
constexpr int kRepStandard = 0;
constexpr int kRepPunchThrough = 1;
constexpr int kRepLocal = 2;              // local block, mode bit clear
constexpr int kRepLocalPunchThrough = 3;  // local block, mode bit set
constexpr int kRepOneBit = 8;
constexpr int kRepAverage = 9;
constexpr int kRepHorizontal = 10;
constexpr int kRepVertical = 11;

struct LevelOptions {
    int rateCode = kRateCode4Bpp;
    int blockW = 4, blockH = 4;
    int blocksX = 0, blocksY = 0;
    int quality = 0;
    bool localBlocks = false;  // the level is read with local blocks on (4 bits per texel only)
    bool twoBit() const { return rateCode == kRateCode2Bpp; }
};

struct PassSettings {
    int tries = 1;  // refinement rounds per candidate
    bool deriveCandidates = false;
    bool clampToRange = false;  // derived colours kept inside the window's own range
    bool localReps = false;     // local representations are tried
};

struct BlockRecord {
    int rep = kRepStandard;
    uint32_t fields = 0;  // colour fields of A and B, no mode bit
    Colour5 a{}, b{};     // the colours as they decode
    uint32_t starts[4] = {};
    int startCount = 0;
    double mean[4] = {};
    double axes[4][4] = {};
    float rangeMin[4] = {}, rangeMax[4] = {};
    int64_t error = (1 << 30) - 1;
    uint32_t changeStamp = 0, optimisedStamp = 0;
};

class LevelState {
public:
    LevelState(const ByteImage* image, const LevelOptions& options);

    const LevelOptions& options() const { return options_; }
    BlockRecord& block(int bx, int by) { return blocks_[size_t(by) * size_t(options_.blocksX) + size_t(bx)]; }
    const BlockRecord& block(int bx, int by) const {
        return blocks_[size_t(by) * size_t(options_.blocksX) + size_t(bx)];
    }

    // Stamp of the sub-phase now running; blocks changed in it carry this stamp.
    void SetStamp(uint32_t stamp) { stamp_ = stamp; }

    // Start candidates from the window's statistics (first sub-phase of pass 0).
    void SetUpStart(int bx, int by);
    // The best start candidate with the neighbours' start colours in view (second sub-phase);
    // applied with SetStartColours once every block has chosen.
    uint32_t ChooseStart(int bx, int by) const;
    void SetStartColours(int bx, int by, uint32_t fields);
    // One refinement; true when the block's colours or representation changed.
    bool Refine(int bx, int by, const PassSettings& settings);
    // Whether any of the eight neighbours changed after the block's last refinement.
    bool NeighbourChanged(int bx, int by) const;
    // The block's two words, little-endian, at its place in out.
    void Pack(int bx, int by, bool linearOrder, uint8_t* out) const;

private:
    struct WindowTexel;
    struct Scratch;
    void fetchWindow(int bx, int by, bool withNeighbours, Scratch& s) const;
    int64_t evaluate(int self, const Colour5& a, const Colour5& b, int rep, Scratch& s) const;
    int64_t evaluateLocalLevel(int self, const Colour5& a, const Colour5& b, int rep, Scratch& s) const;
    void solveUpdate(const Scratch& s, float deltaA[4], float deltaB[4]) const;
    uint32_t quantisePair(const float a[4], const float b[4], bool upA, bool upB) const;
    void setColours(BlockRecord& record, uint32_t fields) const;

    const ByteImage* image_;
    LevelOptions options_;
    std::vector<BlockRecord> blocks_;
    std::vector<float> fitKernel_, statKernel_;
    int windowW_, windowH_;
    uint32_t stamp_ = 0;
};

}  // namespace ortex
