/*
 * Turns real RGBA colours into packed colour fields of a block's colour word. One colour at a
 * time, each channel is rounded to the nearest value its field decodes to. For a flat colour, a
 * precomputed pair of codes whose blend comes closest is looked up. ExpandFieldValue is the decode
 * rule all of these measure against. The lookup tables are built once on first use and then only
 * read.
 */
#include "ortex/ColourQuantiser.h"

#include <cmath>
#include <mutex>

namespace ortex {

// Widens a 3- or 4-bit code to 5 bits and then to 8 by repeating top bits, so 0 stays 0 and the
// largest code gives 255. For example, 4-bit code 9 becomes 19 in five bits and then 156. A bits
// value other than 4 or 5 is handled as 3.
int ExpandFieldValue(int code, int bits) {
    int five = bits == 5 ? code : bits == 4 ? (code << 1) | (code >> 3) : (code << 2) | (code >> 1);
    return (five << 3) | (five >> 2);
}

namespace {

// The code of the representable value nearest x.
int quantiseChannel(float x, int bits, bool preferUpper) {
    const int top = (1 << bits) - 1;
    // Values at or past either end take the end codes without any search.
    if (x <= 0)
        return 0;
    if (x >= 255)
        return top;
    // Starts from the code below x on a linear scale, kept below top so v + 1 exists, then picks
    // the nearer decoded neighbour. For example, with 4 bits and x = 100, v = floor(5.88) = 5
    // decodes to 82 and 6 decodes to 99, so 6 wins.
    int v = int(std::floor(x * float(top) / 255.0f));
    if (v >= top)
        v = top - 1;
    const float lower = float(ExpandFieldValue(v, bits)), upper = float(ExpandFieldValue(v + 1, bits));
    const float dl = x - lower, du = upper - x;
    if (dl < du)
        return v;
    if (du < dl)
        return v + 1;
    return preferUpper ? v + 1 : v;
}

}  // namespace

namespace {

// The fields of a colour whose opacity and 3-bit alpha code are already chosen.
QuantisedColour quantiseFields(const float rgba[4], bool isB, bool opaque, int alphaCode, int decodedAlpha,
                               bool preferUpper) {
    QuantisedColour q{};
    if (opaque) {
        const int r = quantiseChannel(rgba[0], 5, preferUpper), g = quantiseChannel(rgba[1], 5, preferUpper);
        const int blueBits = isB ? 5 : 4;
        const int b = quantiseChannel(rgba[2], blueBits, preferUpper);
        // Colour B fills the upper 16 bits with its opacity flag at bit 31. Colour A fills the
        // lower 16 with its flag at bit 15, has one blue bit fewer, and starts at bit 1, so bit 0
        // stays clear.
        q.fields = isB ? 0x80000000u | uint32_t(r) << 26 | uint32_t(g) << 21 | uint32_t(b) << 16
                       : 0x8000u | uint32_t(r) << 10 | uint32_t(g) << 5 | uint32_t(b) << 1;
        q.decoded = {{ExpandFieldValue(r, 5), ExpandFieldValue(g, 5), ExpandFieldValue(b, blueBits), 255}};
    } else {
        const int r = quantiseChannel(rgba[0], 4, preferUpper), g = quantiseChannel(rgba[1], 4, preferUpper);
        const int blueBits = isB ? 4 : 3;
        const int b = quantiseChannel(rgba[2], blueBits, preferUpper);
        // Translucent colours set no flag; the 3-bit alpha code takes the top field, and each
        // channel has one bit fewer than in the opaque layout.
        q.fields = isB ? uint32_t(alphaCode) << 28 | uint32_t(r) << 24 | uint32_t(g) << 20 | uint32_t(b) << 16
                       : uint32_t(alphaCode) << 12 | uint32_t(r) << 8 | uint32_t(g) << 4 | uint32_t(b) << 1;
        q.decoded = {
            {ExpandFieldValue(r, 4), ExpandFieldValue(g, 4), ExpandFieldValue(b, blueBits), decodedAlpha}};
    }
    return q;
}

// The 3-bit code k whose alpha (offset + step x k) is nearest a.
int nearestAlphaCode(float a, int step, int offset) {
    int best = 0;
    // Ties keep the smaller code because the comparison is strict.
    for (int k = 1; k < 8; ++k)
        if (std::fabs(a - float(offset + step * k)) < std::fabs(a - float(offset + step * best)))
            best = k;
    return best;
}

}  // namespace

QuantisedColour QuantiseColour(const float rgba[4], bool isB, bool preferUpper) {
    const float alpha = rgba[3];
    bool opaque = alpha >= 250;
    int alphaCode = 0;
    // Rounds alpha to a multiple of 34 by comparing the even multiple at or below the estimate
    // with the one above. For alpha 100: floor(100 x 15 / 255) = 5, halved to 2, so e = 68; 102 is
    // nearer, giving code 3. Alpha 248 lands on 238 but lies nearer 255, so it is stored opaque.
    // Alpha 0 or less keeps code 0.
    if (!opaque && alpha > 0) {
        const int e = 34 * int(std::floor(std::floor(alpha * 15.0f / 255.0f) / 2.0f));
        const float de = std::fabs(alpha - float(e)), dup = std::fabs(alpha - float(e + 34));
        const int nearest = dup <= de ? e + 34 : e;
        if (std::fabs(255.0f - alpha) <= std::fabs(alpha - float(nearest)) || nearest > 238)
            opaque = true;
        else
            alphaCode = nearest / 34;
    }
    return quantiseFields(rgba, isB, opaque, alphaCode, 34 * alphaCode, preferUpper);
}

uint32_t QuantiseColourPair(const float a[4], const float b[4], bool localBlocks, bool preferUpperA,
                            bool preferUpperB) {
    if (!localBlocks)
        return QuantiseColour(a, false, preferUpperA).fields | QuantiseColour(b, true, preferUpperB).fields;
    // Both colours take their opacity from colour B's flag; colour B's translucent alpha decodes
    // as 17 x (2k + 1), colour A's as 34 x k.
    const int codeB = nearestAlphaCode(b[3], 34, 17);
    // Code 7 of colour B would decode to 17 x 15 = 255, so it is stored as opaque instead; for
    // example, alpha 240 picks code 7.
    const bool opaque = b[3] >= 250 || codeB == 7;
    const int codeA = nearestAlphaCode(a[3], 34, 0);
    const uint32_t fieldsA = quantiseFields(a, false, opaque, codeA, 34 * codeA, preferUpperA).fields;
    const uint32_t fieldsB =
        quantiseFields(b, true, opaque, codeB, 17 * (2 * codeB + 1), preferUpperB).fields;
    // quantiseFields sets 0x8000 for an opaque colour A, and the mask removes it.
    return (fieldsA & ~0x8000u) | fieldsB;
}

namespace {

// Field kinds of a channel pair (colour A's field, colour B's field).
enum TableKind {
    kOpaque55,
    kOpaque45,
    kTranslucent44,
    kTranslucent34,
    kAlpha33,
    kTableKinds
};

struct TableEntry {
    uint8_t error;  // squared error, limited to 255
    uint8_t codeA, codeB;
};

constexpr int kChoices = 8;  // the four values with the direct weights, then the punch-through ones
constexpr int kChoiceWeight[kChoices] = {0, 3, 5, 8, 0, 4, 4, 8};

// Five kinds x 256 targets x 8 choices of 3-byte entries, 30720 bytes in all.
struct SingleColourTables {
    TableEntry entry[kTableKinds][256][kChoices];
};

// Decoded value of a code for a kind and colour; the alpha kind decodes as 34 x code.
int kindValue(TableKind kind, bool isB, int code) {
    switch (kind) {
        case kOpaque55:
            return ExpandFieldValue(code, 5);
        case kOpaque45:
            return ExpandFieldValue(code, isB ? 5 : 4);
        case kTranslucent44:
            return ExpandFieldValue(code, 4);
        case kTranslucent34:
            return ExpandFieldValue(code, isB ? 4 : 3);
        default:
            return 34 * code;
    }
}

// Number of codes in the field, 2 to its width in bits.
int kindCodes(TableKind kind, bool isB) {
    switch (kind) {
        case kOpaque55:
            return 32;
        case kOpaque45:
            return isB ? 32 : 16;
        case kTranslucent44:
            return 16;
        case kTranslucent34:
            return isB ? 16 : 8;
        default:
            return 8;
    }
}

const SingleColourTables& tables() {
    // Built once under std::call_once, so concurrent first callers all get the finished tables.
    static SingleColourTables* built = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        built = new SingleColourTables;
        for (int k = 0; k < kTableKinds; ++k) {
            const auto kind = TableKind(k);
            const int codesA = kindCodes(kind, false), codesB = kindCodes(kind, true);
            // Pairs stay close (A at most about two steps below B), so that a flat block also blends
            // well with slightly different neighbours.
            const int spread = 2 * (255 / (kindCodes(kind, false) - 1)) + 1;
            for (int target = 0; target < 256; ++target)
                for (int choice = 0; choice < kChoices; ++choice) {
                    int bestError = 1 << 30, bestSpread = 1 << 30;
                    TableEntry best{255, 0, 0};
                    // Tries every pair with B not below A and within the spread. It keeps the
                    // lowest squared blend error and, on equal error, the narrower pair. If no
                    // pair qualifies, the entry stays at error 255 with codes 0.
                    for (int a = 0; a < codesA; ++a) {
                        const int va = kindValue(kind, false, a);
                        for (int b = 0; b < codesB; ++b) {
                            const int vb = kindValue(kind, true, b);
                            if (vb < va || vb - va > spread)
                                continue;
                            const int d = BlendChannel(va, vb, kChoiceWeight[choice]) - target;
                            const int error = d * d;
                            if (error < bestError || (error == bestError && vb - va < bestSpread)) {
                                bestError = error;
                                bestSpread = vb - va;
                                // Errors are stored capped at 255, so a stored 255 may stand for a
                                // larger real error.
                                best = {uint8_t(error > 255 ? 255 : error), uint8_t(a), uint8_t(b)};
                            }
                        }
                    }
                    built->entry[k][target][choice] = best;
                }
        }
    });
    return *built;
}

}  // namespace

