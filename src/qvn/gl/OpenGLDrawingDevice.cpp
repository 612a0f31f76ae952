/*
 * Implements the GLDevice through which textures and the scene do GL work: creating and filling
 * texture objects, deleting textures and buffers, and drawing a textured quad with the
 * fixed-function pipeline. UploadTexture sets the sampling state, checks the bytes with
 * Texture::HasValidData, then hands them to UploadImage, which packs rows through TightRows or
 * decodes the block formats before glTexImage2D. InstallOpenGLDevice registers one function-local
 * instance, which has to happen before any Texture::Upload.
 */
#include "qvn/gl/OpenGLDrawingDevice.h"

#include "qvn/DrawContext.h"
#include "qvn/GLDevice.h"
#include "qvn/Texture.h"

#include <GL/glew.h>

#ifdef QVN_HAVE_ORTEX
#include "ortex/Decoder.h"
#endif

#include <cstdio>
#include <cstring>
#include <vector>

namespace qvn {
namespace {

// Only these filters read MIP levels, so only they need glGenerateMipmap after the upload.
bool IsMipmapFilter(int32_t filter) {
    return filter == GL_NEAREST_MIPMAP_NEAREST || filter == GL_LINEAR_MIPMAP_NEAREST ||
           filter == GL_NEAREST_MIPMAP_LINEAR || filter == GL_LINEAR_MIPMAP_LINEAR;
}

// The rows as bytesPerRow each: the texture's own bytes when its pitch is that, else a packed
// copy, so that any pitch uploads.
class TightRows {
public:
    // Expects pixels present and pitch at least bytesPerRow, which HasValidData ensures for these
    // formats. For 3 pixels of RGB8 with pitch 12, rows of 9 bytes are copied out.
    TightRows(const Texture& t, size_t bytesPerRow) {
        if (static_cast<size_t>(t.pitch) == bytesPerRow) {
            data_ = t.pixels->data();
            return;
        }
        copy_.resize(bytesPerRow * t.height);
        for (int32_t y = 0; y < t.height; ++y)
            std::memcpy(copy_.data() + y * bytesPerRow, t.pixels->data() + static_cast<size_t>(y) * t.pitch,
                        bytesPerRow);
        data_ = copy_.data();
    }
    const uint8_t* data() const { return data_; }

private:
    std::vector<uint8_t> copy_;
    const uint8_t* data_ = nullptr;
};

// Uploads the image of a texture whose bytes were checked; false when its format has no image.
bool UploadImage(const Texture& t) {
    const GLsizei w = t.width, h = t.height;
    if (w == 0 || h == 0)
        return false;
    // Packed rows need alignment 1: with the default 4, a 3-pixel RGB row of 9 bytes would be read
    // as 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    switch (t.format) {
        case Texture::kRGBA8:
            // The temporary TightRows lives until the end of the full expression, so its buffer
            // outlives the glTexImage2D call.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         TightRows(t, 4 * w).data());
            return true;
        case Texture::kRGB8:
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE,
                         TightRows(t, 3 * w).data());
            return true;
        case Texture::kRGBA5551:
            // 5-5-5-1 is a four-channel packing: GL takes it only with the RGBA format.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1,
                         TightRows(t, 2 * w).data());
            return true;
        case Texture::kRGBA32F:
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT,
                         TightRows(t, 16 * w).data());
            return true;
        case Texture::kCompressedRGB:
        case Texture::kCompressedRGBA: {
#ifdef QVN_HAVE_ORTEX
            // Mesa has no decoder for this block format: decode the top level here.
            std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
            // Only the top level is decoded; lower levels come from glGenerateMipmap when the
            // filter reads them.
            if (!ortex::DecodeTextureChecked(rgba.data(), t.pixels->data(), t.pixels->size(), w, h, 0, 0)) {
                std::fprintf(stderr, "qvn: texture of %dx%d could not be decoded\n", w, h);
                return false;
            }
            // The decoded pixels are RGBA either way; the internal format drops alpha for the RGB
            // variant.
            const GLint internal = t.format == Texture::kCompressedRGB ? GL_RGB : GL_RGBA;
            glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
            return true;
#else
            std::fputs("qvn: built without the texture codec; compressed texture left empty\n", stderr);
            return false;
#endif
        }
        default:
            return false;
    }
}

// The scene graph's drawing device over the current OpenGL context.
class OpenGLDrawingDevice final : public GLDevice {
public:
    void UploadTexture(Texture& t, DrawContext& context) override {
        // Colour textures go to unit 0 and light maps to unit 1, the units ShaderProgram::Render
        // binds them to.
        glActiveTexture(t.kind == Texture::kColor ? GL_TEXTURE0 : GL_TEXTURE1);
        GLuint name = 0;
        glGenTextures(1, &name);
        // The name is recorded before any check, so a texture whose bytes are rejected still owns
        // a GL object that ReleaseGL deletes, and Texture::Upload does not try again.
        t.glName = name;
        glBindTexture(GL_TEXTURE_2D, name);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, t.minFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t.magFilter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, t.wrapS);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, t.wrapT);
        // A rejected texture keeps its parameters but gets no image.
        if (!t.HasValidData()) {
            std::fprintf(stderr, "qvn: texture bytes do not match %dx%d, pitch %d, format %d; not uploaded\n",
                         t.width, t.height, t.pitch, t.format);
        } else if (UploadImage(t) && IsMipmapFilter(t.minFilter)) {
            glGenerateMipmap(GL_TEXTURE_2D);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        // Restores GL's default unpack alignment and unit 0 for code that expects them.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glActiveTexture(GL_TEXTURE0);
        // Dropping pixels here is what makes Serialize store no bytes afterwards.
        if (context.releaseCpuData)
            t.pixels.reset();
    }

    void DeleteTexture(uint32_t name) override {
        const GLuint n = name;
        glDeleteTextures(1, &n);
    }

    void DeleteBuffers(int32_t count, const uint32_t* names) override { glDeleteBuffers(count, names); }

    void DrawTexturedQuad(uint32_t texture, int32_t x0, int32_t y0, int32_t x1, int32_t y1) override {
        // Fixed-function drawing: no program of the scene may stay bound, and texture coordinates
        // reach unit 0 only.
        glUseProgram(0);
        glActiveTexture(GL_TEXTURE0);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        // The texture matrix is reset so that no earlier transform of texture coordinates moves
        // the quad's image.
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glColor4f(1, 1, 1, 1);
        glBegin(GL_POLYGON);
        // Row 0 of the texture is the image's bottom, so t = 1 at y0 and t = 0 at y1 put the
        // image's top row at y0.
        glTexCoord2f(0, 1);
        glVertex2f(static_cast<float>(x0), static_cast<float>(y0));
        glTexCoord2f(0, 0);
        glVertex2f(static_cast<float>(x0), static_cast<float>(y1));
        glTexCoord2f(1, 0);
        glVertex2f(static_cast<float>(x1), static_cast<float>(y1));
        glTexCoord2f(1, 1);
        glVertex2f(static_cast<float>(x1), static_cast<float>(y0));
        glEnd();
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
};

}  // namespace

void InstallOpenGLDevice() {
    // One device lives for the whole program; repeated calls register the same instance.
    static OpenGLDrawingDevice device;
    SetGLDevice(&device);
}

}  // namespace qvn
