#pragma once

// Checks of the bulk scene-input calls before their bytes reach a renderer object. Each check
// returns an empty string when the call is sound, otherwise the reason, which the service sends
// back as the D-Bus error text.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

#include "service/SealedMemfd.h"

// Faces and vertices of one upload call: lengths exactly 16 bytes a face and 40 a vertex, counts
// that fit an int, finite vertex numbers, indices inside the call's vertices and material indices
// (front and back) below materialCount.
QString CheckFacesCall(const QByteArray& faces, uint32_t faceCount, const QByteArray& vertices,
                       uint32_t vertexCount, int materialCount);

// The checks of CheckFacesCall for a call whose arrays are in checked sealed memfds (see
// SealedMemfd) of the right sizes, read a piece at a time through a small buffer, so that the scan
// queue can serve other calls between the pieces. The descriptors stay the caller's and must
// outlive the scan.
class SealedFacesScan {
public:
    SealedFacesScan(int facesFd, uint32_t faceCount, int verticesFd, uint32_t vertexCount, int materialCount);
    // Reads and checks about `bytes` more (whole buffers, at least one); the bytes read.
    size_t step(size_t bytes);
    bool finished() const { return finished_; }
    // Empty when the records passed.
    const QString& error() const { return error_; }

private:
    // Checks the next buffer of the pass under way; the bytes read.
    size_t readPiece();
    void finish(QString error);

    int facesFd_, verticesFd_;
    uint32_t faceCount_, vertexCount_;
    int materialCount_;
    bool facesPass_ = false;  // the vertices are read first
    uint32_t next_ = 0;       // the next record of the pass
    bool finished_ = false;
    QString error_;
};

// The same checks, whole.
QString CheckSealedFacesCall(int facesFd, uint32_t faceCount, int verticesFd, uint32_t vertexCount,
                             int materialCount);

// Light-emitting triangles: 36 bytes a triangle, a count that fits an int, finite coordinates; read
// a piece at a time as for faces.
class LEMScan {
public:
    // The bytes must outlive the scan.
    LEMScan(const QByteArray& vertices, uint32_t triangleCount);
    size_t step(size_t bytes);
    bool finished() const { return finished_; }
    const QString& error() const { return error_; }

private:
    QByteArray vertices_;
    qsizetype floats_ = 0, next_ = 0;
    bool finished_ = false;
    QString error_;
};

// The same checks, whole.
QString CheckLEMCall(const QByteArray& vertices, uint32_t triangleCount);

// A light's triangles in a checked sealed memfd of the right size: mapped by the first step, then
// checked as LEMScan does. The mapping stays for the renderer to read once checked; the descriptor
// stays the caller's and must outlive the scan.
class SealedLEMScan {
public:
    SealedLEMScan(int fd, size_t bytes, uint32_t triangleCount)
        : fd_(fd), bytes_(bytes), triangleCount_(triangleCount) {}
    size_t step(size_t bytes);
    bool finished() const { return finished_; }
    const QString& error() const { return error_; }
    // The checked triangles, once finished without an error.
    const float* triangles() const { return static_cast<const float*>(mapped_->data()); }

private:
    int fd_;
    size_t bytes_;
    uint32_t triangleCount_;
    std::optional<SealedMemfd> mapped_;
    std::optional<LEMScan> scan_;
    bool finished_ = false;
    QString error_;
};

// A model name safe to use as a default file name: no '/', no leading dots, no control
// characters. Unsafe characters become '_'; leading dots are dropped.
QString SanitizeModelName(const QString& name);
