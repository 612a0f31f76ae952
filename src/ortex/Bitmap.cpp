/*
 * Keeps an image as 4-byte texels in blue, green, red, alpha order, stored column by column:
 * columns[x] is one allocation of height texels. Checked operations return 1 or 0 and record the
 * outcome in lastError of the bitmap they act on, which for blits is the destination. bitmap_blit
 * does the copying for extract, copy, crop, clone and canvas resizing, mapping each output texel
 * back to its source through the transform.
 */
#include "ortex/Bitmap.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "ortex/Arrays.h"

namespace ortex {

namespace {

// Shared by every failing path: the code is stored on the bitmap, and 0 is returned for the caller
// to pass straight on.
int fail(Bitmap* bitmap, int error) {
    bitmap->lastError = error;
    return 0;
}

int succeed(Bitmap* bitmap) {
    bitmap->lastError = kBitmapOk;
    return 1;
}

bool hasPixels(const Bitmap* b) {
    return b->columns != nullptr;
}

// The common checks of the per-texel operations: pixel data, a nonzero width, the position.
int checkPosition(Bitmap* bitmap, int x, int y) {
    // Returns 1 without touching lastError; each caller stores success only after its own work is
    // done.
    if (!hasPixels(bitmap))
        return fail(bitmap, kBitmapNoPixels);
    if (bitmap->width <= 0)
        return fail(bitmap, kBitmapOutOfRange);
    if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return fail(bitmap, kBitmapOutOfRange);
    return 1;
}

uint8_t* texel(const Bitmap* b, int x, int y) {
    // Indexes the column x first, then 4 bytes per row, so texel (2, 5) is bytes 20 to 23 of
    // column 2. There is no bounds check.
    return b->columns[x] + 4 * size_t(y);
}

void storeValue(uint8_t* p, uint32_t value) {
    // Stores the low byte first, so 0x80FF0000 becomes blue 0, green 0, red 0xFF, alpha 0x80.
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

uint8_t** allocColumns(int width, int height, const uint8_t* fill) {
    return reinterpret_cast<uint8_t**>(alloc_2d_array(width, height, 4, fill));
}

// Source texel of output column i, row j for a transform of a w x h source rectangle at (x, y).
void sourceOf(int transform, int x, int y, int w, int h, int i, int j, int* sx, int* sy) {
    // Example for a half turn of a 4 x 2 rectangle: output (0, 0) reads source (x + 3, y + 1).
    // bitmap_blit rejects unknown transforms before it calls this.
    switch (transform) {
        case kTransformQuarterClockwise:
            *sx = x + j;
            *sy = y + h - 1 - i;
            break;
        case kTransformHalfTurn:
            *sx = x + w - 1 - i;
            *sy = y + h - 1 - j;
            break;
        case kTransformQuarterAnticlockwise:
            *sx = x + w - 1 - j;
            *sy = y + i;
            break;
        case kTransformMirrorX:
            *sx = x + w - 1 - i;
            *sy = y + j;
            break;
        case kTransformMirrorY:
            *sx = x + i;
            *sy = y + h - 1 - j;
            break;
        default:
            *sx = x + i;
            *sy = y + j;
            break;
    }
}

}  // namespace

Bitmap* bitmap_create(int width, int height, int hasAlpha, const uint8_t* fill) {
    if (width <= 0 || height <= 0)
        return nullptr;
    // The fill used when none is given: blue and red at 255, green 0, opaque.
    uint8_t value[4] = {255, 0, 255, 255};
    if (fill)
        std::memcpy(value, fill, 4);
    // Only a hasAlpha of exactly 1 counts as alpha; in every other case the fill is made opaque.
    if (hasAlpha != 1)
        value[3] = 255;
    auto* bitmap = new (std::nothrow) Bitmap;
    if (!bitmap)
        return nullptr;
    bitmap->columns = allocColumns(width, height, value);
    if (!bitmap->columns) {
        delete bitmap;
        return nullptr;
    }
    // Width and height are set only after the columns exist, so a failed allocation leaves nothing
    // to release but the struct.
    bitmap->width = width;
    bitmap->height = height;
    bitmap->hasAlpha = hasAlpha == 1 ? 1 : 0;
    return bitmap;
}

Bitmap* bitmap_create_empty(int hasAlpha) {
    auto* bitmap = new (std::nothrow) Bitmap;
    if (bitmap)
        bitmap->hasAlpha = hasAlpha == 1 ? 1 : 0;
    return bitmap;
}

void bitmap_release_pixels(Bitmap* bitmap) {
    if (!bitmap)
        return;
    free_2d_array(bitmap->width, bitmap->height, reinterpret_cast<void**>(bitmap->columns));
    bitmap->columns = nullptr;
    bitmap->width = 0;
    bitmap->height = 0;
}

void bitmap_free(Bitmap* bitmap) {
    if (!bitmap)
        return;
    bitmap_release_pixels(bitmap);
    std::free(bitmap->palette);
    delete bitmap;
}

int bitmap_is_empty(const Bitmap* bitmap) {
    return !hasPixels(bitmap) || bitmap->width == 0;
}

int bitmap_get_size(Bitmap* bitmap, int* width, int* height) {
    if (!hasPixels(bitmap))
        return fail(bitmap, kBitmapNoPixels);
    if (bitmap->width == 0)
        return fail(bitmap, kBitmapOutOfRange);
    if (width)
        *width = bitmap->width;
    if (height)
        *height = bitmap->height;
    return succeed(bitmap);
}

int bitmap_get_error(const Bitmap* bitmap) {
    return bitmap->lastError;
}

int bitmap_get_pixel_raw(Bitmap* bitmap, int x, int y, uint8_t* bytes) {
    if (!checkPosition(bitmap, x, y))
        return 0;
    if (bytes)
        std::memcpy(bytes, texel(bitmap, x, y), 4);
    return succeed(bitmap);
}

// Unchecked: the position must lie inside a bitmap that has pixels, and lastError is left
// unchanged.
void bitmap_peek_pixel_raw(const Bitmap* bitmap, int x, int y, uint8_t* bytes) {
    std::memcpy(bytes, texel(bitmap, x, y), 4);
}

int bitmap_get_pixel(Bitmap* bitmap, int x, int y, uint8_t* red, uint8_t* green, uint8_t* blue,
                     uint8_t* alpha) {
    if (!checkPosition(bitmap, x, y))
        return 0;
    const uint8_t* p = texel(bitmap, x, y);
    // The stored order is blue, green, red, alpha; a null out-pointer is skipped.
    if (blue)
        *blue = p[0];
    if (green)
        *green = p[1];
    if (red)
        *red = p[2];
    if (alpha)
        *alpha = p[3];
    return succeed(bitmap);
}

int bitmap_set_pixel(Bitmap* bitmap, int x, int y, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    if (!checkPosition(bitmap, x, y))
        return 0;
    uint8_t* p = texel(bitmap, x, y);
    p[0] = blue;
    p[1] = green;
    p[2] = red;
    // Without alpha, the given alpha is ignored and 255 is stored.
    p[3] = bitmap->hasAlpha ? alpha : 255;
    return succeed(bitmap);
}

int bitmap_set_pixel_raw(Bitmap* bitmap, int x, int y, uint32_t value) {
    if (!checkPosition(bitmap, x, y))
        return 0;
    uint8_t* p = texel(bitmap, x, y);
    storeValue(p, value);
    // The alpha byte of the raw value is overwritten afterwards when the bitmap has no alpha.
    if (!bitmap->hasAlpha)
        p[3] = 255;
    return succeed(bitmap);
}

int bitmap_fill_rect(int x, int y, int width, int height, Bitmap* bitmap, uint32_t value) {
    if (!hasPixels(bitmap))
        return fail(bitmap, kBitmapNoPixels);
    if (bitmap->width <= 0)
        return fail(bitmap, kBitmapOutOfRange);
    // Clips to the bitmap: x = -2 with width 5 on a 10-wide bitmap gives columns 0 to 2. The end
    // is computed in long so that x + width cannot overflow int.
    long x0 = x > 0 ? x : 0, y0 = y > 0 ? y : 0;
    long x1 = long(x) + width, y1 = long(y) + height;
    if (x1 > bitmap->width)
        x1 = bitmap->width;
    if (y1 > bitmap->height)
        y1 = bitmap->height;
    if (x0 >= x1 || y0 >= y1)
        return fail(bitmap, kBitmapOutOfRange);
    for (long i = x0; i < x1; ++i)
        for (long j = y0; j < y1; ++j)
            storeValue(texel(bitmap, int(i), int(j)), value);
    return succeed(bitmap);
}

int bitmap_draw_line(int x0, int y0, int x1, int y1, Bitmap* bitmap, uint32_t value) {
    // Without pixels it reports success and leaves lastError alone, just as it does for points
    // that fall off the bitmap.
    if (!hasPixels(bitmap))
        return 1;
    double dx = double(x1) - x0, dy = double(y1) - y0;
    // The tiny addition keeps the step finite when both ends coincide; in that case only t = 0 is
    // drawn.
    double length = std::sqrt(dx * dx + dy * dy) + 1e-11;
    // Samples every half pixel so that no texel is skipped. From (0, 0) to (2, 0) the length is 2
    // and the step 0.25, so t = 0, 0.25, 0.5 and 0.75 round to x = 0, 1, 1 and 2.
    double step = 0.5 / length;
    for (double t = 0; t < 1; t += step) {
        double px = std::floor(x0 + t * dx + 0.5), py = std::floor(y0 + t * dy + 0.5);
        if (px >= 0 && py >= 0 && px < bitmap->width && py < bitmap->height)
            storeValue(texel(bitmap, int(px), int(py)), value);
    }
    return 1;
}

int bitmap_blit(Bitmap* source, int x, int y, int width, int height, Bitmap* destination, int destX,
                int destY, int reallocate, int transform) {
    if (!hasPixels(source))
        return fail(destination, kBitmapNoPixels);
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || long(x) + width > source->width ||
        long(y) + height > source->height)
        return fail(destination, kBitmapOutOfRange);
    if (source == destination) {
        // Reading and writing the same columns (or freeing them on reallocation) would corrupt the
        // copy: take the source rectangle into a temporary first.
        Bitmap* temporary = bitmap_create_empty(source->hasAlpha);
        if (!temporary)
            return fail(destination, kBitmapNoMemory);
        // The temporary takes its size from the rectangle through reallocation. If that first copy
        // fails, its error is moved to the destination.
        int ok = bitmap_blit(source, x, y, width, height, temporary, 0, 0, 1, kTransformNone);
        if (ok)
            ok =
                bitmap_blit(temporary, 0, 0, width, height, destination, destX, destY, reallocate, transform);
        else
            destination->lastError = temporary->lastError;
        bitmap_free(temporary);
        return ok;
    }
    bool turned = transform == kTransformQuarterClockwise || transform == kTransformQuarterAnticlockwise;
    // Quarter turns swap the output size, so a 4 x 2 rectangle comes out 2 x 4.
    int outW = turned ? height : width, outH = turned ? width : height;
    int alphaMode = 0;  // 0 copy, 1 force opaque, 2 clear
    if (reallocate) {
        // Columns of the right size are reused. Otherwise the new ones are allocated before the
        // old ones are released, so an allocation failure leaves the destination as it was.
        if (!(hasPixels(destination) && destination->width == outW && destination->height == outH)) {
            uint8_t** columns = allocColumns(outW, outH, nullptr);
            if (!columns)
                return fail(destination, kBitmapNoMemory);
            bitmap_release_pixels(destination);
            destination->columns = columns;
            destination->width = outW;
            destination->height = outH;
        }
        // A reallocated destination takes over the source's alpha flag, so its texels are copied
        // unchanged.
        destination->hasAlpha = source->hasAlpha;
    } else {
        if (!hasPixels(destination))
            return fail(destination, kBitmapNoPixels);
        // Without reallocation, the whole transformed rectangle must fit at (destX, destY);
        // nothing is clipped.
        if (destX < 0 || destY < 0 || long(destX) + outW > destination->width ||
            long(destY) + outH > destination->height)
            return fail(destination, kBitmapOutOfRange);
        // An opaque image pasted into a bitmap with alpha stays opaque; translucent texels copied
        // into a bitmap without alpha lose their alpha.
        if (!source->hasAlpha && destination->hasAlpha)
            alphaMode = 1;
        if (source->hasAlpha && !destination->hasAlpha)
            alphaMode = 2;
    }
    if (transform < kTransformNone || transform > kTransformMirrorY)
        return fail(destination, kBitmapBadTransform);
    // A reallocated destination is written from its origin; destX and destY count only for copies
    // into existing pixels.
    int dx0 = reallocate ? 0 : destX, dy0 = reallocate ? 0 : destY;
    for (int i = 0; i < outW; ++i) {
        uint8_t* column = destination->columns[dx0 + i];
        for (int j = 0; j < outH; ++j) {
            int sx, sy;
            sourceOf(transform, x, y, width, height, i, j, &sx, &sy);
            uint8_t* p = column + 4 * size_t(dy0 + j);
            std::memcpy(p, texel(source, sx, sy), 4);
            if (alphaMode == 1)
                p[3] = 255;
            if (alphaMode == 2)
                p[3] = 0;
        }
    }
    return succeed(destination);
}

int bitmap_extract(Bitmap* source, int x, int y, int width, int height, Bitmap* destination, int transform) {
    // The extracted rectangle replaces the destination's pixels, sized to the transformed
    // rectangle.
    return bitmap_blit(source, x, y, width, height, destination, 0, 0, 1, transform);
}

int bitmap_copy_region(Bitmap* source, int x, int y, int width, int height, Bitmap* destination, int destX,
                       int destY) {
    return bitmap_blit(source, x, y, width, height, destination, destX, destY, 0, kTransformNone);
}

int bitmap_crop(Bitmap* source, int x, int y, int width, int height, Bitmap* destination) {
    return bitmap_blit(source, x, y, width, height, destination, 0, 0, 1, kTransformNone);
}

int bitmap_clone(Bitmap* source, Bitmap* destination) {
    // The source must be non-null, since its size is read before bitmap_blit checks it.
    return bitmap_blit(source, 0, 0, source->width, source->height, destination, 0, 0, 1, kTransformNone);
}

namespace {

// Offsets into the old and the new bitmap along one axis for an alignment value (0-3).
void alignAxis(int oldSize, int newSize, int align, int* oldOffset, int* newOffset) {
    // Example: going from an old size of 10 to a new size of 6 with align 1 gives a difference of
    // 4 and an offset of 2, so the kept old columns start at 2. Any align other than 0 or 1 aligns
    // to the end.
    int difference = oldSize > newSize ? oldSize - newSize : newSize - oldSize;
    int offset = align == 0 ? 0 : align == 1 ? difference / 2 : difference;
    *oldOffset = oldSize > newSize ? offset : 0;
    *newOffset = oldSize > newSize ? 0 : offset;
}

}  // namespace

int bitmap_resize_canvas(Bitmap* bitmap, int newWidth, int newHeight, const uint8_t* fill, int alignment) {
    if (!hasPixels(bitmap))
        return fail(bitmap, kBitmapNoPixels);
    // An unchanged size succeeds before the new size or the fill is checked.
    if (newWidth == bitmap->width && newHeight == bitmap->height)
        return succeed(bitmap);
    if (newWidth <= 0 || newHeight <= 0)
        return fail(bitmap, kBitmapOutOfRange);
    uint8_t value[4] = {255, 0, 255, 255};
    if (fill)
        std::memcpy(value, fill, 4);
    Bitmap* fresh = bitmap_create(newWidth, newHeight, bitmap->hasAlpha, value);
    if (!fresh)
        return fail(bitmap, kBitmapNoMemory);
    int ox, nx, oy, ny;
    // Bits 0 and 1 of alignment choose the horizontal placement, bits 2 and 3 the vertical one.
    alignAxis(bitmap->width, newWidth, alignment & 3, &ox, &nx);
    alignAxis(bitmap->height, newHeight, (alignment >> 2) & 3, &oy, &ny);
    int w = bitmap->width < newWidth ? bitmap->width : newWidth;
    int h = bitmap->height < newHeight ? bitmap->height : newHeight;
    if (!bitmap_copy_region(bitmap, ox, oy, w, h, fresh, nx, ny)) {
        bitmap->lastError = fresh->lastError;
        bitmap_free(fresh);
        return 0;
    }
    bitmap_release_pixels(bitmap);
    // The fresh columns move to the bitmap, and fresh is left without pixels or size, so freeing
    // it releases nothing that was taken over.
    bitmap->columns = std::exchange(fresh->columns, nullptr);
    bitmap->width = newWidth;
    bitmap->height = newHeight;
    fresh->width = fresh->height = 0;
    bitmap_free(fresh);
    return succeed(bitmap);
}

}  // namespace ortex
