// Reads arbitrary bytes as what a plug-in sends in one call: a wire record, an upload call's faces
// and vertices, light-emitting triangles or a model name. The first byte picks which. A record
// that is accepted packs to bytes that are accepted again; a sanitised name is safe as a file name.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "service/SceneInputCheck.h"
#include "service/WireRecords.h"

#include "../FuzzBytes.h"

namespace {

template <class Unpack, class Repack>
void RoundTrip(const QByteArray& bytes, Unpack unpack, Repack repack) {
    QString error;
    const auto record = unpack(bytes, &error);
    if (!record) {
        if (error.isEmpty())
            __builtin_trap();
        return;
    }
    QString again;
    if (!unpack(repack(*record), &again))
        __builtin_trap();
}

bool SafeName(const QString& name) {
    if (name.startsWith(u'.'))
        return false;
    for (QChar c : name)
        if (c == u'/' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t kind = data[0];
    ++data, --size;
    switch (kind % 9) {
        case 0:
            RoundTrip(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                      wire::UnpackMaterialInfo, [](const wire::MaterialInfo& r) { return wire::Pack(r); });
            break;
        case 1: {
            const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
            QString error;
            if (const auto camera = wire::UnpackCamera(bytes, &error);
                camera && !wire::IsUsableCamera(*camera))
                __builtin_trap();
            RoundTrip(bytes, wire::UnpackCamera, [](const wire::Camera& r) { return wire::Pack(r); });
            break;
        }
        case 2:
            RoundTrip(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                      wire::UnpackBackgroundSettings,
                      [](const wire::BackgroundSettings& r) { return wire::Pack(r); });
            break;
        case 3:
            RoundTrip(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                      wire::UnpackLightFactors, [](const wire::LightFactors& r) { return wire::Pack(r); });
            break;
        case 4:
            RoundTrip(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), wire::UnpackDateTime,
                      [](const wire::DateTime& r) { return wire::Pack(r); });
            break;
        case 5:
            RoundTrip(
                QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                [](const QByteArray& b, QString* e) { return wire::UnpackVec3(b, "eye", e); },
                [](const Vec3& v) { return wire::PackVec3(v); });
            break;
        case 6: {
            // Counts and the material count as the call states them; the faces are the announced
            // count's bytes (or what there is), the vertices the rest.
            const FacesCallInput call = TakeFacesCall(data, size, sizeof(wire::ModelFace), 0xffffffff);
            const QByteArray faces(reinterpret_cast<const char*>(call.faces), qsizetype(call.faceBytes));
            const QByteArray vertices(reinterpret_cast<const char*>(call.vertices),
                                      qsizetype(call.vertexBytes));
            (void)CheckFacesCall(faces, call.faceCount, vertices, call.vertexCount, call.materialCount);
            break;
        }
        case 7: {
            const uint32_t triangleCount = TakeU32(data, size);
            (void)CheckLEMCall(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                               triangleCount);
            break;
        }
        case 8:
            if (!SafeName(SanitizeModelName(
                    QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)))))
                __builtin_trap();
            break;
    }
    return 0;
}
