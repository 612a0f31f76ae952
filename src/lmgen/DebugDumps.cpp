// Debug images of the generator's buffers. They go only into the folder the caller names; without
// one nothing is written.
#include "base/BitmapFile.h"
#include "lmgen/LmGen.h"
#include "qvn/Strings.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>

namespace lmgen {
namespace {

// Turns a scaled channel value into a byte by truncation: negatives and NaN (which fail the v > 0
// test) give 0, anything from 255 up gives 255, and 12.7 gives 12.
uint8_t ToByte(float v) {
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

}  // namespace

// Writes width x height texels of four bytes as a PNG named after name, with the first row at the
// top. The masks read the bytes as blue, green, red, alpha. Returns false when nothing could be
// written, including when no folder was set.
bool LmGen::SaveDebugImage(const std::wstring& name, int width, int height, const uint8_t* bgra) {
    if (debugFolder_.empty() || width <= 0 || height <= 0 || name.empty())
        return false;
    // A name is a file name inside the folder, never a path out of it.
    if (name.find_first_of(L"/\\") != std::wstring::npos || name == L"." || name == L"..")
        return false;
    // The row pitch is exactly width * 4, so bgra must hold that many bytes per row with no
    // padding.
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBits(const_cast<uint8_t*>(bgra), width, height, width * 4, 32,
                                                    0xff0000, 0xff00, 0xff, TRUE);
    if (!bitmap)
        return false;
    const std::string path = debugFolder_ + "/" + qvn::WStringToUTF8(name) + ".png";
    const bool saved = SaveBitmapFile(bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
    return saved;
}

// Draws one image per light-map atlas, named Material0, Material1 and so on. Each is a white
// square of the atlas size, with every cell and sub-cell of the atlas's nodes filled red.
void LmGen::DumpCellLayout() {
    const int size = lightMapAtlasSize;
    std::vector<uint8_t> image(static_cast<size_t>(size) * size * 4);
    for (size_t a = 0; a < lightMaps.size(); ++a) {
        std::fill(image.begin(), image.end(), 0xff);
        const auto paint = [&](const LmCell& c) {
            // Each cell is clipped to the atlas, so a cell that reaches past an edge, or starts at
            // a negative origin, paints only the part that lies inside.
            for (int y = std::max(c.y, 0); y < std::min(c.y + c.height, size); ++y) {
                for (int x = std::max(c.x, 0); x < std::min(c.x + c.width, size); ++x) {
                    uint8_t* p = &image[4 * (static_cast<size_t>(y) * size + x)];
                    p[0] = 0;  // blue
                    p[1] = 0;  // green
                    p[2] = 0xff;
                    p[3] = 0xff;
                }
            }
        };
        for (const LmNode* node : lightMaps[a].nodes) {
            for (const auto& cell : node->cells) {
                paint(*cell);
                for (const auto& sub : cell->subCells)
                    paint(*sub);
            }
        }
        SaveDebugImage(L"Material" + std::to_wstring(a), size, size, image.data());
    }
}

// Scales and offsets every float, alpha included, so pixels must hold four floats per texel, in
// the byte order SaveDebugImage reads.
void LmGen::DumpFloat4Image(const std::wstring& name, int width, int height, const float* pixels, float scale,
                            float offset) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = ToByte(pixels[i] * scale + offset);
    SaveDebugImage(name, width, height, image.data());
}

// Three floats per texel fill bytes 0 to 2 in order, so the first float lands in the blue slot;
// alpha is always opaque.
void LmGen::DumpFloat3Image(const std::wstring& name, int width, int height, const float* pixels, float scale,
                            float offset) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        for (int c = 0; c < 3; ++c)
            image[4 * i + c] = ToByte(pixels[3 * i + c] * scale + offset);
        image[4 * i + 3] = 255;
    }
    SaveDebugImage(name, width, height, image.data());
}

// Shows first in red and second in green, each through the same scale and offset, with blue at
// zero and alpha opaque.
void LmGen::DumpTwoPlaneImage(const std::wstring& name, int width, int height, const float* first,
                              const float* second, float scale, float offset) {
    std::vector<uint8_t> image(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        image[4 * i + 2] = ToByte(first[i] / scale + offset);  // red
        image[4 * i + 1] = ToByte(second[i] / scale + offset);
        image[4 * i + 0] = 0;
        image[4 * i + 3] = 255;
    }
    SaveDebugImage(name, width, height, image.data());
}

}  // namespace lmgen
