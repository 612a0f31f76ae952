/*
 * Checks bulk face, vertex and light-triangle arrays before a renderer sees them, either from byte
 * arrays in memory or from sealed memfds read in pieces. Lengths must match counts, vertex floats
 * must be finite, and face indices must fall inside the vertices and the materials.
 * SealedFacesScan makes a vertex pass and then a face pass through a 64 KiB buffer, while LEMScan
 * walks its bytes in pieces of the same size. Both keep a finished flag and an error, so a caller
 * can interleave steps with other work. The Check...Call functions run a scan to its end at once.
 */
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
    // A float whose eight exponent bits are all set is an infinity or a NaN, whatever its mantissa
    // holds.
    constexpr uint32_t kExponent = 0x7f800000u;
    constexpr qsizetype kBlock = 1024;
    for (qsizetype begin = 0; begin < floatCount; begin += kBlock) {
        const qsizetype end = std::min(floatCount, begin + kBlock);
        uint32_t bad = 0;
        for (qsizetype i = begin; i < end; ++i) {
            uint32_t bits;
            std::memcpy(&bits, bytes + i * 4, 4);
            // Flags are ORed together rather than returned at once, so each block of 1,024 floats
            // ends in a single branch.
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
            // Casting each signed index to uint32_t folds the test for negative values into the
            // upper bound. Index -1 becomes 4294967295, which is never below a vertexCount that
            // fits an int.
            bad |= uint32_t(uint32_t(face.indices[0]) >= vertexCount) |
                   uint32_t(uint32_t(face.indices[1]) >= vertexCount) |
                   uint32_t(uint32_t(face.indices[2]) >= vertexCount) |
                   uint32_t(uint32_t(FrontMaterialIndex(face.material)) >= materials) |
                   uint32_t(uint32_t(BackMaterialIndex(face.material)) >= materials);
        }
        // Only this block is scanned again. first + begin makes the face number in the reason
        // count from the start of the array.
        if (bad)
            return FirstBadFace(bytes + qsizetype(begin) * qsizetype(sizeof(wire::ModelFace)), first + begin,
                                end - begin, vertexCount, materialCount);
    }
    return {};
}

QString CountError(uint32_t faceCount, uint32_t vertexCount) {
    // The renderer takes counts as int. Limiting them here lets the size checks below work on
    // counts that fit.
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
    // Each 40-byte vertex holds ten floats, so vertexCount * 10 floats are scanned. Faces are
    // checked only after every vertex number has passed.
    if (!AllFinite(vertices.constData(), qsizetype(vertexCount) * 10))
        return QStringLiteral("a vertex holds a non-finite number");
    return CheckFaces(faces.constData(), 0, faceCount, vertexCount, materialCount);
}

namespace {

// A buffer that stays in the cache: the descriptor is sealed, so the renderer reads the same bytes
// later.
constexpr size_t kBufferBytes = 64 * 1024;
// Floats of light-emitting triangles checked in one go.
constexpr qsizetype kPieceFloats = qsizetype(kBufferBytes / 4);

}  // namespace

SealedFacesScan::SealedFacesScan(int facesFd, uint32_t faceCount, int verticesFd, uint32_t vertexCount,
                                 int materialCount)
    : facesFd_(facesFd)
    , verticesFd_(verticesFd)
    , faceCount_(faceCount)
    , vertexCount_(vertexCount)
    , materialCount_(materialCount) {
    // A bad count ends the scan before any read. With no vertices, the scan starts with the face
    // pass. With no faces either, it finishes at once, so readPiece never runs a pass of zero
    // records.
    if (QString error = CountError(faceCount, vertexCount); !error.isEmpty())
        finish(error);
    else if (vertexCount_ == 0)
        facesPass_ = true;
    if (facesPass_ && faceCount_ == 0)
        finish({});
}

void SealedFacesScan::finish(QString error) {
    finished_ = true;
    error_ = std::move(error);
}

size_t SealedFacesScan::step(size_t bytes) {
    size_t read = 0;
    // The do-while reads at least one piece, even for step(0). SIZE_MAX runs the scan to its end.
    do
        read += readPiece();
    while (!finished_ && read < bytes);
    return read;
}

