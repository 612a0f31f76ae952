#pragma once

// A resource folder made by the test: "CubeMaps/<name>/" folders whose six faces are PNG data
// under ".jpg" names. Face k is filled with FaceColour(k) and carries a 16 x 16 mark of
// MarkColour(k, corner) in each corner (0 top left, 1 top right, 2 bottom left, 3 bottom right),
// so that a lookup proves which face, and which way up, a direction sees.

#include "sky/CubeFaceLookup.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// The faces by the names the sky gives them.
using sky::CubeFaceBK, sky::CubeFaceCount, sky::CubeFaceDN, sky::CubeFaceFR, sky::CubeFaceLF, sky::CubeFaceRT,
    sky::CubeFaceUP, sky::kCubeFaceNames;

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << '(' << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ')';
}

inline Rgb FaceColour(int face) {
    static const Rgb colours[CubeFaceCount] = {{200, 40, 40},  {40, 200, 40},  {40, 40, 200},
                                               {200, 200, 40}, {200, 40, 200}, {40, 200, 200}};
    return colours[face];
}

inline Rgb MarkColour(int face, int corner) {
    return {static_cast<uint8_t>(10 + face * 10), static_cast<uint8_t>(100 + corner * 30), 250};
}

constexpr int kMarkSize = 16;

// Writes a size x size face image as PNG to path (whatever its extension).
inline void WriteFaceFile(const std::filesystem::path& path, int face, int size) {
    FIBITMAP* bitmap = FreeImage_Allocate(size, size, 24);
    ASSERT_NE(bitmap, nullptr);
    for (int row = 0; row < size; ++row) {
        // FreeImage stores the bottom row first.
        BYTE* line = FreeImage_GetScanLine(bitmap, size - 1 - row);
        for (int column = 0; column < size; ++column) {
            const bool top = row < kMarkSize, bottom = row >= size - kMarkSize;
            const bool left = column < kMarkSize, right = column >= size - kMarkSize;
            Rgb c = FaceColour(face);
            if ((top || bottom) && (left || right))
                c = MarkColour(face, (bottom ? 2 : 0) + (right ? 1 : 0));
            line[column * 3 + FI_RGBA_RED] = c.r;
            line[column * 3 + FI_RGBA_GREEN] = c.g;
            line[column * 3 + FI_RGBA_BLUE] = c.b;
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), PNG_Z_BEST_SPEED));
    FreeImage_Unload(bitmap);
}

class TempResources {
public:
    TempResources() {
        char pattern[] = "/tmp/lr-cubemaps-XXXXXX";
        root_ = mkdtemp(pattern);
        std::filesystem::create_directories(root_ / "CubeMaps");
    }
    ~TempResources() {
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path cubeMaps() const { return root_ / "CubeMaps"; }

    // A cube-map folder with all six faces, or only those in `faces`.
    void AddCubeMap(const std::string& name, int size = 1024,
                    std::array<bool, CubeFaceCount> faces = {1, 1, 1, 1, 1, 1}) {
        const auto folder = cubeMaps() / name;
        std::filesystem::create_directories(folder);
        for (int k = 0; k < CubeFaceCount; ++k)
            if (faces[k])
                WriteFaceFile(folder / (std::string(kCubeFaceNames[k]) + ".jpg"), k, size);
    }

private:
    std::filesystem::path root_;
};

// Points the resource lookup at a folder for the life of the object.
class ResourceOverride {
public:
    explicit ResourceOverride(const std::filesystem::path& folder) {
        const char* old = std::getenv("LUMAROAM_RESOURCES");
        if (old)
            old_ = old, hadOld_ = true;
        setenv("LUMAROAM_RESOURCES", folder.c_str(), 1);
    }
    ~ResourceOverride() {
        if (hadOld_)
            setenv("LUMAROAM_RESOURCES", old_.c_str(), 1);
        else
            unsetenv("LUMAROAM_RESOURCES");
    }

private:
    std::string old_;
    bool hadOld_ = false;
};
