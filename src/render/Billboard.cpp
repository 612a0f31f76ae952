#include "render/Billboard.h"

#include "base/Geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// The shortest rotation taking unit a onto unit b, both horizontal. Opposite directions turn by a
// half turn about the vertical, so the billboard stays upright.
Quat HorizontalRotation(const Vec3& a, const Vec3& b) {
    const float d = Dot(a, b);
    if (d < -0.999999f)
        return {0.0f, 0.0f, 1.0f, 0.0f};
    const Vec3 axis = Cross(a, b);
    Quat q{axis.x, axis.y, axis.z, 1.0f + d};
    const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q.x /= n, q.y /= n, q.z /= n, q.w /= n;
    return q;
}

}  // namespace

void Billboard::ReleaseGeometry() {
    Mesh::ReleaseGeometry();
    RenderArray<Vec3A>().swap(turnedPositions);
    RenderArray<Vec3A>().swap(turnedNormals);
}

void Billboard::CopyTurned(size_t offset, RenderArray<Vec3A>& out) const {
    const VertexAttribute in = RecordAttribute(offset);
    out.resize(in.count);
    for (size_t i = 0; i < in.count; ++i) {
        const Vec3 v = in.Vector(i);
        out[i] = {v.x, v.y, v.z, 0.0f};
    }
}

void Billboard::Attach(RTCScene rtcScene, RaytraceImpl* renderer) {
    CopyTurned(0, turnedPositions);
    facing_ = direction;
    // Refitted every frame it turns; a low-quality build keeps each triangle in one leaf, so the
    // occlusion filter sees each hit once.
    AttachGeometry(rtcScene, Turned(turnedPositions), RTC_BUILD_QUALITY_REFIT, renderer);
}

void Billboard::FinishArrays() {
    CopyTurned(3, turnedNormals);
}

bool Billboard::Update(RTCScene, const Vec3& d) {
    const float h = std::sqrt(d.x * d.x + d.y * d.y);
    if (!(h >= 1e-10f) || !std::isfinite(h))
        return false;  // looking straight up or down: keep the last turn
    if (direction.x == 0.0f && direction.y == 0.0f)
        return false;  // the upload gave no facing direction: the billboard stays as modelled
    const Vec3 target{-d.x / h, -d.y / h, 0.0f};
    if (target == facing_)
        return false;  // the same turn as last frame
    const Quat q = HorizontalRotation(direction, target);
    const VertexAttribute positions = RecordAttribute(0), normals = RecordAttribute(3);
    const size_t n = std::min({positions.count, turnedPositions.size(), turnedNormals.size()});
    for (size_t i = 0; i < n; ++i) {
        const Vec3 p = RotateVector(q, positions.Vector(i) - origin) + origin;
        turnedPositions[i] = {p.x, p.y, p.z, 0.0f};
        const Vec3 m = RotateVector(q, normals.Vector(i));
        turnedNormals[i] = {m.x, m.y, m.z, 0.0f};
    }
    facing_ = target;
    if (!geometry)
        return false;
    rtcUpdateGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0);
    rtcCommitGeometry(geometry);
    return true;
}
