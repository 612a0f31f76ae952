#include "service/SceneInputCheck.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "service/WireRecords.h"

namespace {

// A float is not finite when all its exponent bits are set. Blocks without an early exit let the
// compiler check many numbers at once; bulk arrays of a model run to hundreds of megabytes.
bool AllFinite(const char* bytes, qsizetype floatCount) {
    constexpr uint32_t kExponent = 0x7f800000u;
    constexpr qsizetype kBlock = 1024;
    for (qsizetype begin = 0; begin < floatCount; begin += kBlock) {
        const qsizetype end = std::min(floatCount, begin + kBlock);
        uint32_t bad = 0;
        for (qsizetype i = begin; i < end; ++i) {
            uint32_t bits;
            std::memcpy(&bits, bytes + i * 4, 4);
            bad |= uint32_t((bits & kExponent) == kExponent);
        }
        if (bad)
            return false;
    }
    return true;
}

}  // namespace

QString CheckFacesCall(const QByteArray& faces, uint32_t faceCount, const QByteArray& vertices,
                       uint32_t vertexCount, int materialCount) {
    if (faceCount > INT_MAX || vertexCount > INT_MAX)
        return QStringLiteral("count does not fit an int");
    if (faces.size() != qsizetype(faceCount) * qsizetype(sizeof(wire::ModelFace)))
        return QStringLiteral("faces hold %1 bytes, %2 faces need %3")
            .arg(faces.size())
            .arg(faceCount)
            .arg(qsizetype(faceCount) * qsizetype(sizeof(wire::ModelFace)));
    if (vertices.size() != qsizetype(vertexCount) * qsizetype(sizeof(wire::ModelVertex)))
        return QStringLiteral("vertices hold %1 bytes, %2 vertices need %3")
            .arg(vertices.size())
            .arg(vertexCount)
            .arg(qsizetype(vertexCount) * qsizetype(sizeof(wire::ModelVertex)));
    if (!AllFinite(vertices.constData(), qsizetype(vertexCount) * 10))
        return QStringLiteral("a vertex holds a non-finite number");
    for (uint32_t f = 0; f < faceCount; ++f) {
        wire::ModelFace face;
        std::memcpy(&face, faces.constData() + qsizetype(f) * qsizetype(sizeof face), sizeof face);
        for (int32_t index : face.indices)
            if (index < 0 || uint32_t(index) >= vertexCount)
                return QStringLiteral("face %1 has vertex index %2 outside 0..%3")
                    .arg(f)
                    .arg(index)
                    .arg(qint64(vertexCount) - 1);
        const int front = FrontMaterialIndex(face.material);
        const int back = BackMaterialIndex(face.material);
        if (front >= materialCount || back >= materialCount)
            return QStringLiteral("face %1 names material %2 of %3")
                .arg(f)
                .arg(front >= materialCount ? front : back)
                .arg(materialCount);
    }
    return {};
}

QString CheckLEMCall(const QByteArray& vertices, uint32_t triangleCount) {
    if (triangleCount > INT_MAX)
        return QStringLiteral("count does not fit an int");
    if (vertices.size() != qsizetype(triangleCount) * wire::kLEMTriangleSize)
        return QStringLiteral("light-emitting triangles hold %1 bytes, %2 triangles need %3")
            .arg(vertices.size())
            .arg(triangleCount)
            .arg(qsizetype(triangleCount) * wire::kLEMTriangleSize);
    if (!AllFinite(vertices.constData(), qsizetype(triangleCount) * 9))
        return QStringLiteral("a light-emitting triangle holds a non-finite number");
    return {};
}

QString SanitizeModelName(const QString& name) {
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name)
        safe.append(c == u'/' || c.category() == QChar::Other_Control ? u'_' : c);
    qsizetype dots = 0;
    while (dots < safe.size() && safe[dots] == u'.')
        ++dots;
    return safe.mid(dots);
}
