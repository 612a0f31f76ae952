#pragma once

// A named scene of the model kept by the plug-in: a camera and, optionally, a date, time and place
// for the sun. The plug-in sends its scenes as one keyed archive (see LRSceneArchive).

#include <QString>

#include <cstdint>
#include <optional>

#include "base/VectorTypes.h"

struct LRScene {
    std::optional<QString> name;  // nil in the archive: no name
    Vec3 eye, direction, up;
    float fovY = 0;
    bool useTime = false;
    int32_t year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0;
    float latitude = 0, longitude = 0;
    float sunAzimuth = 0;

    // "<LRScene: 0x...> name = ..."
    QString description() const;
};

bool operator==(const LRScene& a, const LRScene& b);
