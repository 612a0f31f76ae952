#pragma once
// 32-bit bitmaps with a last-error code per bitmap. Texels are stored column by column, each as
// blue, green, red, alpha; row 0 is the top row. Operations that can fail return 1 or 0 and leave
// the reason in the bitmap's last error (for copies, the destination's).
#include <cstdint>

namespace ortex {

enum BitmapError : int32_t {
    kBitmapOk = 0,
    kBitmapCannotOpen = 1,
    kBitmapNoMemory = 2,
    kBitmapNoPixels = 3,
    kBitmapOutOfRange = 4,
    kBitmapNotBmp = 5,
    kBitmapBadInfoHeader = 6,
    kBitmapBadPlanesOrBits = 7,
    kBitmapBadCompression = 8,
    kBitmapUnsupportedVariant = 9,
    kBitmapBadTransform = 10,
    kBitmapTruncatedFile = 11,  // a file ended inside its headers, palette or pixel rows
    kBitmapWriteFailed = 12,    // a file or stream took fewer bytes than written
};

struct Bitmap {
    uint32_t fileSize = 0;
    uint32_t pixelOffset = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t xResolution = 0;
    uint32_t yResolution = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
    uint8_t* palette = nullptr;  // red, green, blue, 255 per entry
    uint16_t paletteCount = 0;
    uint8_t** columns = nullptr;  // width columns of height texels (B, G, R, A)
    int32_t hasAlpha = 0;
    int32_t lastError = 0;
};

// Blit transforms.
enum BitmapTransform : int {
    kTransformNone = 0,
    kTransformQuarterClockwise = 1,
    kTransformHalfTurn = 2,
    kTransformQuarterAnticlockwise = 3,
    kTransformMirrorX = 4,
    kTransformMirrorY = 5,
};

// fill: 4 bytes in storage order, or nullptr for magenta (255, 0, 255, 255 as R, G, B, A).
Bitmap* bitmap_create(int width, int height, int hasAlpha, const uint8_t* fill);
Bitmap* bitmap_create_empty(int hasAlpha);
void bitmap_free(Bitmap* bitmap);
int bitmap_is_empty(const Bitmap* bitmap);
int bitmap_get_size(Bitmap* bitmap, int* width, int* height);
int bitmap_get_error(const Bitmap* bitmap);

int bitmap_get_pixel_raw(Bitmap* bitmap, int x, int y, uint8_t* bytes);
void bitmap_peek_pixel_raw(const Bitmap* bitmap, int x, int y, uint8_t* bytes);
int bitmap_get_pixel(Bitmap* bitmap, int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue,
                     uint8_t* alpha);
int bitmap_set_pixel(Bitmap* bitmap, int x, int y, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
int bitmap_set_pixel_raw(Bitmap* bitmap, int x, int y, uint32_t value);

int bitmap_fill_rect(int x, int y, int width, int height, Bitmap* bitmap, uint32_t value);
int bitmap_draw_line(int x0, int y0, int x1, int y1, Bitmap* bitmap, uint32_t value);

int bitmap_blit(Bitmap* source, int x, int y, int width, int height, Bitmap* destination, int destX,
                int destY, int reallocate, int transform);
int bitmap_extract(Bitmap* source, int x, int y, int width, int height, Bitmap* destination, int transform);
int bitmap_copy_region(Bitmap* source, int x, int y, int width, int height, Bitmap* destination, int destX,
                       int destY);
int bitmap_crop(Bitmap* source, int x, int y, int width, int height, Bitmap* destination);
int bitmap_clone(Bitmap* source, Bitmap* destination);

// Alignment flags: bits 0-1 columns, bits 2-3 rows; 0 keeps the left (top) edges together,
// 1 centres, 2 or 3 keeps the right (bottom) edges together.
int bitmap_resize_canvas(Bitmap* bitmap, int newWidth, int newHeight, const uint8_t* fill, int alignment);

// Frees the pixel data (not the palette) and sets the size to 0 x 0.
void bitmap_release_pixels(Bitmap* bitmap);

}  // namespace ortex
