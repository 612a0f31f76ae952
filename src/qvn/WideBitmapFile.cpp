/*
 * Loads and saves FreeImage bitmaps by wide path, choosing the image format before the library
 * call.
 */
#include "qvn/WideBitmapFile.h"

#include <FreeImage.h>

namespace qvn {

FIBITMAP* LoadBitmapFile(const std::wstring& path, int flags) {
    // The format comes from the file's content first, and from its extension only when that is
    // unknown.
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileTypeU(path.c_str(), 0);
    if (fif == FIF_UNKNOWN)
        fif = FreeImage_GetFIFFromFilenameU(path.c_str());
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(fif))
        return nullptr;
    return FreeImage_LoadU(fif, path.c_str(), flags);
}

bool SaveBitmapFile(FIBITMAP* bitmap, const std::wstring& path, int flags) {
    if (!bitmap)
        return false;
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilenameU(path.c_str());
    if (fif == FIF_UNKNOWN)
        return false;
    // Saving needs a format that writes and accepts the bitmap's bit depth.
    if (!FreeImage_FIFSupportsWriting(fif) || !FreeImage_FIFSupportsExportBPP(fif, FreeImage_GetBPP(bitmap)))
        return false;
    return FreeImage_SaveU(fif, bitmap, path.c_str(), flags) == 1;
}

}  // namespace qvn
