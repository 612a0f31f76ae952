#include "base/BitmapFile.h"

#include <FreeImage.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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

    // A failed save can leave a truncated file behind, so write beside the target and move the
    // result into place only once it is complete: an existing file survives a failure.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return false;
    close(descriptor);
    if (FreeImage_Save(format, bitmap, temporary.c_str(), flags) && std::rename(temporary.c_str(), path) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}
