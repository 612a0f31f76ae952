#pragma once
// Statistics of a block's window and the fit of two end colours along its principal axis.
#include <cstdint>

namespace ortex {

// Jacobi rotations on a symmetric 4 x 4 matrix: eigenvalues in decreasing order and their
// eigenvectors as the rows of vectors. The matrix is overwritten.
void EigenDecompose(double matrix[4][4], double values[4], double vectors[4][4]);

// Best lo, hi along the axis for sorted projections with weights, modelled by four levels at
// 0, 3/8, 5/8 and 1 of the way; returns the weighted squared error.
double FitInterval(const float* projections, const float* weights, int count, float* lo, float* hi);

// The two end colours of texels (RGBA, 0-255) with weights along an axis through the mean:
// a = the low end, b = the high end (b the longer colour, alpha counted four times).
void FitEndpointsAlongAxis(const float (*texels)[4], const float* weights, int count, const double axis[4],
                           float a[4], float b[4]);

}  // namespace ortex
