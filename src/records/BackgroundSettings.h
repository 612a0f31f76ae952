#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

// The plug-in's background settings as they travel on the connection (40 bytes).
struct BackgroundSettings {
    float northAngle = 0.0f;  // radians
    float latitude = 0.0f;    // degrees, north positive
    float longitude = 0.0f;   // degrees, east positive
    int32_t year = 0, month = 0, day = 0;
    int32_t hour = 0, minute = 0, second = 0;  // local time
    float timeZone = 0.0f;                     // hours
};
static_assert(sizeof(BackgroundSettings) == 40 && std::is_standard_layout_v<BackgroundSettings>);

struct SunSettings {
    float northAngle = 0.0f;
    float latitude = 0.0f;
    float longitude = 0.0f;
    double julianDay = 2451545.0;  // noon of 1 January 2000 until the plug-in says otherwise
    float timeZone = 0.0f;
};

enum BackgroundType : int {
    BackgroundClearSky = 0,
    BackgroundFine1 = 1,
    BackgroundFine2 = 2,
    BackgroundCloudy1 = 3,
    BackgroundCloudy2 = 4,
    BackgroundTexture = 8,
};

struct BackgroundParam {
    float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::wstring name;
};
