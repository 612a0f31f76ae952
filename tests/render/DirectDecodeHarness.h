#pragma once

// What the tests of the direct texture decoders share: the real textures they start from, and a
// decode of a file's bytes as the texture cache runs it (the JPEG decoder, then the PNG one).

#include "../support/HostileFiles.h"
#include "base/ImageFileHeader.h"
#include "render/JpegTexture.h"
#include "render/PngTexture.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace decodetest {

// Debian's assimp-testmodels: photographs and drawings that models really use.
inline const std::string kModels = "/usr/share/assimp/models/";

inline bool HaveModels() {
    return std::filesystem::exists(kModels + "3DS/test.png");
}

inline std::vector<TextureLevel> Chain(int width, int height) {
    std::vector<TextureLevel> levels;
    for (int w = width, h = height;; w /= 2, h /= 2) {
        levels.push_back(TextureLevel::Allocate(w, h, 4));
        if (w <= 1 || h <= 1)
            return levels;
    }
}

struct Decoded {
    DirectDecode result = DirectDecode::NotHandled;
    std::vector<TextureLevel> levels;
    std::string messages;
    bool transparent = false;

    const TextureLevel& First() const { return levels.at(0); }
};

// Decodes file as the cache does, with the header's size width x height.
inline Decoded DecodeFile(FILE* file, int width, int height, int reduce) {
    Decoded out;
    const std::atomic<bool> stop{false};
    out.result = DecodeJpegTexture(file, width, height, reduce, Chain, out.levels, out.messages, stop, 1000);
    if (out.result == DirectDecode::NotHandled)
        out.result = DecodePngTexture(file, width, height, reduce, Chain, out.levels, out.transparent,
                                      out.messages, stop);
    return out;
}

inline Decoded DecodeBytes(const std::vector<uint8_t>& bytes, int width, int height, int reduce) {
    FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!file)
        return {};
    Decoded out = DecodeFile(file, width, height, reduce);
    std::fclose(file);
    return out;
}

// The texel at (x, y) of a level: B, G, R, A.
inline const uint8_t* Texel(const TextureLevel& level, int x, int y) {
    return level.pixels + size_t(y) * size_t(level.rowBytes) + 4 * size_t(x);
}

// A real texture saved again by FreeImage with flags (interlaced, grey, another quality), so that
// the kinds the models do not hold start from real pictures too.
inline std::vector<uint8_t> Resaved(const std::string& from, const std::string& to, int flags, bool grey) {
    FIBITMAP* picture = FreeImage_Load(FreeImage_GetFileType(from.c_str()), from.c_str());
    EXPECT_NE(picture, nullptr) << from;
    FIBITMAP* saved = grey ? FreeImage_ConvertToGreyscale(picture) : FreeImage_ConvertTo24Bits(picture);
    EXPECT_TRUE(FreeImage_Save(FreeImage_GetFIFFromFilename(to.c_str()), saved, to.c_str(), flags)) << to;
    FreeImage_Unload(saved);
    FreeImage_Unload(picture);
    return hostile::ReadBytes(to);
}

// The header walk's view of a file's bytes (it reads a file, whose size it looks up).
inline ImageFileHeader HeaderOf(const std::vector<uint8_t>& bytes) {
    const std::string path = testing::TempDir() + "/header-" + std::to_string(getpid());
    hostile::WriteBytes(path, bytes);
    ImageFileHeader header;
    EXPECT_TRUE(ReadImageFileHeader(path.c_str(), ImageLimits(), header)) << header.problem;
    std::filesystem::remove(path);
    return header;
}

}  // namespace decodetest
