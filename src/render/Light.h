#pragma once

#include <vector>

enum LightType : int {
    LightTypeOmni = 0,
    LightTypeSpot = 1,
    LightTypeDirectional = 2
};

struct Light {
    int type = LightTypeOmni;
    float colour[3] = {0.0f, 0.0f, 0.0f};
    float position[3] = {0.0f, 0.0f, 0.0f};
    float direction[3] = {0.0f, 0.0f, 0.0f};
    float innerAngle = 0.0f;  // radians
    float outerAngle = 0.0f;
    float cosInner = 0.0f;
    float cosOuter = 0.0f;
};

// A light-emitting mesh. Scene input fills colour, vertices (three points per triangle) and normals
// (one unit normal per triangle); the rest is computed before rendering.
struct LEMLight {
    float colour[3] = {0.0f, 0.0f, 0.0f};
    std::vector<float> vertices;  // x, y, z per point
    std::vector<float> normals;   // x, y, z per triangle
    float power[3] = {0.0f, 0.0f, 0.0f};
    std::vector<float> samplePoints;   // x, y, z per sample
    std::vector<float> sampleNormals;  // x, y, z per sample
    std::vector<float> weights;
};
