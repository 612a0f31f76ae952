#pragma once

// The records that travel on the plug-in connection as packed little-endian bytes: the renderer's
// input records and the calendar's date where those exist, the wire's own otherwise. The service
// unpacks and checks them before anything reaches a renderer object.

#include <QByteArray>
#include <QString>

#include <bit>
#include <cstdint>
#include <optional>

#include "base/JulianDay.h"
#include "base/VectorTypes.h"
#include "records/BackgroundSettings.h"
#include "records/ModelRecords.h"

static_assert(std::endian::native == std::endian::little, "records are copied byte for byte");

namespace wire {

// Materials, geometry and background settings travel in the renderer's own input records, so a
// checked call is handed on as is.
using ::BackgroundSettings;
using ::MaterialInfo;
using ::ModelFace;
using ::ModelVertex;

struct Camera {
    Vec3 position, direction, up;
    float fov = 0;
    Vec3 target;
};

// On the wire 17 bytes: four floats and one byte.
struct LightFactors {
    float sun = 1, ambient = 1, point = 1, lem = 1;
    uint8_t useSkyColorForAmbient = 0;
};

// The date the viewer sends back is the calendar's own record.
using ::DateTime;

static_assert(sizeof(Camera) == 52);

constexpr int kLightFactorsWireSize = 17;
constexpr int kLEMTriangleSize = 36;

// Packed bytes of a record.
QByteArray Pack(const MaterialInfo& r);
QByteArray Pack(const Camera& r);
QByteArray Pack(const BackgroundSettings& r);
QByteArray Pack(const LightFactors& r);
QByteArray Pack(const DateTime& r);
QByteArray PackVec3(const Vec3& v);

// Unpacks a record from exactly its packed size and checks its numbers; on failure returns
// nothing and sets *error to a short reason naming the record.
std::optional<MaterialInfo> UnpackMaterialInfo(const QByteArray& bytes, QString* error);
std::optional<Camera> UnpackCamera(const QByteArray& bytes, QString* error);
std::optional<BackgroundSettings> UnpackBackgroundSettings(const QByteArray& bytes, QString* error);
std::optional<LightFactors> UnpackLightFactors(const QByteArray& bytes, QString* error);
std::optional<DateTime> UnpackDateTime(const QByteArray& bytes, QString* error);
std::optional<Vec3> UnpackVec3(const QByteArray& bytes, const char* what, QString* error);

// A camera the renderer can use: every number finite, direction and up not zero (they are
// normalised), field of view inside (0, pi).
bool IsUsableCamera(const Camera& c);

}  // namespace wire
