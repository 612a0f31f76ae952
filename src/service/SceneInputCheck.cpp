#include "service/SceneInputCheck.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "service/SealedMemfd.h"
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

// The reason for the first bad face among `count` faces at `bytes`, which hold faces from
// number `first` on.
QString FirstBadFace(const char* bytes, uint32_t first, uint32_t count, uint32_t vertexCount,
                     int materialCount) {
    for (uint32_t i = 0; i < count; ++i) {
        wire::ModelFace face;
        std::memcpy(&face, bytes + qsizetype(i) * qsizetype(sizeof face), sizeof face);
        for (int32_t index : face.indices)
            if (index < 0 || uint32_t(index) >= vertexCount)
                return QStringLiteral("face %1 has vertex index %2 outside 0..%3")
                    .arg(first + i)
                    .arg(index)
                    .arg(qint64(vertexCount) - 1);
        const int front = FrontMaterialIndex(face.material);
        const int back = BackMaterialIndex(face.material);
        if (front >= materialCount || back >= materialCount)
            return QStringLiteral("face %1 names material %2 of %3")
                .arg(first + i)
                .arg(front >= materialCount ? front : back)
                .arg(materialCount);
    }
    return {};
}

// Faces in blocks without an early exit, as for the numbers; the bad face is looked for only in
// a block that has one.
QString CheckFaces(const char* bytes, uint32_t first, uint32_t count, uint32_t vertexCount,
                   int materialCount) {
    constexpr uint32_t kBlock = 1024;
    const uint32_t materials = uint32_t(std::max(materialCount, 0));
    for (uint32_t begin = 0; begin < count; begin += kBlock) {
        const uint32_t end = std::min(count, begin + kBlock);
        uint32_t bad = 0;
        for (uint32_t f = begin; f < end; ++f) {
            wire::ModelFace face;
            std::memcpy(&face, bytes + qsizetype(f) * qsizetype(sizeof face), sizeof face);
            bad |= uint32_t(uint32_t(face.indices[0]) >= vertexCount) |
                   uint32_t(uint32_t(face.indices[1]) >= vertexCount) |
                   uint32_t(uint32_t(face.indices[2]) >= vertexCount) |
                   uint32_t(uint32_t(FrontMaterialIndex(face.material)) >= materials) |
                   uint32_t(uint32_t(BackMaterialIndex(face.material)) >= materials);
        }
        if (bad)
            return FirstBadFace(bytes + qsizetype(begin) * qsizetype(sizeof(wire::ModelFace)), first + begin,
                                end - begin, vertexCount, materialCount);
    }
    return {};
}

// Reads `count` records of `recordSize` bytes from a checked sealed descriptor a buffer at a time
// (one that stays in the cache; the descriptor is sealed, so the renderer reads the same bytes
// later) and hands each piece to check(bytes, first, n). The first error, or `stop`, ends the
// reading.
template <class Check>
QString CheckInPieces(int fd, uint32_t count, size_t recordSize, const char* unreadable,
                      const std::atomic<bool>* stop, const Check& check) {
    constexpr size_t kBufferBytes = 64 * 1024;
    alignas(16) char buffer[kBufferBytes];
    const uint32_t perPiece = uint32_t(kBufferBytes / recordSize);
    for (uint32_t first = 0; first < count; first += perPiece) {
        if (stop && stop->load(std::memory_order_relaxed))
            return QString::fromLatin1(kScanStopped);
        const uint32_t n = std::min(perPiece, count - first);
        if (!SealedMemfd::ReadAt(fd, size_t(first) * recordSize, size_t(n) * recordSize, buffer))
            return QString::fromLatin1(unreadable);
        if (QString error = check(buffer, first, n); !error.isEmpty())
            return error;
    }
    return {};
}

QString CountError(uint32_t faceCount, uint32_t vertexCount) {
    if (faceCount > INT_MAX || vertexCount > INT_MAX)
        return QStringLiteral("count does not fit an int");
    return {};
}

}  // namespace

QString CheckFacesCall(const QByteArray& faces, uint32_t faceCount, const QByteArray& vertices,
                       uint32_t vertexCount, int materialCount) {
    if (const QString error = CountError(faceCount, vertexCount); !error.isEmpty())
        return error;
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
    return CheckFaces(faces.constData(), 0, faceCount, vertexCount, materialCount);
}

QString CheckSealedFacesCall(int facesFd, uint32_t faceCount, int verticesFd, uint32_t vertexCount,
                             int materialCount, const std::atomic<bool>* stop) {
    QString error = CountError(faceCount, vertexCount);
    if (!error.isEmpty())
        return error;
    error = CheckInPieces(verticesFd, vertexCount, sizeof(wire::ModelVertex), "the vertices cannot be read",
                          stop, [](const char* bytes, uint32_t, uint32_t n) {
                              if (!AllFinite(bytes, qsizetype(n) * 10))
                                  return QStringLiteral("a vertex holds a non-finite number");
                              return QString();
                          });
    if (!error.isEmpty())
        return error;
    return CheckInPieces(facesFd, faceCount, sizeof(wire::ModelFace), "the faces cannot be read", stop,
                         [&](const char* bytes, uint32_t first, uint32_t n) {
                             return CheckFaces(bytes, first, n, vertexCount, materialCount);
                         });
}

QString CheckLEMCall(const QByteArray& vertices, uint32_t triangleCount, const std::atomic<bool>* stop) {
    if (triangleCount > INT_MAX)
        return QStringLiteral("count does not fit an int");
    if (vertices.size() != qsizetype(triangleCount) * wire::kLEMTriangleSize)
        return QStringLiteral("light-emitting triangles hold %1 bytes, %2 triangles need %3")
            .arg(vertices.size())
            .arg(triangleCount)
            .arg(qsizetype(triangleCount) * wire::kLEMTriangleSize);
    // A mapped gibibyte takes a while: a piece at a time, so that a caller that left stops it.
    constexpr qsizetype kPieceFloats = qsizetype(1) << 20;
    const qsizetype floats = qsizetype(triangleCount) * 9;
    for (qsizetype first = 0; first < floats; first += kPieceFloats) {
        if (stop && stop->load(std::memory_order_relaxed))
            return QString::fromLatin1(kScanStopped);
        if (!AllFinite(vertices.constData() + first * 4, std::min(kPieceFloats, floats - first)))
            return QStringLiteral("a light-emitting triangle holds a non-finite number");
    }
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
