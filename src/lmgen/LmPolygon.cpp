#include "lmgen/LmCell.h"
#include "qvn/GraphGeometry.h"

namespace lmgen {

LmPolygon::LmPolygon(unsigned r, const uint16_t* idx, unsigned m, const Vector3f* p, const Vector3f* n,
                     const Affine3f& transform, const Matrix3f& normalMatrix)
    : renderable(r), material(m) {
    for (int j = 0; j < 3; ++j) {
        indices[j] = idx[j];
        positions[j] = transform * p[j];
        normals[j] = normalMatrix * n[j];
    }
    area = qvn::TriangleArea(p);
    // A zero-area triangle keeps a zero normal (Eigen leaves a zero vector as it is).
    faceNormal = (positions[1] - positions[0]).cross(positions[2] - positions[0]).normalized();
}

}  // namespace lmgen
