// Timing of a camera path through a list of poses: positions along a Hermite spline at a given
// speed, yaw and pitch blended so that the camera turns no faster than a set rate. The scene
// graph's presets and the viewer's presets build their key frames with this one routine; they
// differ in their constants and their yaw/pitch convention, both given by the
// Traits parameter:
//
//   struct Traits {
//     static constexpr double kHalfTurn, kFullTurn, kTurnRate;  // radians; radians per second
//     static void ToYawPitch(const Eigen::Quaternionf&, float& yaw, float& pitch);
//     static Eigen::Quaternionf FromYawPitch(float yaw, float pitch);
//   };
//
// The result holds times and poses only; the caller adds its own key-frame fields.
#pragma once

#include "qvn/Spline.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvn {

struct PathSample {
    double time = 0;
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    Eigen::Quaternionf orientation = Eigen::Quaternionf::Identity();
};

// positions and orientations: one per view, at least one. Gives two samples at 0 and startPause
// with the first pose, then the travel, then a copy of the last sample endPause later.
template <class Traits>
std::vector<PathSample> BuildKeyFramePath(const std::vector<Eigen::Vector3f>& positions,
                                          const std::vector<Eigen::Quaternionf>& orientations, float speed,
                                          float startPause, float endPause) {
    std::vector<PathSample> out;
    if (positions.empty() || orientations.size() != positions.size())
        return out;
    out.push_back({0.0, positions[0], orientations[0]});
    out.push_back({startPause, positions[0], orientations[0]});

    float yaw0, pitch0, yaw1, pitch1;
    if (positions.size() == 2) {
        Traits::ToYawPitch(orientations[0], yaw0, pitch0);
        Traits::ToYawPitch(orientations[1], yaw1, pitch1);
        const double turn = std::max(std::abs(yaw1 - yaw0), std::abs(pitch1 - pitch0)) / Traits::kTurnRate;
        const double travel = std::max<double>((positions[1] - positions[0]).norm() / speed, turn);
        out.push_back({startPause + travel, positions[1], orientations[1]});
        out.push_back({startPause + travel + endPause, positions[1], orientations[1]});
        return out;
    }

    SimpleSpline whole;
    for (const auto& p : positions)
        whole.addPoint(p);
    const size_t m = whole.getNumPoints();
    const auto& P = whole.points;
    double time = startPause;
    float yawOffset = 0;
    const float minLength = 0.005f * speed;

    for (size_t k = 0; k + 1 < m; ++k) {
        const float length = (P[k + 1] - P[k]).norm();
        const bool hasPrev = k > 0, hasNext = k + 2 < m;
        const float prevLength = hasPrev ? (P[k] - P[k - 1]).norm() : 0;
        const float nextLength = hasNext ? (P[k + 2] - P[k + 1]).norm() : 0;
        const bool prevShort = hasPrev && length / prevLength < 0.2f;
        const bool nextShort = hasNext && length / nextLength < 0.2f;

        // A short segment next to a long one gets a control point three of its lengths along the long
        // neighbour, so that the Hermite tangents fit the short segment and the path does not overshoot.
        SimpleSpline local;
        const SimpleSpline* segment = &local;
        unsigned j = 0;
        const auto before = [&] {
            return Eigen::Vector3f(P[k] + (3 * length / prevLength) * (P[k - 1] - P[k]));
        };
        const auto after = [&] {
            return Eigen::Vector3f(P[k + 1] + (3 * length / nextLength) * (P[k + 2] - P[k + 1]));
        };
        if (length < minLength) {
            local.addPoint(P[k]);
            local.addPoint(P[k + 1]);
        } else if (prevShort && nextShort) {
            for (const auto& p : {before(), P[k], P[k + 1], after()})
                local.addPoint(p);
            j = 1;
        } else if (prevShort) {
            for (const auto& p : {before(), P[k], P[k + 1]})
                local.addPoint(p);
            if (hasNext)
                local.addPoint(P[k + 2]);
            j = 1;
        } else if (nextShort) {
            if (hasPrev)
                local.addPoint(P[k - 1]);
            for (const auto& p : {P[k], P[k + 1], after()})
                local.addPoint(p);
            j = hasPrev ? 1 : 0;
        } else {
            segment = &whole;
            j = static_cast<unsigned>(k);
        }

        Traits::ToYawPitch(orientations[k], yaw0, pitch0);
        Traits::ToYawPitch(orientations[k + 1], yaw1, pitch1);
        float y0 = yaw0 + yawOffset, y1 = yaw1 + yawOffset;
        // Turn the short way round; the next segment starts from the adjusted yaw.
        if (y1 - y0 > Traits::kHalfTurn) {
            y1 -= static_cast<float>(Traits::kFullTurn);
            yawOffset -= static_cast<float>(Traits::kFullTurn);
        } else if (y1 - y0 < -Traits::kHalfTurn) {
            y1 += static_cast<float>(Traits::kFullTurn);
            yawOffset += static_cast<float>(Traits::kFullTurn);
        }
        const double yawStep = std::abs(y1 - y0) / Traits::kTurnRate / 10;
        const double pitchStep = std::abs(pitch1 - pitch0) / Traits::kTurnRate / 10;

        Eigen::Vector3f previous = segment->getPoint(j);
        for (int i = 1; i <= 10; ++i) {
            const double u = i * static_cast<double>(0.1f);
            const Eigen::Vector3f p = segment->interpolate(j, static_cast<float>(u));
            time += std::max({static_cast<double>((p - previous).norm() / speed), yawStep, pitchStep});
            const auto yaw = static_cast<float>(y1 * u + y0 * (1 - u));
            const auto pitch = static_cast<float>(pitch1 * u + pitch0 * (1 - u));
            out.push_back({time, p, Traits::FromYawPitch(yaw, pitch)});
            previous = p;
        }
    }
    PathSample last = out.back();
    last.time += endPause;
    out.push_back(last);
    return out;
}

}  // namespace qvn
