#pragma once

// The image formats a capture can be written in, keyed by the type identifiers stored in the
// ImageCaptureFormat default, and the file-name rules that follow from them.

#include <QString>
#include <QStringList>

#include <vector>

struct CaptureFormat {
    QString uti;    // stored in the defaults: "public.png", ...
    QString title;  // shown in the save dialog's format list
};

// PNG, JPEG and BMP, in the order the save dialog lists them.
const std::vector<CaptureFormat>& ImageCaptureFormats();

// "jpg" and "jpeg" for "public.jpeg", "bmp" for "com.microsoft.bmp", "png" for anything else.
QStringList AllowedCaptureExtensions(const QString& uti);

// The image writer's format name for the identifier ("png", "jpeg" or "bmp").
QByteArray CaptureWriterFormat(const QString& uti);

// The path with an allowed extension: kept when its extension (any letter case) is allowed,
// otherwise the first allowed extension is appended.
QString CapturePathWithExtension(const QString& path, const QString& uti);

// Sides the renderer can capture: 1 to 16384 pixels.
constexpr int kMaxCaptureSide = 16384;
inline bool IsValidCaptureSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxCaptureSide && height <= kMaxCaptureSide;
}
