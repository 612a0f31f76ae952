/*
 * Paints into a plain RGBA raster held row by row, with y down, where pixel (x, y) sits at index
 * y·width + x. `fillRect` and `drawLine` overwrite pixels. `fillDisc` mixes into what is already
 * there through `blend`, weighted by how much of each pixel the disc covers. `savePng` copies the
 * raster into a FreeImage bitmap, flipping rows and reordering channels, and hands it to
 * `SaveBitmapFile`.
 */
#include "TextureCanvas.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/BitmapFile.h"

TextureCanvas::TextureCanvas(int width, int height, Rgba fill)
    : width_(width), height_(height), pixels_(size_t(width) * height, fill) {}

void TextureCanvas::fillRect(int x, int y, int w, int h, Rgba colour) {
    // The bounds clip to the canvas, and a zero or negative w or h draws nothing. For example,
    // fillRect(-2, 0, 5, 1) writes x = 0..2 of row 0.
    for (int j = std::max(y, 0); j < std::min(y + h, height_); ++j)
        for (int i = std::max(x, 0); i < std::min(x + w, width_); ++i)
            pixels_[size_t(j) * width_ + i] = colour;
}

void TextureCanvas::drawLine(int x0, int y0, int x1, int y1, Rgba colour) {
    // Bresenham's line: each step moves one pixel along the major axis.
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // `dy` is kept negative. Comparing twice the error with `dy` and `dx` decides whether to step
    // in x, in y, or both. Trace (0,0)→(3,1): dx=3, dy=-1, error=2, which plots (0,0), (1,0),
    // (2,1), (3,1).
    int error = dx + dy;
    for (;;) {
        // Off-canvas points are skipped but the walk goes on, so only the visible part of the line
        // is drawn.
        if (x0 >= 0 && x0 < width_ && y0 >= 0 && y0 < height_)
            pixels_[size_t(y0) * width_ + x0] = colour;
        if (x0 == x1 && y0 == y1)
            return;
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

void TextureCanvas::blend(int x, int y, Rgba colour, float coverage) {
    // There is no bounds check here; (x, y) must lie on the canvas, which `fillDisc` ensures by
    // clamping its loops.
    Rgba& d = pixels_[size_t(y) * width_ + x];
    const float sa = coverage * float(colour.a) / 255.0f;
    const float da = float(d.a) / 255.0f;
    // This is "over" compositing with straight alpha. For example, opaque red at coverage 0.5 over
    // a transparent pixel gives sa=0.5, da=0 and outA=0.5; red stays 255 and alpha becomes
    // lround(127.5)=128.
    const float outA = sa + da * (1 - sa);
    // Both sides are fully transparent: the pixel is left as is, which also avoids dividing by
    // zero.
    if (outA <= 0)
        return;
    auto channel = [&](uint8_t s, uint8_t dst) {
        return uint8_t(std::lround((float(s) * sa + float(dst) * da * (1 - sa)) / outA));
    };
    d = {channel(colour.r, d.r), channel(colour.g, d.g), channel(colour.b, d.b),
         uint8_t(std::lround(outA * 255))};
}

void TextureCanvas::fillDisc(int cx, int cy, int radius, Rgba colour) {
    for (int y = std::max(cy - radius - 1, 0); y <= std::min(cy + radius + 1, height_ - 1); ++y)
        for (int x = std::max(cx - radius - 1, 0); x <= std::min(cx + radius + 1, width_ - 1); ++x) {
            // Coverage of the pixel square from its centre's distance to the edge.
            const float d = std::hypot(float(x) + 0.5f - float(cx), float(y) + 0.5f - float(cy));
            // Coverage runs from 1 to 0 as the pixel centre crosses the circle. With radius 3, a
            // centre at distance 2.5 gives 1, at 3.0 gives 0.5, and at 3.5 gives 0.
            const float coverage = std::clamp(float(radius) + 0.5f - d, 0.0f, 1.0f);
            if (coverage > 0)
                blend(x, y, colour, coverage);
        }
}

bool TextureCanvas::savePng(const std::string& path, bool hasAlpha) const {
    const int bpp = hasAlpha ? 32 : 24;
    FIBITMAP* bitmap = FreeImage_Allocate(width_, height_, bpp);
    if (!bitmap)
        return false;
    // Each row is fetched with `FreeImage_GetScanLine` rather than computed from `step`, because
    // FreeImage may pad its rows.
    const int step = bpp / 8;
    for (int y = 0; y < height_; ++y) {
        // FreeImage keeps rows bottom-up, each pixel in B, G, R(, A) order.
        BYTE* row = FreeImage_GetScanLine(bitmap, height_ - 1 - y);
        for (int x = 0; x < width_; ++x) {
            const Rgba& p = pixels_[size_t(y) * width_ + x];
            BYTE* out = row + x * step;
            out[FI_RGBA_RED] = p.r;
            out[FI_RGBA_GREEN] = p.g;
            out[FI_RGBA_BLUE] = p.b;
            if (hasAlpha)
                out[FI_RGBA_ALPHA] = p.a;
        }
    }
    // The bitmap is freed whether or not the save worked.
    const bool saved = SaveBitmapFile(bitmap, path.c_str());
    FreeImage_Unload(bitmap);
    return saved;
}
