/*
 * Stores screen overlays and draws image overlays. Each subclass writes the base name, placement
 * and flag before its own fields, and reads them back in the same order. On each Render, an image
 * overlay computes its rectangle from its texture size and the current viewport, then draws it as
 * one textured quad. PrepareGL must upload the texture before it can be drawn.
 */
#include "qvn/Overlay.h"

#include "qvn/DrawContext.h"
#include "qvn/GLDevice.h"
#include "qvn/Serializer.h"

namespace qvn {

Overlay::Overlay(const std::wstring& n, int32_t p, bool f) : name(n), placement(p), flag(f) {}

void Overlay::Serialize(Serializer& s) const {
    s << name << placement << flag;
}
void Overlay::Deserialize(Serializer& s) {
    s >> name >> placement >> flag;
}

void TextOverlay::Serialize(Serializer& s) const {
    Overlay::Serialize(s);
    s << firstString << secondString << intValues[0] << intValues[1] << intValues[2] << byteValue
      << floatValues;
}

void TextOverlay::Deserialize(Serializer& s) {
    Overlay::Deserialize(s);
    s >> firstString >> secondString >> intValues[0] >> intValues[1] >> intValues[2] >> byteValue >>
        floatValues;
}

ImageOverlay::ImageOverlay(const std::wstring& n, int32_t p, const std::wstring& path, bool f)
    : Overlay(n, p, f), imagePath(path), texture(new Texture(Texture::kColor, n, path)) {
    // Clamping stops sampling from wrapping to the opposite edge of the image.
    texture->wrapS = texture->wrapT = Texture::kGLClampToEdge;
}

bool ImageOverlay::ComputeRect(int32_t placement, int32_t e, int32_t f, int32_t w, int32_t h,
                               OverlayRect& r) {
    constexpr int32_t kMargin = 30;
    switch (placement) {
        case kTopLeft:
            // The corners are inclusive, so an image e pixels wide spans x0 to x0 + e - 1.
            r = {kMargin, kMargin, e + kMargin - 1, f + kMargin - 1};
            break;
        case kTopRight:
            // For example, an image 100 wide in an 800-pixel viewport spans x from 671 to 770,
            // with its right edge 30 pixels in.
            r = {w - e - kMargin + 1, kMargin, w - kMargin, f + kMargin - 1};
            break;
        case kBottomLeft:
            r = {kMargin, h - f - kMargin + 1, e + kMargin - 1, h - kMargin};
            break;
        case kBottomRight:
            r = {w - e - kMargin + 1, h - f - kMargin + 1, w - kMargin, h - kMargin};
            break;
        case kCenter:
            // Integer halves: an image 101 wide in an 800-pixel viewport gives x0 350 and x1 450.
            r.x0 = w / 2 - e / 2;
            r.y0 = h / 2 - f / 2;
            r.x1 = r.x0 + e - 1;
            r.y1 = r.y0 + f - 1;
            break;
        default:
            return false;
    }
    return true;
}

void ImageOverlay::PreSerialize(Serializer& s) {
    s.PreSerialize(texture);
}

void ImageOverlay::Serialize(Serializer& s) const {
    Overlay::Serialize(s);
    s << imagePath << texture;
}

void ImageOverlay::Deserialize(Serializer& s) {
    Overlay::Deserialize(s);
    s >> imagePath >> texture;
}

void ImageOverlay::Render(DrawContext& context) {
    if (!texture)
        return;
    OverlayRect r;
    // A placement outside the five cases draws nothing.
    if (!ComputeRect(placement, texture->width, texture->height, context.viewportWidth,
                     context.viewportHeight, r))
        return;
    GetGLDevice().DrawTexturedQuad(texture->glName, r.x0, r.y0, r.x1, r.y1);
}

void ImageOverlay::PrepareGL(DrawContext& context) {
    if (texture)
        texture->Upload(context);
}

void ImageOverlay::ReleaseGL() {
    if (texture)
        texture->ReleaseGL();
}

}  // namespace qvn
