#include "presets/CsvImport.h"

#include "base/Geometry.h"
#include "presets/RecordConversions.h"

#include <wx/convauto.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <sys/stat.h>

namespace presets {
namespace {

// The C locale, so that "." is the decimal point whatever the user's locale says.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return c;
}

// A whole field as a finite number: leading white space is allowed, anything after the number is
// not; infinities and NaN are refused so that no key frame holds them.
bool ParseNumber(const wxString& field, double& value) {
    const wxScopedCharBuffer utf8 = field.utf8_str();
    const char* begin = utf8.data();
    char* end = nullptr;
    value = strtod_l(begin, &end, CLocale());
    if (end == begin || *end != '\0')
        return false;
    return std::isfinite(value);
}

std::string LineAlert(const char* format, int lineNumber) {
    char text[96];
    std::snprintf(text, sizeof text, format, lineNumber);
    return text;
}

enum class LineResult {
    Continue,
    Stop
};

LineResult ReadLine(wxTextInputStream& text, int& lineNumber, double& time, float fieldOfView,
                    CsvImportResult& result) {
    wxString line = text.ReadLine();
    line.Trim(true);
    if (line.empty() || line[0] == '#') {
        ++lineNumber;
        return LineResult::Continue;
    }
    // Empty fields between two delimiters count; delimiters at the end add none.
    wxStringTokenizer tokens(line, wxT("\t\r\n,"), wxTOKEN_RET_EMPTY);
    std::vector<wxString> fields;
    while (tokens.HasMoreTokens() && fields.size() < 6)
        fields.push_back(tokens.GetNextToken());
    if (fields.size() <= 5) {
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

}  // namespace

CsvImportResult ImportCsvPath(const std::string& path, float fieldOfView) {
    CsvImportResult result;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return result;
    wxLogNull noLogWindow;
    wxFileInputStream file(wxString::FromUTF8(path.c_str()));
    if (!file.IsOk())
        return result;
    wxTextInputStream text(file, wxT(" \t"), wxConvAuto());
    int lineNumber = 1;
    double time = 0.0;
    while (file.IsOk() && !file.Eof())
        if (ReadLine(text, lineNumber, time, fieldOfView, result) == LineResult::Stop)
            break;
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
