#include "base/BitmapFile.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Creates an empty file with a fresh name beside `path`. Unlike mkstemp the file gets the
// permissions of a plain new file (0666 less the umask), which the rename passes on.
std::string CreateTemporaryBeside(const char* path) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name =
            std::string(path) + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            close(descriptor);
            return name;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

}  // namespace

FIBITMAP* LoadBitmapFile(const char* path, int flags) {
    if (path == nullptr)
        return nullptr;
    FREE_IMAGE_FORMAT format = FreeImage_GetFileType(path, 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return nullptr;
    return FreeImage_Load(format, path, flags);
}

bool SaveBitmapFile(FIBITMAP* bitmap, const char* path, int flags) {
    if (bitmap == nullptr || path == nullptr)
        return false;
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN)
        return false;
    if (!FreeImage_FIFSupportsWriting(format) ||
        !FreeImage_FIFSupportsExportBPP(format, int(FreeImage_GetBPP(bitmap))))
        return false;

    // A failed save can leave a truncated file behind, so write beside the target and move the
    // result into place only once it is complete: an existing file survives a failure.
    const std::string temporary = CreateTemporaryBeside(path);
    if (temporary.empty())
        return false;
    if (FreeImage_Save(format, bitmap, temporary.c_str(), flags) && std::rename(temporary.c_str(), path) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}
