#pragma once
// Quantisation of colours to the stored colour fields of the standard format, and the
// single-colour tables that give the best stored pair for one flat colour.
#include <cstdint>

#include "ortex/BlockFormat.h"

namespace ortex {

// Colour fields of a quantised colour, in place within the colour word (colour A in bits 1-15,
// colour B in bits 16-31), and the colour as it decodes (8 bits per channel).
struct QuantisedColour {
    uint32_t fields;
    Rgba8 decoded;
};

// rgba in 0-255 (any real value); isB picks colour B's fields; preferUpper breaks ties between
// two representable values upwards.
QuantisedColour QuantiseColour(const float rgba[4], bool isB, bool preferUpper);

// Colour fields of A and B (no mode bit, no local flag). With local blocks, both colours share
// colour B's opacity flag (bit 31) and bit 15 is left clear for the block's local flag.
uint32_t QuantiseColourPair(const float a[4], const float b[4], bool localBlocks, bool preferUpperA,
                            bool preferUpperB);

// Colour fields of A and B (no mode bit) for a flat colour; variant 0 aims at the direct
// modulation weights, variant 1 at the punch-through weights.
uint32_t FitSingleColour(const uint8_t rgba[4], int variant);

// Decoded 8-bit values of the representable codes of a field of 3, 4 or 5 bits.
int ExpandFieldValue(int code, int bits);

}  // namespace ortex
