#include "presets/CsvImport.h"

#include "base/Geometry.h"
#include "base/Log.h"
#include "presets/RecordConversions.h"

#include <wx/string.h>
#include <wx/strconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace presets {
namespace {

// The C locale, so that "." is the decimal point whatever the user's locale says.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return c;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A whole field as a finite number: leading white space is allowed, anything after the number is
// not; infinities and NaN are refused so that no key frame holds them. The usual decimal forms go
// through from_chars; the rest of what strtod reads (hexadecimal, a sign before a sign) through
// strtod on a copy.
bool ParseNumber(std::string_view field, double& value) {
    size_t start = 0;
    while (start < field.size() && IsSpace(field[start]))
        ++start;
    std::string_view number = field.substr(start);
    if (number.size() > 1 && number[0] == '+' && number[1] != '-' && number[1] != '+')
        number.remove_prefix(1);
    const std::from_chars_result fast = std::from_chars(number.data(), number.data() + number.size(), value);
    if (fast.ec == std::errc() && fast.ptr == number.data() + number.size())
        return std::isfinite(value);
    const std::string copy(field);
    char* end = nullptr;
    value = strtod_l(copy.c_str(), &end, CLocale());
    if (end == copy.c_str() || end != copy.c_str() + copy.size())
        return false;
    return std::isfinite(value);
}

std::string LineAlert(const char* format, int lineNumber) {
    char text[96];
    std::snprintf(text, sizeof text, format, lineNumber);
    return text;
}

bool IsDelimiter(char c) {
    return c == '\t' || c == '\r' || c == '\n' || c == ',';
}

// Up to six fields of a line. Empty fields between two delimiters count; a delimiter at the end
// adds none.
int SplitFields(std::string_view line, std::string_view (&fields)[6]) {
    int count = 0;
    size_t begin = 0;
    while (count < 6) {
        size_t end = begin;
        while (end < line.size() && !IsDelimiter(line[end]))
            ++end;
        if (end == line.size()) {
            if (begin < line.size() || count == 0)
                fields[count++] = line.substr(begin);
            break;
        }
        fields[count++] = line.substr(begin, end - begin);
        begin = end + 1;
        if (begin == line.size())
            break;
    }
    return count;
}

enum class LineResult {
    Continue,
    Stop
};

LineResult ReadLine(std::string_view line, int& lineNumber, double& time, float fieldOfView,
                    CsvImportResult& result) {
    while (!line.empty() && IsSpace(line.back()))
        line.remove_suffix(1);
    if (line.empty() || line[0] == '#') {
        ++lineNumber;
        return LineResult::Continue;
    }
    std::string_view fields[6];
    if (SplitFields(line, fields) <= 5) {
        result.lineAlert = LineAlert("Invalid format at line %d.", lineNumber);
        return LineResult::Stop;
    }
    double v[6];
    for (int i = 0; i < 3; ++i)
        if (!ParseNumber(fields[i], v[i])) {
            result.lineAlert = LineAlert("Cannot read a position at line %d.", lineNumber);
            return LineResult::Stop;
        }
    for (int i = 3; i < 6; ++i)
        if (!ParseNumber(fields[i], v[i])) {
            result.lineAlert = LineAlert("Cannot read a target at line %d.", lineNumber);
            return LineResult::Stop;
        }
    const Vec3 position{float(v[0]), float(v[1]), float(v[2])};
    const Vec3 target{float(v[3]), float(v[4]), float(v[5])};
    const Vec3 offset = target - position;
    const float length = Length(offset);
    const float horizontal = std::hypot(offset.x, offset.y);
    // A target on the position, or straight above or below it, gives no view direction (no yaw):
    // the line cannot be used, like a target that is not a number.
    if (!std::isfinite(length) || length == 0.0f || !(horizontal > length * 1e-6f) ||
        !std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
        result.lineAlert =
            LineAlert(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z)
                          ? "Cannot read a target at line %d."
                          : "Cannot read a position at line %d.",
                      lineNumber);
        return LineResult::Stop;
    }
    if (result.keyFrames.size() >= kCsvMaxKeyFrames) {
        char text[128];
        std::snprintf(text, sizeof text, "Too many key frames at line %d: a path holds at most %zu.",
                      lineNumber, kCsvMaxKeyFrames);
        result.lineAlert = text;
        result.keyFrames = {};
        result.refused = true;
        return LineResult::Stop;
    }
    CameraKeyFrame frame;
    frame.time = time;
    frame.position = ToEigen(position);
    frame.orientation = ToEigen(DirectionToQuaternion(offset * (1.0f / length)));
    frame.fieldOfView = fieldOfView;
    frame.mark = 0;
    result.keyFrames.push_back(frame);
    time += kCsvKeyFrameSpacing;
    ++lineNumber;
    return LineResult::Continue;
}

