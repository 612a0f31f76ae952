// One image of the scene graph: a material's colour texture (kind 0) or a node's light map
// (kind 1). The pixel bytes stay on the CPU until the GL upload.
#pragma once

#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <memory>
#include <string>
#include <vector>

struct FIBITMAP;

namespace qvn {

struct DrawContext;

class Texture : public Serializable {
public:
    enum Kind : int32_t {
        kColor = 0,
        kLightMap = 1
    };
    enum Format : int32_t {
        kRGBA8 = 1,
        kRGB8 = 2,
        kCompressedRGB = 5,   // 4 bits per pixel, full MIP chain
        kCompressedRGBA = 6,  // as 5, with alpha
        kRGBA5551 = 7,
        kRGBA32F = 8,
    };
    // The GL enum values the filter and wrap fields hold.
    static constexpr int32_t kGLLinear = 0x2601;
    static constexpr int32_t kGLLinearMipmapLinear = 0x2703;
    static constexpr int32_t kGLRepeat = 0x2901;
    static constexpr int32_t kGLClampToEdge = 0x812F;

    std::wstring name;
    int32_t kind = kColor;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    int32_t format = 0;
    bool hasAlpha = false;
    Matrix3 textureMatrix = Matrix3::Identity();
    int32_t minFilter = kGLLinearMipmapLinear;
    int32_t magFilter = kGLLinear;
    int32_t wrapS = kGLRepeat;
    int32_t wrapT = kGLRepeat;
    int32_t byteLength = 0;
    // Null until data is set, and again after the upload; rows from the bottom of the image up.
    std::unique_ptr<std::vector<uint8_t>> pixels;
    std::wstring path;
    uint32_t glName = 0;

    Texture() = default;
    // Loads path through the image library; a file that does not load leaves an empty texture.
    Texture(int32_t kind, const std::wstring& name, const std::wstring& path);
    ~Texture() override;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    void SetData(int32_t length, const void* bytes);
    // Takes the image of a bitmap as 8-bit RGBA rows, bottom row first.
    void SetFromBitmap(FIBITMAP* bitmap);
    // Bytes a format with a fixed layout needs for width x height (with pitch), or -1 when the
    // fields are inconsistent (negative sizes, pitch too short, not square for the block formats).
    // 0 for formats that carry no uploadable layout.
    int64_t RequiredBytes() const;
    // Whether the pixel bytes match width, height, pitch and format; a texture without pixels
    // passes.
    bool HasValidData() const;

    // Leaves the CPU copy in place unless the context asks for it to be released.
    void Upload(DrawContext& context);
    void ReleaseGL();

    int32_t GetClassId() const override { return kClassTexture; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

using TexturePtr = boost::shared_ptr<Texture>;

// Bytes of one level of edge w of the compressed formats.
int64_t CompressedLevelBytes(int64_t w);
// Bytes of the MIP chain from w down to 1.
int64_t CompressedChainBytes(int64_t w);

}  // namespace qvn
