/*
 * Builds textures from image files or raw bytes, checks that the byte count fits the declared
 * size, pitch and format, hands the bytes to the installed GLDevice for upload, and serialises
 * them. RequiredBytes and HasValidData are the check that both Deserialize and the GL upload rely
 * on before the bytes are read. Once the device has released the CPU bytes, Serialize stores none
 * and a later Upload does nothing.
 */
#include "qvn/Texture.h"

#include "qvn/WideBitmapFile.h"
#include "qvn/GLDevice.h"
#include "qvn/Serializer.h"

#include <FreeImage.h>

#include <cstring>

namespace qvn {

// Four bits per pixel give w*w/2 bytes, never less than 32: w = 16 gives 128, w = 4 gives 32.
int64_t CompressedLevelBytes(int64_t w) {
    return std::max<int64_t>(32, w * w / 2);
}

// Halves w until 0, so w = 16 sums 128 + 32 + 32 + 32 + 32 = 256; odd edges round down, w = 6
// giving 32 + 32 + 32 = 96.
int64_t CompressedChainBytes(int64_t w) {
    int64_t total = 0;
    for (; w > 0; w /= 2)
        total += CompressedLevelBytes(w);
    return total;
}

Texture::Texture(int32_t k, const std::wstring& n, const std::wstring& p) : name(n), kind(k), path(p) {
    // Light maps are sampled without MIP levels and do not repeat past their edges.
    if (kind == kLightMap) {
        minFilter = kGLLinear;
        wrapS = wrapT = kGLClampToEdge;
    }
    FIBITMAP* bitmap = LoadBitmapFile(path, 0);
    if (!bitmap)
        return;
    // SetFromBitmap copies the image, so the bitmap is freed whether or not the conversion worked.
    SetFromBitmap(bitmap);
    FreeImage_Unload(bitmap);
}

Texture::~Texture() {
    ReleaseGL();
}

void Texture::SetData(int32_t length, const void* bytes) {
    // A negative length counts as zero; width, height and format are left for HasValidData to
    // check against the bytes.
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    pixels = std::make_unique<std::vector<uint8_t>>(n);
    if (n)
        std::memcpy(pixels->data(), bytes, n);
    byteLength = static_cast<int32_t>(n);
}

void Texture::SetFromBitmap(FIBITMAP* bitmap) {
    // Transparency is read from the original, before the conversion to 32 bits.
    hasAlpha = FreeImage_IsTransparent(bitmap) != 0;
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(bitmap);
    if (!converted)
        return;
    width = static_cast<int32_t>(FreeImage_GetWidth(converted));
    height = static_cast<int32_t>(FreeImage_GetHeight(converted));
    pitch = static_cast<int32_t>(FreeImage_GetPitch(converted));
    auto bytes = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(pitch) * height);
    FreeImage_ConvertToRawBits(bytes->data(), converted, pitch, 32, 0xFF0000, 0x00FF00, 0x0000FF, FALSE);
    FreeImage_Unload(converted);
    // The raw bits are B, G, R, A in memory; the texture keeps R, G, B, A.
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bytes->data() + static_cast<size_t>(y) * pitch;
        for (int32_t x = 0; x < width; ++x)
            std::swap(row[4 * x], row[4 * x + 2]);
    }
    byteLength = static_cast<int32_t>(bytes->size());
    pixels = std::move(bytes);
    format = kRGBA8;
}

int64_t Texture::RequiredBytes() const {
    // Worked case: 3x2 RGB8 with pitch 12 needs 12*2 = 24 bytes; with pitch 8, short of 3*3 = 9,
    // it answers -1.
    if (width < 0 || height < 0 || pitch < 0)
        return -1;
    int64_t bytesPerPixel = 0;
    switch (format) {
        case kRGBA8:
            bytesPerPixel = 4;
            break;
        case kRGB8:
            bytesPerPixel = 3;
            break;
        case kRGBA5551:
            bytesPerPixel = 2;
            break;
        case kRGBA32F:
            bytesPerPixel = 16;
            break;
        // The block formats ignore pitch and hold a whole MIP chain, so their size follows the
        // width alone.
        case kCompressedRGB:
        case kCompressedRGBA:
            if (width != height)
                return -1;
            return CompressedChainBytes(width);
        default:
            // An unknown format needs 0 bytes, so any byte count passes HasValidData.
            return 0;
    }
    if (width == 0 || height == 0)
        return 0;
    if (pitch < bytesPerPixel * width)
        return -1;
    return static_cast<int64_t>(pitch) * height;
}

bool Texture::HasValidData() const {
    if (!pixels)
        return true;
    const int64_t required = RequiredBytes();
    // Bytes beyond the requirement pass; a byteLength out of step with the vector does not.
    return required >= 0 && byteLength >= 0 && static_cast<size_t>(byteLength) == pixels->size() &&
           byteLength >= required;
}

void Texture::Upload(DrawContext& context) {
    // glName is set once the device has run, so a texture uploads at most once until ReleaseGL.
    if (glName || !pixels)
        return;
    GetGLDevice().UploadTexture(*this, context);
}

void Texture::ReleaseGL() {
    if (!glName)
        return;
    GetGLDevice().DeleteTexture(glName);
    glName = 0;
}

void Texture::Serialize(Serializer& s) const {
    s << name << kind << width << height << pitch << format << hasAlpha << textureMatrix << minFilter
      << magFilter << wrapS << wrapT;
    // What is present is what is stored: a texture whose bytes went to the GPU stores none.
    if (pixels) {
        s.WriteCount(pixels->size());
        s.WriteBytes(pixels->data(), pixels->size());
    } else {
        s.WriteCount(0);
    }
}

void Texture::Deserialize(Serializer& s) {
    s >> name >> kind >> width >> height >> pitch >> format >> hasAlpha >> textureMatrix >> minFilter >>
        magFilter >> wrapS >> wrapT;
    const int32_t n = s.ReadCount(1);
    // Old pixels go first, so a short read leaves the texture without bytes rather than with stale
    // ones.
    pixels.reset();
    byteLength = 0;
    if (n > 0) {
        auto bytes = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(n));
        if (s.ReadBytes(bytes->data(), bytes->size())) {
            pixels = std::move(bytes);
            byteLength = n;
        }
    }
    // Negative sizes, or bytes that do not fit the fields just read, mark the stream failed.
    if (width < 0 || height < 0 || pitch < 0 || !HasValidData())
        s.Fail();
}

}  // namespace qvn
