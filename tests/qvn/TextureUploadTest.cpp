// Texture uploads in a form this GL takes, checked by reading the GL texture back.
#include "EglContext.h"

#include "qvn/DrawContext.h"
#include "qvn/Texture.h"
#include "qvn/gl/OpenGLDrawingDevice.h"

#include "ortex/Decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qvn {
namespace {

using testing::EglContext;

// Each test needs a current GL context and the OpenGL device installed before any Texture::Upload.
// SetUp stops the test with the context's error if the context failed.
class TextureUpload : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        InstallOpenGLDevice();
    }

    // Sets the layout fields and hands the bytes to SetData. GL_NEAREST, a filter without mipmaps,
    // is the default here, so each texture gets a single level unless a test sets another filter.
    static void Fill(Texture& t, int32_t format, int32_t width, int32_t height, int32_t pitch,
                     const std::vector<uint8_t>& bytes) {
        t.format = format, t.width = width, t.height = height, t.pitch = pitch;
        t.minFilter = GL_NEAREST;
        t.SetData(static_cast<int32_t>(bytes.size()), bytes.data());
    }

    // Level 0 of the texture as R, G, B, A bytes (or floats), bottom row first.
    template <class T>
    std::vector<T> ReadBack(const Texture& t, GLenum type, int channels = 4) {
        std::vector<T> out(static_cast<size_t>(t.width) * t.height * channels);
        glBindTexture(GL_TEXTURE_2D, t.glName);
        // Pack alignment 1 keeps read rows unpadded, so a 3-texel RGB row comes back as 9 bytes
        // and fits the exactly sized vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, channels == 4 ? GL_RGBA : GL_RGB, type, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }

    // GL reports 0 for a level that was never given an image, which the mipmap and bad-size tests
    // rely on.
    static GLint LevelParameter(const Texture& t, int level, GLenum parameter) {
        GLint value = 0;
        glBindTexture(GL_TEXTURE_2D, t.glName);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, parameter, &value);
        glBindTexture(GL_TEXTURE_2D, 0);
        return value;
    }

    EglContext gl{4, 4};
    DrawContext context;
};

