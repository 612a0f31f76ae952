// Imports arbitrary bytes as a camera-path CSV file. Every key frame is finite and half a second
// after the one before; the import stops only at the end or with the alert of a line.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "presets/CsvImport.h"

namespace {

// Each input gets a file of its own in the temporary folder, removed as soon as it has been
// imported: however a run ends, short of a crash in the import, it leaves nothing behind.
std::string FilePattern() {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/lr-fuzz-csv-XXXXXX";
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n, size -= size_t(n);
    }
    return true;
}

presets::CsvImportResult ImportThroughFile(const uint8_t* data, size_t size) {
    std::string path = FilePattern();
    const int fd = mkstemp(path.data());
    if (fd < 0)
        std::abort();
    const bool written = WriteAll(fd, data, size);
    presets::CsvImportResult result;
    if (close(fd) == 0 && written)
        result = presets::ImportCsvPath(path, 0.5f);
    unlink(path.c_str());
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const presets::CsvImportResult result = ImportThroughFile(data, size);
    for (size_t i = 0; i < result.keyFrames.size(); ++i) {
        const presets::CameraKeyFrame& k = result.keyFrames[i];
        if (!k.position.allFinite() || !k.orientation.coeffs().allFinite() || k.time != 0.5 * double(i))
            __builtin_trap();
    }
    if (!result.lineAlert.empty() && result.lineAlert.rfind(" at line ") == std::string::npos)
        __builtin_trap();
    return 0;
}
