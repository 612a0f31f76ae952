#pragma once

// Checks of the bulk scene-input calls before their bytes reach a renderer object. Each check
// returns an empty string when the call is sound, otherwise the reason, which the service sends
// back as the D-Bus error text.

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>

// Faces and vertices of one upload call: lengths exactly 16 bytes a face and 40 a vertex, counts
// that fit an int, finite vertex numbers, indices inside the call's vertices and material indices
// (front and back) below materialCount.
QString CheckFacesCall(const QByteArray& faces, uint32_t faceCount, const QByteArray& vertices,
                       uint32_t vertexCount, int materialCount);

// What the checks of a sealed array answer once `stop` turned true: they stop at their next piece.
inline constexpr const char* kScanStopped = "the caller went away";

// The same checks for a call whose arrays are in checked sealed memfds (see SealedMemfd) of the
// right sizes. The arrays are read a piece at a time; the reading ends once `stop` is set.
QString CheckSealedFacesCall(int facesFd, uint32_t faceCount, int verticesFd, uint32_t vertexCount,
                             int materialCount, const std::atomic<bool>* stop = nullptr);

// Light-emitting triangles: 36 bytes a triangle, a count that fits an int, finite coordinates;
// checked a piece at a time, ending once `stop` is set.
QString CheckLEMCall(const QByteArray& vertices, uint32_t triangleCount,
                     const std::atomic<bool>* stop = nullptr);

// A model name safe to use as a default file name: no '/', no leading dots, no control
// characters. Unsafe characters become '_'; leading dots are dropped.
QString SanitizeModelName(const QString& name);
