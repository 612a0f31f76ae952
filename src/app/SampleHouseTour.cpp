/*
 * Builds the sample tour from five fixed views and wraps them in one tour preset. View turns each
 * position and target pair into a position and an orientation.
 */
#include "app/SampleHouseTour.h"

#include <Eigen/Geometry>

#include <vector>

#include "presets/TourAnimationPreset.h"
#include "presets/ViewPreset.h"

namespace {

// A view at position looking at target, z up; the presets' orientations turn (-1, 0, 0) forward.
presets::ViewPreset View(const wchar_t* name, Eigen::Vector3f position, Eigen::Vector3f target) {
    const Eigen::Vector3f forward = (target - position).normalized();
    // Taking forward's z part away from world up gives the up vector nearest to z that is
    // perpendicular to forward; for example, forward (0.6, 0.8, 0) leaves up (0, 0, 1).
    const Eigen::Vector3f up = (Eigen::Vector3f::UnitZ() - forward * forward.z()).normalized();
    Eigen::Matrix3f basis;
    // Column 0 is -forward because the rotation must map the presets' forward axis (-1, 0, 0) onto
    // forward.
    basis.col(0) = -forward;
    basis.col(1) = forward.cross(up);
    basis.col(2) = up;
    return presets::ViewPreset(name, position, Eigen::Quaternionf(basis), false, 0, 0.8f, 0, 70, 2451546.0, 0,
                               0, 0);
}

}  // namespace

std::shared_ptr<presets::TourAnimationPreset> SampleHouseTour() {
    const std::vector<presets::ViewPreset> views = {
        View(L"Front garden", {-420, -520, 150}, {300, 200, 100}),
        View(L"South-east corner", {760, -300, 120}, {300, 200, 80}),
        View(L"Garden door", {760, 170, 65}, {600, 170, 65}),
        View(L"Hall", {480, 170, 65}, {320, 218, 60}),
        View(L"Dining table", {290, 218, 70}, {180, 218, 28}),
    };
    return std::make_shared<presets::TourAnimationPreset>(views, L"Tour", false, 0, 2451546.0, 0, 0, 0, 1.0f,
                                                          1.0f, 2.0f, 0.5f);
}
