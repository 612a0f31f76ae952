#include "base/BitmapFile.h"

#include <FreeImage.h>

FIBITMAP* LoadBitmapFile(const char* path, int flags)
{
    if (path == nullptr)
        return nullptr;
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return nullptr;
    return FreeImage_Load(format, path, flags);
}

bool SaveBitmapFile(FIBITMAP* bitmap, const char* path, int flags)
{
    if (bitmap == nullptr || path == nullptr)
        return false;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN)
        return false;
    if (!FreeImage_FIFSupportsWriting(format) || !FreeImage_FIFSupportsExportBPP(format, int(FreeImage_GetBPP(bitmap))))
        return false;
    return FreeImage_Save(format, bitmap, path, flags) != 0;
}