// Pitch 12 against 2 x 4 = 8 texel bytes per row: the 99 padding bytes must not reach the texture,
// and GL_UNPACK_ALIGNMENT must be back at 4 after the upload.
TEST_F(TextureUpload, PaddedRowsUploadWithoutThePadding) {
    Texture t;
    // 2 x 2 RGBA rows of 12 bytes: 4 bytes of padding after each row.
    Fill(t, Texture::kRGBA8, 2, 2, 12,
         {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99});
    t.Upload(context);
    ASSERT_NE(t.glName, 0u);
    EXPECT_EQ(ReadBack<uint8_t>(t, GL_UNSIGNED_BYTE),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    GLint unpack = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(unpack, 4);
}

TEST_F(TextureUpload, RGBAnd5551And32BitFloat) {
    Texture rgb;
    Fill(rgb, Texture::kRGB8, 3, 1, 12, {10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0});
    rgb.Upload(context);
    EXPECT_EQ(ReadBack<uint8_t>(rgb, GL_UNSIGNED_BYTE, 3),
              (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80, 90}));

    // 5-5-5-1 goes up as RGBA: red full, alpha set.
    Texture packed;
    // In native byte order, 0xF801 has red bits 15-11 all set, green and blue zero and the alpha
    // bit 0 set, which reads back as 255, 0, 0, 255.
    const uint16_t red = 0xF801;
    std::vector<uint8_t> bytes(2);
    std::memcpy(bytes.data(), &red, 2);
    Fill(packed, Texture::kRGBA5551, 1, 1, 2, bytes);
    packed.Upload(context);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(ReadBack<uint8_t>(packed, GL_UNSIGNED_BYTE), (std::vector<uint8_t>{255, 0, 0, 255}));

    Texture hdr;
    const float texel[4] = {2.5f, -1.0f, 0.125f, 1.0f};
    std::vector<uint8_t> floatBytes(sizeof texel);
    std::memcpy(floatBytes.data(), texel, sizeof texel);
    // One RGBA float texel takes 16 bytes per row. The 32-bit float internal format keeps 2.5 and
    // -1.0, which a normalized format would clamp.
    Fill(hdr, Texture::kRGBA32F, 1, 1, 16, floatBytes);
    hdr.Upload(context);
    EXPECT_EQ(LevelParameter(hdr, 0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA32F);
    EXPECT_EQ(ReadBack<float>(hdr, GL_FLOAT), (std::vector<float>{2.5f, -1.0f, 0.125f, 1.0f}));
}

// A mipmapping min filter on 4 x 4 gives levels down to 1 x 1 at level 2; with the fixture's
// GL_NEAREST there is no level 1.
TEST_F(TextureUpload, MipmappingFiltersGetAChain) {
    Texture t;
    Fill(t, Texture::kRGB8, 4, 4, 12, std::vector<uint8_t>(48, 200));
    t.minFilter = GL_LINEAR_MIPMAP_LINEAR;
    t.Upload(context);
    EXPECT_EQ(LevelParameter(t, 2, GL_TEXTURE_WIDTH), 1);
    Texture flat;
    Fill(flat, Texture::kRGB8, 4, 4, 12, std::vector<uint8_t>(48, 200));
    flat.Upload(context);
    EXPECT_EQ(LevelParameter(flat, 1, GL_TEXTURE_WIDTH), 0);
}

TEST_F(TextureUpload, CompressedFormatsAreDecodedByTheCodec) {
    for (int32_t format : {Texture::kCompressedRGB, Texture::kCompressedRGBA}) {
        Texture t;
        // The filler bytes i * 37 + 11 are arbitrary; the test compares the upload against ortex's
        // own decoding of the same chain.
        std::vector<uint8_t> chain(CompressedChainBytes(8));
        for (size_t i = 0; i < chain.size(); ++i)
            chain[i] = static_cast<uint8_t>(i * 37 + 11);
        Fill(t, format, 8, 8, 0, chain);
        t.Upload(context);
        ASSERT_NE(t.glName, 0u);
        std::vector<uint8_t> expected(8 * 8 * 4);
        ASSERT_EQ(ortex::DecodeTexture(expected.data(), chain.data(), 8, 8, 0, 0), 1);
        const std::vector<uint8_t> got = ReadBack<uint8_t>(t, GL_UNSIGNED_BYTE);
        for (size_t i = 0; i < got.size(); ++i) {
            if (format == Texture::kCompressedRGB && i % 4 == 3)
                continue;  // stored without alpha
            ASSERT_EQ(got[i], expected[i]) << "format " << format << " byte " << i;
        }
    }
}

// A second Upload keeps the same GL name. This light-map texture is left clamped to edge with
// texture unit 0 active, and ReleaseGL deletes the name and zeroes glName.
TEST_F(TextureUpload, OnceAndKeepingTheCpuCopyUnlessAsked) {
    Texture t(Texture::kLightMap, L"lm", L"");
    Fill(t, Texture::kRGBA8, 1, 1, 4, {1, 2, 3, 4});
    t.minFilter = GL_LINEAR;
    t.Upload(context);
    const uint32_t name = t.glName;
    ASSERT_NE(name, 0u);
    EXPECT_NE(t.pixels, nullptr);
    t.Upload(context);
    EXPECT_EQ(t.glName, name);
    GLint wrap = 0, active = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(active, GL_TEXTURE0);
    t.ReleaseGL();
    EXPECT_EQ(t.glName, 0u);
    EXPECT_FALSE(glIsTexture(name));

    context.releaseCpuData = true;
    t.Upload(context);  // the bytes are still there: it uploads again, then lets them go
    EXPECT_NE(t.glName, 0u);
    EXPECT_EQ(t.pixels, nullptr);
}

// 20 bytes cannot fill 4 rows of pitch 16, so the upload creates a name but gives level 0 no
// image, and raises no GL error.
TEST_F(TextureUpload, BytesThatDoNotMatchTheLayoutAreNotUsed) {
    Texture t;
    Fill(t, Texture::kRGBA8, 4, 4, 16, std::vector<uint8_t>(20, 1));
    t.Upload(context);
    EXPECT_NE(t.glName, 0u);
    EXPECT_EQ(LevelParameter(t, 0, GL_TEXTURE_WIDTH), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace qvn
