// Constants and value types shared by the light-map generator's steps.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <functional>

namespace lmgen {

using Vector2f = Eigen::Vector2f;
using Vector3f = Eigen::Vector3f;
using Matrix3f = Eigen::Matrix3f;
using Matrix4f = Eigen::Matrix4f;
using Affine3f = Eigen::Affine3f;

// Width and height of every atlas, in texels.
inline constexpr int lightMapAtlasSize = 2048;

// cos 3 degrees: a chart whose normal is this close to the y axis gets its frame from x and y.
inline constexpr float lightMapChartCosLimit = 0.99862951f;

// Progress and cancel: a true answer asks the generation to stop. first is true only with the
// generator's first message. May be called from several worker threads at once.
using LmProgressCallback = std::function<bool(int percent, const wchar_t* message, bool first)>;

}  // namespace lmgen
