// Imports arbitrary bytes as a camera-path CSV file. Every key frame is finite and half a second
// after the one before; the import stops only at the end or with the alert of a line.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "presets/CsvImport.h"

namespace {

// One file for the whole run, rewritten for each input.
const std::string& FilePath() {
    static const std::string path = [] {
        char name[] = "/tmp/lr-fuzz-csv-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0)
            std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = FilePath();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return 0;
    const presets::CsvImportResult result = presets::ImportCsvPath(path, 0.5f);
    for (size_t i = 0; i < result.keyFrames.size(); ++i) {
        const presets::CameraKeyFrame& k = result.keyFrames[i];
        if (!k.position.allFinite() || !k.orientation.coeffs().allFinite() || k.time != 0.5 * double(i))
            __builtin_trap();
    }
    if (!result.lineAlert.empty() && result.lineAlert.rfind(" at line ") == std::string::npos)
        __builtin_trap();
    return 0;
}
