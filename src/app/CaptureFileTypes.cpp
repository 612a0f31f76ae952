/*
 * Maps the capture formats' stored type identifiers to titles, file extensions and image-writer
 * names. Every lookup falls back to PNG for an identifier it does not know, so an unknown stored
 * format still yields a usable extension and writer.
 */
#include "app/CaptureFileTypes.h"

#include <QFileInfo>

namespace {
const QString kJpeg = QStringLiteral("public.jpeg");
const QString kBmp = QStringLiteral("com.microsoft.bmp");
}  // namespace

const std::vector<CaptureFormat>& ImageCaptureFormats() {
    static const std::vector<CaptureFormat> formats = {{QStringLiteral("public.png"), QStringLiteral("PNG")},
                                                       {kJpeg, QStringLiteral("JPEG")},
                                                       {kBmp, QStringLiteral("BMP")}};
    return formats;
}

QStringList AllowedCaptureExtensions(const QString& uti) {
    if (uti == kJpeg)
        return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    if (uti == kBmp)
        return {QStringLiteral("bmp")};
    return {QStringLiteral("png")};
}

QByteArray CaptureWriterFormat(const QString& uti) {
    if (uti == kJpeg)
        return "jpeg";
    if (uti == kBmp)
        return "bmp";
    return "png";
}

QString CapturePathWithExtension(const QString& path, const QString& uti) {
    const QStringList allowed = AllowedCaptureExtensions(uti);
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (allowed.contains(suffix))
        return path;
    // Example: "shot.JPG" with "public.jpeg" is kept as it is; "shot.png" with the same identifier
    // becomes "shot.png.jpg".
    return path + QLatin1Char('.') + allowed.first();
}