// The whole file, when path names a regular file of at most kCsvMaxFileBytes. Opened without
// following a link and without blocking (a FIFO swapped in after the open panel would otherwise
// hold the window), then checked on the open descriptor. false with refusal set when the file is
// refused for what it is (the user is told why), false alone when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& refusal) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            refusal = kCsvLinkAlert;
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        refusal = kCsvNotRegularAlert;
        ok = false;
    }
    if (ok && uint64_t(st.st_size) > kCsvMaxFileBytes) {
        Log("CSV import: %s holds %lld bytes, more than the %zu that a camera path may; not read",
            path.c_str(), static_cast<long long>(st.st_size), kCsvMaxFileBytes);
        char text[160];
        std::snprintf(text, sizeof text,
                      "The file holds %lld bytes: a camera path file may hold at most %zu MiB.",
                      static_cast<long long>(st.st_size), kCsvMaxFileBytes >> 20);
        refusal = text;
        ok = false;
    }
    if (ok) {
        // A file that grows while it is read is cut at the cap.
        bytes.resize(size_t(st.st_size));
        size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                if (bytes.size() >= kCsvMaxFileBytes)
                    break;
                bytes.resize(std::min(kCsvMaxFileBytes, bytes.size() + 65536));
            }
            const ssize_t n = read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            filled += size_t(n);
        }
        bytes.resize(filled);
    }
    close(fd);
    return ok;
}

// The text as UTF-8: a byte-order mark of UTF-16 or UTF-32 converts it, one of UTF-8 is dropped.
// Text without a mark is taken as it is: only ASCII matters to the fields.
bool ToUtf8(std::string& bytes) {
    const auto starts = [&](std::string_view mark) {
        return std::string_view(bytes).substr(0, mark.size()) == mark;
    };
    const wxMBConv* conversion = nullptr;
    size_t markBytes = 0;
    static const wxMBConvUTF32LE utf32le;
    static const wxMBConvUTF32BE utf32be;
    static const wxMBConvUTF16LE utf16le;
    static const wxMBConvUTF16BE utf16be;
    if (starts(std::string_view("\xFF\xFE\0\0", 4)))
        conversion = &utf32le, markBytes = 4;
    else if (starts(std::string_view("\0\0\xFE\xFF", 4)))
        conversion = &utf32be, markBytes = 4;
    else if (starts("\xFF\xFE"))
        conversion = &utf16le, markBytes = 2;
    else if (starts("\xFE\xFF"))
        conversion = &utf16be, markBytes = 2;
    else if (starts("\xEF\xBB\xBF")) {
        bytes.erase(0, 3);
        return true;
    }
    if (!conversion)
        return true;
    const wxString text(bytes.data() + markBytes, *conversion, bytes.size() - markBytes);
    if (text.empty() && bytes.size() > markBytes)
        return false;
    const wxScopedCharBuffer utf8 = text.utf8_str();
    bytes.assign(utf8.data(), utf8.length());
    return true;
}

}  // namespace

CsvImportResult ImportCsvPath(const std::string& path, float fieldOfView) {
    CsvImportResult result;
    std::string bytes;
    std::string refusal;
    if (!ReadWholeFile(path, bytes, refusal) || !ToUtf8(bytes)) {
        result.refused = !refusal.empty();
        result.lineAlert = std::move(refusal);
        return result;
    }
    const std::string_view text(bytes);
    int lineNumber = 1;
    double time = 0.0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = begin;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        if (ReadLine(text.substr(begin, end - begin), lineNumber, time, fieldOfView, result) ==
            LineResult::Stop)
            break;
        begin = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++begin;
    }
    return result;
}

bool IsCsvPathCandidate(const std::string& path, bool isDirectory) {
    if (isDirectory)
        return true;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    return path.compare(dot + 1, std::string::npos, "csv") == 0;
}

}  // namespace presets
