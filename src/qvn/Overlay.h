// Screen overlays of a scene: an image at a corner or the centre of the viewport, and a text
// overlay whose values are stored but not drawn.
#pragma once

#include "qvn/Serializable.h"
#include "qvn/Texture.h"
#include "qvn/Types.h"

#include <string>

namespace qvn {

struct DrawContext;

class Overlay : public Serializable {
public:
    enum Placement : int32_t {
        kTopLeft = 0,
        kTopRight = 1,
        kBottomLeft = 2,
        kBottomRight = 3,
        kCenter = 4
    };

    std::wstring name;
    int32_t placement = kTopLeft;
    bool flag = false;

    Overlay() = default;
    Overlay(const std::wstring& name, int32_t placement, bool flag);

    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
    virtual void Render(DrawContext&) {}
    virtual void PrepareGL(DrawContext&) {}
    virtual void ReleaseGL() {}
};

using OverlayPtr = boost::shared_ptr<Overlay>;

class TextOverlay : public Overlay {
public:
    std::wstring firstString;
    std::wstring secondString;
    int32_t intValues[3] = {0, 0, 0};
    uint8_t byteValue = 0;
    Vector4 floatValues = Vector4::Zero();

    TextOverlay() = default;
    TextOverlay(const std::wstring& name, int32_t placement, bool flag) : Overlay(name, placement, flag) {}

    int32_t GetClassId() const override { return kClassTextOverlay; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

// Inclusive pixel corners of an image overlay.
struct OverlayRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const OverlayRect&) const = default;
};

class ImageOverlay : public Overlay {
public:
    std::wstring imagePath;
    TexturePtr texture;

    ImageOverlay() = default;
    // Loads the image into a colour texture that clamps at its edges.
    ImageOverlay(const std::wstring& name, int32_t placement, const std::wstring& imagePath, bool flag);

    // The rectangle for an image of width x height in a viewport, 30 pixels from the edges (or
    // centred); false for a placement outside 0..4, which draws nothing.
    static bool ComputeRect(int32_t placement, int32_t width, int32_t height, int32_t viewportWidth,
                            int32_t viewportHeight, OverlayRect& rect);

    int32_t GetClassId() const override { return kClassImageOverlay; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
    void Render(DrawContext& context) override;
    void PrepareGL(DrawContext& context) override;
    void ReleaseGL() override;
};

}  // namespace qvn
