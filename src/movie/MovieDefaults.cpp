/*
 * Supplies the file-type list, the extension for a stored type, the range checks and the
 * registered values, and repairs a record read back from the defaults. RegisteredMovieDefaults and
 * ValidatedMovieDefaults both take their values from a default-constructed MovieDefaults, so the
 * registered values and the repair values cannot drift apart.
 */
#include "movie/MovieDefaults.h"

#include "base/Log.h"

#include <cmath>

namespace movie {

const std::array<MovieFileType, 3>& MovieTypes() {
    // Built once on the first call and returned by reference; the order here is the order the save
    // panel offers.
    static const std::array<MovieFileType, 3> types{{
        {kFileTypeAppleM4V, "iTunes (.m4v, H264)", "m4v"},
        {kFileTypeMPEG4, "MPEG-4 (.mp4, H.264)", "mp4"},
        {kFileTypeQuickTimeMovie, "Quicktime (.mov, H.264)", "mov"},
    }};
    return types;
}

const char* MovieExtension(std::string_view movieType) {
    if (movieType == kFileTypeAppleM4V)
        return "m4v";
    if (movieType == kFileTypeQuickTimeMovie)
        return "mov";
    // Any other identifier, the MPEG-4 one included, falls through to "mp4".
    return "mp4";
}

bool IsValidMovieDimension(int pixels) {
    return pixels >= kMinMovieDimension && pixels <= kMaxMovieDimension && pixels % 2 == 0;
}

bool IsValidMovieFrameRate(int framesPerSecond) {
    return framesPerSecond >= kMinMovieFrameRate && framesPerSecond <= kMaxMovieFrameRate;
}

bool IsValidMovieBitRate(int kilobitsPerSecond) {
    return kilobitsPerSecond >= kMinMovieBitRate && kilobitsPerSecond <= kMaxMovieBitRate;
}

bool IsValidMovieCameraSpeed(double speed) {
    return std::isfinite(speed) && speed >= kMinMovieCameraSpeed && speed <= kMaxMovieCameraSpeed;
}

std::vector<std::pair<std::string, DefaultValue>> RegisteredMovieDefaults() {
    const MovieDefaults d;
    // The record holds cameraSpeed as a float, but the variant's floating alternative is double,
    // so it is widened explicitly.
    return {
        {kMovieType, d.type},
        {kMovieWidth, d.width},
        {kMovieHeight, d.height},
        {kMovieBitRate, d.bitRate},
        {kMovieShouldUseDefaultBitRate, d.shouldUseDefaultBitRate},
        {kMovieFrameRate, d.frameRate},
        {kMovieCameraSpeed, double(d.cameraSpeed)},
        {kMovieShouldPreview, d.shouldPreview},
    };
}

MovieDefaults ValidatedMovieDefaults(const MovieDefaults& read) {
    const MovieDefaults registered;
    MovieDefaults result = read;
    // Each check is made on the read value and passed in as a flag. An invalid value is replaced
    // by the registered one: a width of 321 (odd) becomes 320, with a log line naming the key.
    auto replace = [](const char* key, auto& value, const auto& fallback, bool valid) {
        if (!valid) {
            Log("Ignoring the invalid movie setting %s", key);
            value = fallback;
        }
    };
    replace(kMovieWidth, result.width, registered.width, IsValidMovieDimension(read.width));
    replace(kMovieHeight, result.height, registered.height, IsValidMovieDimension(read.height));
    replace(kMovieBitRate, result.bitRate, registered.bitRate, IsValidMovieBitRate(read.bitRate));
    replace(kMovieFrameRate, result.frameRate, registered.frameRate, IsValidMovieFrameRate(read.frameRate));
    replace(kMovieCameraSpeed, result.cameraSpeed, registered.cameraSpeed,
            IsValidMovieCameraSpeed(read.cameraSpeed));
    return result;
}

}  // namespace movie
