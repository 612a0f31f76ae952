/*
 * Finds two end colours for a group of weighted texels. EigenDecompose yields a symmetric matrix's
 * eigenvectors with the largest eigenvalue first, from which a caller can take an axis.
 * FitEndpointsAlongAxis projects the texels onto that axis and uses FitInterval to search for the
 * interval lo, hi whose four levels best match the projections. It then averages the texels lying
 * near each end of that interval into the two end colours.
 */
#include "ortex/EndpointFit.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace ortex {

void EigenDecompose(double m[4][4], double values[4], double vectors[4][4]) {
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // The threshold starts at a third of the upper off-diagonal magnitudes and falls 16-fold per
    // sweep, allowing at most six sweeps (16^6 = 2^24 passes 2^23). A sweep that meets only exact
    // zeros ends early, and a diagonal input makes no sweep.
    double offSum = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            offSum += std::fabs(m[i][j]);
    const double start = 2.0 * offSum / 6.0;
    double threshold = start;
    while (start > 0 && threshold >= start * 0x1p-23) {
        bool any = false;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                if (m[p][q] == 0)
                    continue;
                any = true;
                // Elements below the threshold wait for later, finer sweeps.
                if (std::fabs(m[p][q]) < threshold)
                    continue;
                const double theta = (m[q][q] - m[p][p]) / (2 * m[p][q]);
                // t is the smaller-magnitude root of t^2 + 2 theta t - 1 = 0, keeping the angle
                // within 45 degrees; c and s are its cosine and sine.
                const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < 4; ++k) {  // columns p, q
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - s * mkq;
                    m[k][q] = s * mkp + c * mkq;
                }
                for (int k = 0; k < 4; ++k) {  // rows p, q
                    const double mpk = m[p][k], mqk = m[q][k];
                    m[p][k] = c * mpk - s * mqk;
                    m[q][k] = s * mpk + c * mqk;
                }
                // v gathers the same column rotations, so its columns become the eigenvectors.
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        if (!any)
            break;
        threshold /= 16;
    }
    // The diagonal now holds the eigenvalues; column order[i] of v becomes row i of vectors.
    int order[4] = {0, 1, 2, 3};
    std::sort(order, order + 4, [&](int a, int b) { return m[a][a] > m[b][b]; });
    for (int i = 0; i < 4; ++i) {
        values[i] = m[order[i]][order[i]];
        for (int k = 0; k < 4; ++k)
            vectors[i][k] = v[k][order[i]];
    }
}

namespace {

constexpr float kLevelFraction[4] = {0.0f, 0.375f, 0.625f, 1.0f};

// Each projection takes its nearest level, and a tie keeps the lower one. Example: lo 0, hi 80
// gives levels 0, 30, 50, 80, so p = 40 picks level 1 at distance 10 and adds 100 x weight.
double intervalError(const float* p, const float* w, int n, float lo, float hi, int* levels) {
    double error = 0;
    const float d = hi - lo;
    for (int i = 0; i < n; ++i) {
        int best = 0;
        float bestDistance = 1e30f;
        for (int k = 0; k < 4; ++k) {
            float distance = std::fabs(p[i] - (lo + kLevelFraction[k] * d));
            if (distance < bestDistance) {
                bestDistance = distance;
                best = k;
            }
        }
        if (levels)
            levels[i] = best;
        error += double(w[i]) * bestDistance * bestDistance;
    }
    return error;
}

// p must be sorted ascending, because its ends bound lo and hi, and levels must hold n entries.
// Each pass fixes the levels, solves least squares for p ≈ (1 - f) lo + f hi, then reassigns the
// levels. It stops after 20 passes, when nothing moves, or after 4 passes without gain, and
// returns the best pair.
double fitFrom(const float* p, const float* w, int n, float* lo, float* hi, std::vector<int>& levels) {
    const float pmin = p[0], pmax = p[n - 1];
    float bestLo = *lo, bestHi = *hi;
    double bestError = intervalError(p, w, n, *lo, *hi, levels.data());
    int sinceImprovement = 0;
    for (int iteration = 0; iteration < 20; ++iteration) {
        double s00 = 0, s01 = 0, s11 = 0, r0 = 0, r1 = 0;
        for (int i = 0; i < n; ++i) {
            const double f = kLevelFraction[levels[i]], g = 1 - f;
            s00 += w[i] * g * g;
            s01 += w[i] * g * f;
            s11 += w[i] * f * f;
            r0 += w[i] * g * p[i];
            r1 += w[i] * f * p[i];
        }
        // Solves [s00 s01; s01 s11] (lo, hi) = (r0, r1) by Cramer's rule.
        const double det = s00 * s11 - s01 * s01;
        float newLo = *lo, newHi = *hi;
        if (std::fabs(det) > 1e-6 * (s00 * s11 + 1e-12)) {
            newLo = float((r0 * s11 - r1 * s01) / det);
            newHi = float((r1 * s00 - r0 * s01) / det);
        } else {
            // Nearly singular: every texel on one level; move only a limited step towards the mean.
            const double mean = (r0 + r1) / std::max(s00 + 2 * s01 + s11, 1e-12);
            newLo = float(*lo + std::clamp(mean - *lo, -8.0, 8.0) * 0.5);
            newHi = float(*hi + std::clamp(mean - *hi, -8.0, 8.0) * 0.5);
        }
        newLo = std::clamp(newLo, pmin, pmax);
        newHi = std::clamp(newHi, pmin, pmax);
        if (newLo > newHi)
            std::swap(newLo, newHi);
        if (newLo == *lo && newHi == *hi)
            break;
        *lo = newLo;
        *hi = newHi;
        const double error = intervalError(p, w, n, *lo, *hi, levels.data());
        if (error < bestError) {
            bestError = error;
            bestLo = *lo;
            bestHi = *hi;
            sinceImprovement = 0;
        } else if (++sinceImprovement >= 4) {
            break;
        }
    }
    *lo = bestLo;
    *hi = bestHi;
    return bestError;
}

}  // namespace

