#include "app/FrameConversion.h"

QImage ConvertRendererFrame(const uint8_t* source, int width, int height, int sourceRowBytes) {
    if (!source || width <= 0 || height <= 0 || sourceRowBytes < 3 * width) return QImage();
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull()) return image;
    for (int row = 0; row < height; ++row) {
        const uint8_t* in = source + size_t(height - 1 - row) * size_t(sourceRowBytes);
        uint8_t* out = image.scanLine(row);
        for (int x = 0; x < width; ++x, in += 3, out += 3) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return image;
}
