// Hermite spline of positions and squad spline of orientations, used while camera key frames are
// built. The scene graph and the viewer's own presets share this one implementation.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "base/Check.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace qvn {

Eigen::Quaternionf QuaternionLog(const Eigen::Quaternionf& q);
Eigen::Quaternionf QuaternionExp(const Eigen::Quaternionf& q);
// Angle between two orientations; q and -q are the same orientation.
float QuaternionAngle(const Eigen::Quaternionf& q1, const Eigen::Quaternionf& q2);

namespace detail {

// Point storage and the operations both splines share; Derived supplies recalcTangents and the
// segment form of interpolate.
template <class Point, class Derived>
class SplinePoints {
public:
    // With autoCalculate on, every added point recomputes all tangents; turn it off for many
    // additions and call recalcTangents once afterwards.
    void addPoint(const Point& p) {
        points.push_back(p);
        if (autoCalculate)
            self().recalcTangents();
    }

    // t over the whole spline; needs at least one point.
    Point interpolate(float t) const {
        // Five points and t = 0.6 give f = 2.4, so segment 2 at local 0.4; t = 1 lands on the last
        // point, whose segment returns the point itself.
        const float f = t * static_cast<float>(points.size() - 1);
        const auto index = static_cast<unsigned>(f);
        return self().interpolate(index, f - static_cast<float>(index));
    }

    const Point& getPoint(unsigned index) const {
        LR_CHECK(index < points.size(), "Point index is out of bounds");
        return points[index];
    }

    void updatePoint(unsigned index, const Point& p) {
        LR_CHECK(index < points.size(), "Point index is out of bounds");
        points[index] = p;
        if (autoCalculate)
            self().recalcTangents();
    }

    uint16_t getNumPoints() const { return static_cast<uint16_t>(points.size()); }
    // autoCalculate keeps its setting.
    void clear() {
        points.clear();
        tangents.clear();
    }
    void setAutoCalculate(bool on) { autoCalculate = on; }

    bool autoCalculate = true;
    std::vector<Point> points;
    std::vector<Point> tangents;

protected:
    // Only the start index is checked; the segment forms return points[fromIndex] when it is the
    // last point, so the next point is never read then.
    void checkSegment(unsigned fromIndex) const {
        LR_CHECK(fromIndex < points.size(), "fromIndex out of bounds");
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

}  // namespace detail

class SimpleSpline : public detail::SplinePoints<Eigen::Vector3f, SimpleSpline> {
    using Base = detail::SplinePoints<Eigen::Vector3f, SimpleSpline>;

public:
    using Base::interpolate;
    using Base::points;
    using Base::tangents;

    SimpleSpline() {
        // These are the Hermite weights: for t = 0.5, basisᵀ·(t³, t², t, 1) gives 0.5 and 0.5 for
        // the two points and 0.125 and -0.125 for their tangents.
        basis << 2, -2, 1, 1,  //
            -3, 3, -2, -1,     //
            0, 0, 1, 0,        //
            1, 0, 0, 0;
    }

    Eigen::Vector3f interpolate(unsigned fromIndex, float t) const {
        this->checkSegment(fromIndex);
        // Exact end values skip the cubic, so key frames are hit without rounding.
        if (fromIndex + 1 == points.size() || t == 0.0f)
            return points[fromIndex];
        if (t == 1.0f)
            return points[fromIndex + 1];
        const Eigen::Vector4f powers(t * t * t, t * t, t, 1);
        const Eigen::Vector4f c = basis.transpose() * powers;
        return c[0] * points[fromIndex] + c[1] * points[fromIndex + 1] + c[2] * tangent(fromIndex) +
               c[3] * tangent(fromIndex + 1);
    }

    void recalcTangents() {
        const size_t n = points.size();
        if (n <= 1)
            return;
        tangents.resize(n);
        // Equal first and last points make a loop: the first tangent then uses the point before
        // the last, and the last tangent copies the first so the curve joins smoothly.
        const bool closed = points[0] == points[n - 1];
        tangents[0] = 0.5f * (points[1] - (closed ? points[n - 2] : points[0]));
        // Interior tangents are half the difference of the two neighbours, as in Catmull-Rom.
        for (size_t i = 1; i + 1 < n; ++i)
            tangents[i] = 0.5f * (points[i + 1] - points[i - 1]);
        // Open ends use the one neighbour they have.
        tangents[n - 1] = closed ? tangents[0] : Eigen::Vector3f(0.5f * (points[n - 1] - points[n - 2]));
    }

    Eigen::Matrix4f basis;

private:
    // Tangents are stale or missing while automatic calculation is off; read them as zero then
    // rather than past the end.
    Eigen::Vector3f tangent(size_t i) const {
        return i < tangents.size() ? tangents[i] : Eigen::Vector3f::Zero();
    }
};

class RotationalSpline : public detail::SplinePoints<Eigen::Quaternionf, RotationalSpline> {
    using Base = detail::SplinePoints<Eigen::Quaternionf, RotationalSpline>;

public:
    using Base::interpolate;
    using Base::points;
    using Base::tangents;

    // Squad between the two points and their tangents.
    Eigen::Quaternionf interpolate(unsigned fromIndex, float t) const {
        this->checkSegment(fromIndex);
        if (fromIndex + 1 == points.size() || t == 0.0f)
            return points[fromIndex];
        if (t == 1.0f)
            return points[fromIndex + 1];
        const Eigen::Quaternionf& p = points[fromIndex];
        const Eigen::Quaternionf& q = points[fromIndex + 1];
        const Eigen::Quaternionf a = tangent(fromIndex);
        const Eigen::Quaternionf b = tangent(fromIndex + 1);
        // Squad: slerp along p to q and along the tangents a to b, blended by 2t(1−t), which is 0
        // at both ends and 0.5 in the middle.
        return p.slerp(t, q).slerp(2 * t * (1 - t), a.slerp(t, b));
    }

    void recalcTangents() {
        const size_t n = points.size();
        if (n < 2)
            return;
        tangents.resize(n);
        // Loop detection allows a small tolerance, unlike the exact test in SimpleSpline.
        const bool closed = points[0].isApprox(points[n - 1], 1e-5f);
        for (size_t i = 0; i < n; ++i) {
            const Eigen::Quaternionf inv = points[i].inverse();
            // On an open spline an end point uses itself as its missing neighbour; the log of the
            // identity is zero, so only the other neighbour shapes its tangent. On a loop the ends
            // wrap past the repeated end point.
            const Eigen::Quaternionf& next = i + 1 < n ? points[i + 1] : (closed ? points[1] : points[n - 1]);
            const Eigen::Quaternionf& prev = i > 0 ? points[i - 1] : (closed ? points[n - 2] : points[0]);
            const Eigen::Quaternionf part1 = QuaternionLog(inv * next);
            const Eigen::Quaternionf part2 = QuaternionLog(inv * prev);
            Eigen::Quaternionf sum;
            // This gives the tangent a_i = p_i·exp(−(log(p_i⁻¹p_{i+1}) + log(p_i⁻¹p_{i−1}))/4).
            sum.coeffs() = -0.25f * (part1.coeffs() + part2.coeffs());
            tangents[i] = points[i] * QuaternionExp(sum);
        }
    }

private:
    // Without tangents each point serves as its own, and squad then reduces to plain slerp between
    // the two points.
    Eigen::Quaternionf tangent(size_t i) const { return i < tangents.size() ? tangents[i] : points[i]; }
};

}  // namespace qvn
