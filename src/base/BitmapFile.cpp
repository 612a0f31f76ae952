#include "base/BitmapFile.h"

#include "base/FreeImageStdio.h"
#include "base/ImageFileHeader.h"
#include "base/Log.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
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

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// FreeImage reports to one process-wide handler; each thread's decode collects its own messages.
thread_local std::string* t_decoderMessages = nullptr;

void DLL_CALLCONV CollectDecoderMessage(FREE_IMAGE_FORMAT, const char* message) {
    if (t_decoderMessages)
        AppendDecoderMessage(*t_decoderMessages, message);
}

// Collects the decoder's messages into out (when given) for the life of the scope.
class DecoderMessageScope {
public:
    explicit DecoderMessageScope(std::string* out) : previous_(t_decoderMessages) {
        static std::once_flag installed;
        std::call_once(installed, [] { FreeImage_SetOutputMessage(CollectDecoderMessage); });
        t_decoderMessages = out;
    }
    ~DecoderMessageScope() { t_decoderMessages = previous_; }
    DecoderMessageScope(const DecoderMessageScope&) = delete;
    DecoderMessageScope& operator=(const DecoderMessageScope&) = delete;

private:
    std::string* previous_;
};

}  // namespace

void AppendDecoderMessage(std::string& messages, const char* message) {
    if (!message || messages.size() > 1000)
        return;  // a damaged file may report on every row
    if (!messages.empty())
        messages += "; ";
    messages.append(message, strnlen(message, 200));
}

FILE* OpenRegularFile(const char* path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; on a regular file it changes
    // nothing.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0)
        return nullptr;
    struct stat info;
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        return nullptr;
    }
    FILE* file = fdopen(descriptor, "rb");
    if (!file)
        close(descriptor);
    return file;
}

FIBITMAP* LoadBitmapFile(const char* path, int flags, const ImageLimits& limits,
                         std::string* decoderMessages) {
    if (path == nullptr)
        return nullptr;
    const std::unique_ptr<FILE, FileCloser> file(OpenRegularFile(path));
    if (!file)
        return nullptr;
    // FreeImage reads from a stdio stream over the opened descriptor, so the file that was checked
    // is the file that is decoded.
    FreeImageIO io = StdioFreeImageIO();
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(&io, file.get(), 0);
    if (format == FIF_UNKNOWN)
        format = FreeImage_GetFIFFromFilename(path);
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return nullptr;
    ImageFileHeader header;
    if (!ReadImageFileHeader(file.get(), path, limits, header)) {
        if (header.pastLimits)
            Log("image %.200s: %s; not loaded", path, header.problem.c_str());
        return nullptr;
    }
    const unsigned width = unsigned(header.width), height = unsigned(header.height);

    std::rewind(file.get());
    FIBITMAP* image = nullptr;
    {
        const DecoderMessageScope messages(decoderMessages);
        image = FreeImage_LoadFromHandle(format, &io, file.get(), flags);
    }
    // The decoder must agree with the header it was judged by.
    if (image && (FreeImage_GetWidth(image) != width || FreeImage_GetHeight(image) != height)) {
        FreeImage_Unload(image);
        return nullptr;
    }
    return image;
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
