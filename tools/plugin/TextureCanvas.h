#pragma once

// A small RGBA raster for the sample scene's generated textures: filled rectangles, one-pixel
// lines and smooth-edged discs, written as PNG through FreeImage, so that the plug-in needs no GUI
// library to paint them.

#include <cstdint>
#include <string>
#include <vector>

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

class TextureCanvas {
public:
    TextureCanvas(int width, int height, Rgba fill = {0, 0, 0, 0});

    int width() const { return width_; }
    int height() const { return height_; }
    Rgba pixel(int x, int y) const { return pixels_[size_t(y) * width_ + x]; }

    // Clipped to the canvas.
    void fillRect(int x, int y, int w, int h, Rgba colour);
    // Every pixel on the line from (x0, y0) to (x1, y1), both ends included.
    void drawLine(int x0, int y0, int x1, int y1, Rgba colour);
    // A disc with an edge smoothed over one pixel, blended over what is there.
    void fillDisc(int cx, int cy, int radius, Rgba colour);

    // Writes a PNG (with alpha when hasAlpha); false on failure.
    bool savePng(const std::string& path, bool hasAlpha) const;

private:
    void blend(int x, int y, Rgba colour, float coverage);

    int width_, height_;
    std::vector<Rgba> pixels_;
};