double FitInterval(const float* p, const float* w, int n, float* lo, float* hi) {
    // With no texels the error is 0 and lo, hi are left as they are.
    if (n <= 0)
        return 0;
    std::vector<int> levels(size_t(n), 0);
    return fitFrom(p, w, n, lo, hi, levels);
}

void FitEndpointsAlongAxis(const float (*texels)[4], const float* weights, int count, const double axis[4],
                           float a[4], float b[4]) {
    // Zero weights are dropped and negative weights count by magnitude; if none are left, both
    // ends are 0.
    std::vector<int> order;
    for (int i = 0; i < count; ++i)
        if (weights[i] != 0)
            order.push_back(i);
    if (order.empty()) {
        std::fill(a, a + 4, 0.0f);
        std::fill(b, b + 4, 0.0f);
        return;
    }
    const int n = int(order.size());
    std::vector<float> projection(order.size()), w(order.size());
    auto project = [&](int i) {
        double s = 0;
        for (int c = 0; c < 4; ++c)
            s += axis[c] * texels[i][c];
        return float(s);
    };
    std::sort(order.begin(), order.end(), [&](int x, int y) { return project(x) < project(y); });
    for (int k = 0; k < n; ++k) {
        projection[size_t(k)] = project(order[size_t(k)]);
        w[size_t(k)] = std::fabs(weights[order[size_t(k)]]);
    }
    // For one texel or a flat projection, the ends are the first and last sorted texels, without
    // fitting.
    if (n == 1 || projection.front() == projection.back()) {
        std::copy(texels[order.front()], texels[order.front()] + 4, a);
        std::copy(texels[order.back()], texels[order.back()] + 4, b);
        return;
    }
    // Start: weighted means of the lowest and the highest eighth of the weight.
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    // Example: 16 texels of weight 1 give a need of 2, so each tail averages the two outermost
    // projections; a heavier texel counts only in part.
    auto tailMean = [&](bool fromTop) {
        double need = total * 0.125, sum = 0, weight = 0;
        for (int k = 0; k < n && need > 0; ++k) {
            const size_t i = size_t(fromTop ? n - 1 - k : k);
            const double take = std::min<double>(w[i], need);
            sum += take * projection[i];
            weight += take;
            need -= take;
        }
        return float(sum / weight);
    };
    float lo = tailMean(false), hi = tailMean(true);
    double bestError = FitInterval(projection.data(), w.data(), n, &lo, &hi);
    const float pmin = projection.front(), pmax = projection.back();
    // All 28 pairs of eight evenly spaced points across the range are also tried as starts, and
    // the lowest error wins.
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j) {
            float l = pmin + float(i) * (pmax - pmin) / 7, h = pmin + float(j) * (pmax - pmin) / 7;
            double error = FitInterval(projection.data(), w.data(), n, &l, &h);
            if (error < bestError) {
                bestError = error;
                lo = l;
                hi = h;
            }
        }
    // Texels within 3/16 of the interval from an end are averaged into that end; lo 0, hi 160
    // gives bounds 30 and 130. An end with no texel falls back to the extreme texel.
    const float lowBound = std::clamp(0.8125f * lo + 0.1875f * hi, lo, hi);
    const float highBound = std::clamp(0.1875f * lo + 0.8125f * hi, lo, hi);
    double sumA[4] = {}, sumB[4] = {}, weightA = 0, weightB = 0;
    for (int k = 0; k < n; ++k) {
        const float* t = texels[order[size_t(k)]];
        if (projection[size_t(k)] <= lowBound) {
            for (int c = 0; c < 4; ++c)
                sumA[c] += w[size_t(k)] * t[c];
            weightA += w[size_t(k)];
        }
        if (projection[size_t(k)] >= highBound) {
            for (int c = 0; c < 4; ++c)
                sumB[c] += w[size_t(k)] * t[c];
            weightB += w[size_t(k)];
        }
    }
    for (int c = 0; c < 4; ++c) {
        a[c] = weightA > 0 ? float(sumA[c] / weightA) : texels[order.front()][c];
        b[c] = weightB > 0 ? float(sumB[c] / weightB) : texels[order.back()][c];
    }
    auto lengthSq = [](const float* x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + 4 * x[3] * x[3]; };
    if (lengthSq(b) < lengthSq(a))
        for (int c = 0; c < 4; ++c)
            std::swap(a[c], b[c]);
}

}  // namespace ortex
