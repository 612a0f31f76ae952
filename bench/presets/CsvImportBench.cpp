// CSV camera-path import against the plainest reader of the same file: read it whole, split it
// into lines and fields, and turn the six fields of each line into doubles with std::from_chars.
// Both sides read the file from the page cache and keep one record per line (ours a key frame with
// its orientation, the reference the six numbers). Prints both sides' work counts, min/median/max
// of interleaved rounds (CPU time of the thread) and the median of the per-round ratios.
// The file: 150,000 lines (11 MB), as many as a path may hold. LR_BENCH_SMOKE=1: a 1 MB file, 3
// rounds.
#include "presets/CsvImport.h"

#include "Interleaved.h"
#include "Spread.h"

#include <array>
#include <cmath>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// A walk through a district: positions in centimetres with six decimals, the target a step ahead;
// at most as many lines as a path may hold key frames, so that the import reads the whole file.
std::string WritePath(const std::string& path, size_t bytes, size_t& lines) {
    std::string text = "# x,y,z,target x,target y,target z\n";
    lines = 0;
    char line[160];
    while (text.size() < bytes && lines < presets::kCsvMaxKeyFrames) {
        const double t = 0.01 * double(lines);
        const double x = 1000.0 * t, y = 400.0 * std::sin(t), z = 170.0 + 3.0 * std::sin(7.0 * t);
        const int n = std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", x, y, z, x + 100.0,
                                    y + 40.0 * std::cos(t), z);
        text.append(line, size_t(n));
        ++lines;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return text;
}

// The reference: the same file read whole, then line by line, six from_chars per line.
size_t ReadWithFromChars(const std::string& path, std::vector<std::array<double, 6>>& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    char chunk[1 << 16];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, size_t(n));
    close(fd);
    std::string_view text(bytes);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        std::array<double, 6> v{};
        const char* p = line.data();
        const char* last = line.data() + line.size();
        for (int i = 0; i < 6 && p < last; ++i) {
            p = std::from_chars(p, last, v[size_t(i)]).ptr;
            if (p < last && *p == ',')
                ++p;
        }
        out.push_back(v);
    }
    return bytes.size();
}

}  // namespace

int main() {
    // Freed memory stays with the process, as it does in the long-running viewer: otherwise each run
    // hands its buffers back to the system and page-faults them in again, which on a virtual
    // machine costs more than the parsing. Both sides run under the same setting.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const size_t fileBytes = smoke ? (1u << 20) : (32u << 20);
    const int rounds = smoke ? 3 : 15;
    char name[] = "/tmp/lr-csv-bench-XXXXXX.csv";
    close(mkstemps(name, 4));
    const std::string path = name;
    size_t lines = 0;
    const std::string text = WritePath(path, fileBytes, lines);

    std::vector<std::array<double, 6>> records;
    size_t keyFrames = 0, referenceRecords = 0, referenceBytes = 0;
    double checksum = 0;
    // Warm both sides' code and the page cache.
    presets::ImportCsvPath(path, 1.0f);
    ReadWithFromChars(path, records);
    const InterleavedRounds t = RunInterleaved(
        rounds,
        [&] {
            const presets::CsvImportResult result = presets::ImportCsvPath(path, 1.0f);
            keyFrames = result.keyFrames.size();
            checksum += result.keyFrames.empty() ? 0.0 : double(result.keyFrames.back().position.x());
            if (!result.lineAlert.empty())
                std::printf("alert: %s\n", result.lineAlert.c_str());
        },
        [&] {
            referenceBytes = ReadWithFromChars(path, records);
            referenceRecords = records.size();
            checksum += records.empty() ? 0.0 : records.back()[0];
        });
    unlink(path.c_str());

    const double mb = double(text.size()) / 1e6;
    std::printf("file: %.1f MB, %zu data lines; ours: %zu key frames; from_chars: %zu records of 6 numbers "
                "from %zu bytes; %d interleaved rounds (checksum %.6g)\n",
                mb, lines, keyFrames, referenceRecords, referenceBytes, rounds, checksum);
    const Spread o = SpreadOf(t.ours), f = SpreadOf(t.reference);
    std::printf(
        "CSV import           min %8.2f ms  median %8.2f ms  max %8.2f ms  (%.0f MB/s at the median)\n",
        1e3 * o.min, 1e3 * o.median, 1e3 * o.max, mb / o.median);
    std::printf(
        "from_chars per line  min %8.2f ms  median %8.2f ms  max %8.2f ms  (%.0f MB/s at the median)\n",
        1e3 * f.min, 1e3 * f.median, 1e3 * f.max, mb / f.median);
    PrintRatio("ours / from_chars", t);
    return 0;
}