uint32_t FitSingleColour(const uint8_t rgba[4], int variant) {
    const SingleColourTables& t = tables();
    // Opaque colours use 5-5-4 fields for A and 5-5-5 for B, and alpha is ignored. Translucent
    // ones use 4-4-3 and 4-4-4, plus a 3-bit alpha in each colour.
    const bool opaque = rgba[3] >= 250;
    const TableKind kinds[4] = {opaque ? kOpaque55 : kTranslucent44, opaque ? kOpaque55 : kTranslucent44,
                                opaque ? kOpaque45 : kTranslucent34, kAlpha33};
    const int channels = opaque ? 3 : 4;
    // variant must be 0 or 1 and selects choices 0-3 or 4-7; on equal summed error the earlier
    // choice wins.
    int bestChoice = 4 * variant, bestError = 1 << 30;
    for (int choice = 4 * variant; choice < 4 * variant + 4; ++choice) {
        int error = 0;
        for (int c = 0; c < channels; ++c)
            error += t.entry[kinds[c]][rgba[c]][choice].error;
        if (error < bestError) {
            bestError = error;
            bestChoice = choice;
        }
    }
    int code[2][4];
    for (int c = 0; c < channels; ++c) {
        const TableEntry& e = t.entry[kinds[c]][rgba[c]][bestChoice];
        code[0][c] = e.codeA;
        code[1][c] = e.codeB;
    }
    // The opaque word sets both opacity flags; the translucent word sets neither and puts each
    // colour's alpha code in its top field.
    if (opaque)
        return 0x8000u | uint32_t(code[0][0]) << 10 | uint32_t(code[0][1]) << 5 | uint32_t(code[0][2]) << 1 |
               0x80000000u | uint32_t(code[1][0]) << 26 | uint32_t(code[1][1]) << 21 |
               uint32_t(code[1][2]) << 16;
    return uint32_t(code[0][3]) << 12 | uint32_t(code[0][0]) << 8 | uint32_t(code[0][1]) << 4 |
           uint32_t(code[0][2]) << 1 | uint32_t(code[1][3]) << 28 | uint32_t(code[1][0]) << 24 |
           uint32_t(code[1][1]) << 20 | uint32_t(code[1][2]) << 16;
}

}  // namespace ortex
