#pragma once

// Sample points on the triangles of a light-emitting mesh: about one sample per unit of area for
// lights up to 64 units of area, 64 in all for larger ones, each lying 1e-4 in front of its
// triangle and carrying that triangle's unit normal.

#include <vector>

#include "base/SFMT.h"
#include "base/VectorTypes.h"

struct LEMSampleSet {
    float area = 0.0f;  // total area of the usable triangles
    std::vector<Vec3> points;
    std::vector<Vec3> normals;
};

// vertices: three points per triangle. Triangles of zero or non-finite area get no samples and
// add no area, so no NaN reaches the light. Draws from `sfmt`.
LEMSampleSet SampleLEMTriangles(const std::vector<Vec3>& vertices, SFMT_T& sfmt);
