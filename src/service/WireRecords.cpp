/*
 * Converts wire records to and from raw byte copies of their in-memory form. On unpacking it
 * checks the exact size, that every float is finite, and the camera's extra limits. Each Unpack
 * function returns nothing and writes a reason into *error when it fails. Light factors use their
 * own 17-byte layout instead of the struct's bytes.
 */
#include "service/WireRecords.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace wire {
namespace {

template <class T>
QByteArray PackRaw(const T& r) {
    // Copies the object's bytes as laid out in memory, padding included, so both ends must share
    // the record's layout.
    return QByteArray(reinterpret_cast<const char*>(&r), sizeof(T));
}

template <class T>
std::optional<T> UnpackRaw(const QByteArray& bytes, const char* what, QString* error) {
    // Only the exact size is accepted: a 40-byte camera gives "Camera must be 52 bytes, got 40".
    if (bytes.size() != static_cast<qsizetype>(sizeof(T))) {
        *error = QStringLiteral("%1 must be %2 bytes, got %3").arg(what).arg(sizeof(T)).arg(bytes.size());
        return std::nullopt;
    }
    T r;
    // Copying into a local with memcpy avoids reading the record through a possibly misaligned
    // pointer into the array.
    std::memcpy(&r, bytes.constData(), sizeof(T));
    return r;
}

bool Finite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool NonZero(const Vec3& v) {
    return v.x != 0.0f || v.y != 0.0f || v.z != 0.0f;
}

// Returns nullopt_t so that one helper serves every optional return type.
std::nullopt_t Fail(QString* error, const char* what, const char* reason) {
    *error = QStringLiteral("%1 %2").arg(what, reason);
    return std::nullopt;
}

}  // namespace

QByteArray Pack(const MaterialInfo& r) {
    return PackRaw(r);
}
QByteArray Pack(const Camera& r) {
    return PackRaw(r);
}
QByteArray Pack(const BackgroundSettings& r) {
    return PackRaw(r);
}
QByteArray Pack(const DateTime& r) {
    return PackRaw(r);
}
QByteArray PackVec3(const Vec3& v) {
    return PackRaw(v);
}

QByteArray Pack(const LightFactors& r) {
    QByteArray bytes(kLightFactorsWireSize, '\0');
    const float f[4] = {r.sun, r.ambient, r.point, r.lem};
    std::memcpy(bytes.data(), f, sizeof f);
    // Byte 16 follows the four 4-byte floats.
    bytes[16] = r.useSkyColorForAmbient ? 1 : 0;
    return bytes;
}

std::optional<MaterialInfo> UnpackMaterialInfo(const QByteArray& bytes, QString* error) {
    auto r = UnpackRaw<MaterialInfo>(bytes, "MaterialInfo", error);
    if (!r)
        return r;
    const float scalars[] = {r->diffuseFactor,   r->specularFactor, r->reflection,
                             r->refractionIndex, r->opacity,        r->bumpStrength};
    bool finite = Finite(r->ambient) && Finite(r->diffuse) && Finite(r->specular);
    for (float s : scalars)
        finite = finite && std::isfinite(s);
    if (!finite)
        return Fail(error, "MaterialInfo", "holds a non-finite number");
    return r;
}

bool IsUsableCamera(const Camera& c) {
    return Finite(c.position) && Finite(c.direction) && Finite(c.up) && Finite(c.target) &&
           NonZero(c.direction) && NonZero(c.up) && std::isfinite(c.fov) && c.fov > 0.0f &&
           c.fov < std::numbers::pi_v<float>;
}

std::optional<Camera> UnpackCamera(const QByteArray& bytes, QString* error) {
    auto r = UnpackRaw<Camera>(bytes, "Camera", error);
    // A wrong size has already set *error in UnpackRaw, so the camera check runs only on a record
    // that was read.
    if (r && !IsUsableCamera(*r))
        return Fail(error, "Camera", "has a zero or non-finite vector or field of view");
    return r;
}

std::optional<BackgroundSettings> UnpackBackgroundSettings(const QByteArray& bytes, QString* error) {
    auto r = UnpackRaw<BackgroundSettings>(bytes, "BackgroundSettings", error);
    if (r && !(std::isfinite(r->northAngle) && std::isfinite(r->latitude) && std::isfinite(r->longitude) &&
               std::isfinite(r->timeZone)))
        return Fail(error, "BackgroundSettings", "holds a non-finite number");
    return r;
}

std::optional<LightFactors> UnpackLightFactors(const QByteArray& bytes, QString* error) {
    // The check uses the wire size, not sizeof(LightFactors), because the struct is not copied
    // whole.
    if (bytes.size() != kLightFactorsWireSize) {
        *error = QStringLiteral("LightFactors must be %1 bytes, got %2")
                     .arg(kLightFactorsWireSize)
                     .arg(bytes.size());
        return std::nullopt;
    }
    float f[4];
    std::memcpy(f, bytes.constData(), sizeof f);
    for (float v : f)
        if (!std::isfinite(v))
            return Fail(error, "LightFactors", "holds a non-finite number");
    LightFactors r;
    r.sun = f[0];
    r.ambient = f[1];
    r.point = f[2];
    r.lem = f[3];
    // Any non-zero flag byte reads as true, so 2 unpacks as set and packs back as 1.
    r.useSkyColorForAmbient = bytes[16] != 0;
    return r;
}

std::optional<DateTime> UnpackDateTime(const QByteArray& bytes, QString* error) {
    // Dates are checked for size only; their fields are not inspected here.
    return UnpackRaw<DateTime>(bytes, "DateTime", error);
}

std::optional<Vec3> UnpackVec3(const QByteArray& bytes, const char* what, QString* error) {
    auto r = UnpackRaw<Vec3>(bytes, what, error);
    // `what` names the value in both the size message and the finiteness message.
    if (r && !Finite(*r))
        return Fail(error, what, "holds a non-finite number");
    return r;
}

}  // namespace wire
