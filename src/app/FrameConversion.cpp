#include "app/FrameConversion.h"

#include <cstring>

QImage ConvertRendererFrame(const uint8_t* source, int width, int height, int sourceRowBytes) {
    if (!source || width <= 0 || height <= 0 || sourceRowBytes < 3 * width)
        return QImage();
    // Rows flipped by plain copies, then Qt's vectorised in-place swap of the first and third byte
    // of every pixel: one allocation, close to the cost of a single copy.
    QImage image(width, height, QImage::Format_BGR888);
    if (image.isNull())
        return image;
    const size_t rowLength = size_t(3) * size_t(width);
    for (int row = 0; row < height; ++row)
        std::memcpy(image.scanLine(row), source + size_t(height - 1 - row) * size_t(sourceRowBytes),
                    rowLength);
    image.convertTo(QImage::Format_RGB888);
    return image;
}
