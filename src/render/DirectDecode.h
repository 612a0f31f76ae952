#pragma once

// What decoding a texture file straight into its first level came to (JpegTexture.h, PngTexture.h).
enum class DirectDecode {
    NotHandled,  // not a file of the kinds decoded this way: nothing allocated, FreeImage decodes it
    Decoded,
    // The picture is whole in size and shown as decoded, but the decoder met damage in its data
    // (corrupt entropy-coded data, a bad checksum, data that ends early: the rows it never reached
    // are mid grey); the messages say what.
    DecodedDamaged,
    Damaged,  // nothing to show: broken before any row, or of another size than its header was judged by
    Stopped,  // the stop flag turned true: the decode ended between two rows or scans
};

// A decoder's messages hold every error and its first few warnings, so that a file that warns on
// every row does not crowd out the error that ends its decode; past those the warnings are counted.
constexpr int kWarningsShown = 3;
