#pragma once

// Direction tables of the shading, drawn from the renderer's generator so that they are the same
// in every run: 64 hemisphere directions (ambient occlusion), 100000 directions within 12 degrees
// of +z (glossy reflection) and a 7 x 7 Gaussian kernel.

#include <vector>

#include "base/SFMT.h"
#include "base/VectorTypes.h"

constexpr int kHemisphereDirectionCount = 64;
constexpr int kConeDirectionCount = 100000;
constexpr float kConeCosine = 0.9781476f;  // cos 12 degrees

// Reseeds with 1234, then draws directions until kConeDirectionCount lie inside the cone;
// index = 0, 1, ..., count - 1.
void BuildConeDirections(SFMT_T& sfmt, std::vector<Vec3>& directions, std::vector<int>& index);

// The cone directions every renderer object reads, made on first use once per process (a caller
// that comes while they are made waits for them).
const std::vector<Vec3>& SharedConeDirections();

// Draws (from the generator's current state) until 64 points of the upper unit half-ball are
// found and stores them scaled to unit length.
void BuildHemisphereDirections(SFMT_T& sfmt, std::vector<Vec3>& directions);

// exp(-(i^2 + j^2) / 4.5) / (4.5 pi) for i, j = -3 ... 3, i outer.
void BuildGaussianWeights(std::vector<float>& weights);
