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
#include "records/Camera.h"
#include "records/ModelRecords.h"
#include "records/RenderingSettings.h"

static_assert(std::endian::native == std::endian::little, "records are copied byte for byte");

namespace wire {

// Materials, geometry, cameras, light factors and background settings travel in the renderer's own
// records, so a checked call is handed on as is.
using ::BackgroundSettings;
using ::Camera;
using ::LightFactors;
using ::MaterialInfo;
using ::ModelFace;
using ::ModelVertex;

// Light factors are 17 bytes on the wire: four floats and a flag byte (non-zero: set).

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
