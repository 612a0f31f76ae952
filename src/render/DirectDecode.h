#pragma once

// What decoding a texture file straight into its first level came to (JpegTexture.h, PngTexture.h).
enum class DirectDecode {
    NotHandled,  // not a file of the kinds decoded this way: nothing allocated, FreeImage decodes it
    Decoded,
    Damaged,  // broken, cut short, or of another size than its header was judged by
    Stopped,  // the stop flag turned true: the decode ended between two rows or scans
};
