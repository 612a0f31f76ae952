#pragma once

// The movie's user defaults: keys, registered values, the file types offered in the save panel and
// the checks that a value read back from the defaults must pass before it reaches the encoder.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace movie {

inline constexpr const char* kMovieType = "MovieType";
inline constexpr const char* kMovieWidth = "MovieWidth";
inline constexpr const char* kMovieHeight = "MovieHeight";
inline constexpr const char* kMovieBitRate = "MovieBitRate";
inline constexpr const char* kMovieShouldUseDefaultBitRate = "MovieShouldUseDefaultBitRate";
inline constexpr const char* kMovieFrameRate = "MovieFrameRate";
inline constexpr const char* kMovieCameraSpeed = "MovieCameraSpeed";
inline constexpr const char* kMovieShouldPreview = "MovieShouldPreview";

// File-type identifiers stored under MovieType. They choose the file name's extension only: the
// container written is MPEG-4 for each of them.
inline constexpr const char* kFileTypeAppleM4V = "com.apple.m4v-video";
inline constexpr const char* kFileTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* kFileTypeQuickTimeMovie = "com.apple.quicktime-movie";

struct MovieFileType {
    const char* uti;
    const char* title;
    const char* extension;
};

// The save panel's list, in the order it is offered.
const std::array<MovieFileType, 3>& MovieTypes();

// "m4v", "mov" or, for anything else, "mp4".
const char* MovieExtension(std::string_view movieType);

// Accepted ranges. Sizes must be even for 4:2:0 chroma; the bit rate is in units of 1024 bit/s.
inline constexpr int kMinMovieDimension = 16;
inline constexpr int kMaxMovieDimension = 8192;
inline constexpr int kMinMovieFrameRate = 1;
inline constexpr int kMaxMovieFrameRate = 120;
inline constexpr int kMinMovieBitRate = 16;
inline constexpr int kMaxMovieBitRate = 500000;
inline constexpr double kMinMovieCameraSpeed = 0.1;
inline constexpr double kMaxMovieCameraSpeed = 1000.0;

bool IsValidMovieDimension(int pixels);
bool IsValidMovieFrameRate(int framesPerSecond);
bool IsValidMovieBitRate(int kilobitsPerSecond);
bool IsValidMovieCameraSpeed(double speed);

// The values of the movie defaults; a default-constructed record holds the registered values.
struct MovieDefaults {
    std::string type = kFileTypeMPEG4;
    int width = 320;
    int height = 240;
    int bitRate = 1500;
    bool shouldUseDefaultBitRate = true;
    int frameRate = 30;
    float cameraSpeed = 1.0f;
    bool shouldPreview = true;
};

using DefaultValue = std::variant<bool, int, double, std::string>;

// Key and registered value of every movie default, for the application's defaults store.
std::vector<std::pair<std::string, DefaultValue>> RegisteredMovieDefaults();

// The record with every value that fails its check replaced by the registered one (and a log line
// naming the key), so that a hand-edited settings file cannot reach the encoder. An unknown
// MovieType is kept: it simply selects "mp4".
MovieDefaults ValidatedMovieDefaults(const MovieDefaults& read);

}  // namespace movie