size_t SealedFacesScan::readPiece() {
    if (finished_)
        return 0;
    // 64 KiB holds 4,096 faces of 16 bytes, or 1,638 vertices of 40 bytes (65,520 bytes).
    alignas(16) char buffer[kBufferBytes];
    const size_t recordSize = facesPass_ ? sizeof(wire::ModelFace) : sizeof(wire::ModelVertex);
    const uint32_t count = facesPass_ ? faceCount_ : vertexCount_;
    // next_ never passes count, because it is reset to 0 when it reaches count. Of 5,000 faces,
    // the second piece holds the last 904.
    const uint32_t n = std::min(uint32_t(kBufferBytes / recordSize), count - next_);
    if (!SealedMemfd::ReadAt(facesPass_ ? facesFd_ : verticesFd_, size_t(next_) * recordSize,
                             size_t(n) * recordSize, buffer)) {
        finish(facesPass_ ? QStringLiteral("the faces cannot be read")
                          : QStringLiteral("the vertices cannot be read"));
        return 0;
    }
    QString error;
    if (facesPass_)
        error = CheckFaces(buffer, next_, n, vertexCount_, materialCount_);
    else if (!AllFinite(buffer, qsizetype(n) * 10))
        error = QStringLiteral("a vertex holds a non-finite number");
    next_ += n;
    if (!error.isEmpty()) {
        finish(error);
    } else if (next_ == count) {
        // After the vertex pass next_ returns to 0 and the face pass begins. The scan finishes
        // after the face pass, or right after the vertices when there are no faces.
        next_ = 0;
        if (facesPass_ || faceCount_ == 0)
            finish({});
        facesPass_ = true;
    }
    return size_t(n) * recordSize;
}

QString CheckSealedFacesCall(int facesFd, uint32_t faceCount, int verticesFd, uint32_t vertexCount,
                             int materialCount) {
    SealedFacesScan scan(facesFd, faceCount, verticesFd, vertexCount, materialCount);
    while (!scan.finished())
        scan.step(SIZE_MAX);
    return scan.error();
}

LEMScan::LEMScan(const QByteArray& vertices, uint32_t triangleCount) : vertices_(vertices) {
    if (triangleCount > INT_MAX) {
        finished_ = true;
        error_ = QStringLiteral("count does not fit an int");
    } else if (vertices.size() != qsizetype(triangleCount) * wire::kLEMTriangleSize) {
        finished_ = true;
        error_ = QStringLiteral("light-emitting triangles hold %1 bytes, %2 triangles need %3")
                     .arg(vertices.size())
                     .arg(triangleCount)
                     .arg(qsizetype(triangleCount) * wire::kLEMTriangleSize);
    }
    // Nine floats make one 36-byte triangle. Zero triangles finish the scan with no error. After a
    // failed check above, the scan is already finished and floats_ is never read.
    floats_ = qsizetype(triangleCount) * 9;
    finished_ = finished_ || floats_ == 0;
}

size_t LEMScan::step(size_t bytes) {
    size_t read = 0;
    // read == 0 makes every step check at least one piece of 16,384 floats.
    while (!finished_ && (read == 0 || read < bytes)) {
        const qsizetype n = std::min(kPieceFloats, floats_ - next_);
        // A non-finite piece finishes the scan, but next_ and read still advance by the whole
        // piece.
        if (!AllFinite(vertices_.constData() + next_ * 4, n)) {
            finished_ = true;
            error_ = QStringLiteral("a light-emitting triangle holds a non-finite number");
        }
        next_ += n;
        read += size_t(n) * 4;
        finished_ = finished_ || next_ == floats_;
    }
    return read;
}

QString CheckLEMCall(const QByteArray& vertices, uint32_t triangleCount) {
    LEMScan scan(vertices, triangleCount);
    while (!scan.finished())
        scan.step(SIZE_MAX);
    return scan.error();
}

size_t SealedLEMScan::step(size_t bytes) {
    // The first step maps the descriptor and builds the LEMScan over the mapping's bytes. A failed
    // map is reported like a failed check and reads no bytes.
    if (!mapped_ && !finished_) {
        QString reason;
        std::optional<SealedMemfd> mapped = SealedMemfd::Map(fd_, bytes_, &reason);
        if (!mapped) {
            finished_ = true;
            error_ = QStringLiteral("vertices: %1").arg(reason);
            return 0;
        }
        mapped_.emplace(std::move(*mapped));
        scan_.emplace(mapped_->bytes(), triangleCount_);
    }
    if (finished_)
        return 0;
    const size_t read = scan_->step(bytes);
    // The inner scan's state is copied after each step, so callers need only this object's
    // accessors.
    finished_ = scan_->finished();
    error_ = scan_->error();
    return read;
}

// Each '/' and control character becomes '_' before the leading dots are stripped. "../x" becomes
// ".._x" and then "_x"; a name made only of dots becomes empty.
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
