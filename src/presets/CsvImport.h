// A camera path from a CSV file: one key frame per data line (position x, y, z and target x, y, z),
// half a second apart.
#pragma once

#include "presets/CameraKeyFrame.h"

#include <cstddef>
#include <string>
#include <vector>

namespace presets {

inline constexpr double kCsvKeyFrameSpacing = 0.5;  // seconds between the key frames of two lines

struct CsvImportResult {
    // The key frames read before the end of the file or the first faulty line.
    std::vector<CameraKeyFrame> keyFrames;
    // The alert for the faulty line ("Invalid format at line 4."), empty when every line was read.
    std::string lineAlert;
    // The whole file is refused (a link, not a regular file, too large, too many key frames):
    // keyFrames is empty and lineAlert says why.
    bool refused = false;
};

// The most key frames a camera path may have; a file with more is refused as a whole. At half a
// second each that is over 20 hours of path.
inline constexpr size_t kCsvMaxKeyFrames = 150000;

// The largest camera-path file that is read.
inline constexpr size_t kCsvMaxFileBytes = size_t(64) << 20;

// Reads the file at path (UTF-8 name). Lines end in LF, CR or CR LF; the text is UTF-8 unless a
// byte-order mark names another Unicode form. Empty lines and lines starting with "#" are skipped;
// a NUL byte is a character like any other, so its line gets the alert that line deserves.
// A link, a file that is not a regular file, or one larger than kCsvMaxFileBytes (logged) is
// refused with its reason; one that is missing or unreadable gives no key frames and no alert.
// fieldOfView goes into every key frame.
CsvImportResult ImportCsvPath(const std::string& path, float fieldOfView);

// The reasons a file is refused before it is read.
inline constexpr const char* kCsvLinkAlert = "The file is a symbolic link: choose the file it points to.";
inline constexpr const char* kCsvNotRegularAlert = "The file is not a regular file.";

// "Keyframe count must be at least 2.", for a path with fewer key frames.
inline constexpr const char* kTooFewKeyFramesAlert = "Keyframe count must be at least 2.";

// Whether the open panel offers a file: folders (to navigate) and files with the extension "csv".
bool IsCsvPathCandidate(const std::string& path, bool isDirectory);

}  // namespace presets
