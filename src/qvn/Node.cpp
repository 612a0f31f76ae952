/*
 * Places a mesh object in the world and carries its light map. The world box, the world centre,
 * the visibility test and the billboard turn all push points of the object's local bounds or first
 * quad through transform. They therefore need object to be set. Serialization writes the object
 * and the light-map texture as references, which PreSerialize announces first, then each light-map
 * vertex list as raw bytes. ReleaseGL deletes the GPU buffer names in lightMapBuffers, or the
 * destructor does if they are still held.
 */
#include "qvn/Node.h"

#include "qvn/DrawContext.h"
#include "qvn/GLDevice.h"
#include "qvn/Serializer.h"

#include <algorithm>

namespace qvn {
namespace {

Vector3 TransformPoint(const Matrix4& m, const Vector3& p) {
    return (m * Vector4(p.x(), p.y(), p.z(), 1)).head<3>();
}

// The horizontal part of v, normalised; false when v is (nearly) vertical.
bool Horizontal(Vector3 v, Vector3& out) {
    v.y() = 0;
    const float n = v.norm();
    // The negated comparison also rejects a NaN norm.
    if (!(n > 1e-12f))
        return false;
    out = v / n;
    return true;
}

}  // namespace

Node::~Node() {
    if (!lightMapBuffers.empty())
        GetGLDevice().DeleteBuffers(static_cast<int32_t>(lightMapBuffers.size()), lightMapBuffers.data());
}

void Node::SetObject(const ObjectPtr& o, const Matrix4& t) {
    object = o;
    transform = t;
}

void Node::SetLightMap(const TexturePtr& texture, const std::vector<LightMapVertexList>& lists) {
    lightMap = texture;
    // Skips the copy when lists is this node's own member.
    if (&lists != &lightMapVertices)
        lightMapVertices = lists;
}

Box Node::GetWorldBounds() const {
    Box world;
    // All eight corners are needed, because the extremes of a rotated box can come from any of
    // them.
    for (int i = 0; i < 8; ++i)
        world.Grow(TransformPoint(transform, object->bounds.Corner(i)));
    return world;
}

Vector3 Node::GetWorldCenter() const {
    return TransformPoint(transform, object->bounds.Center());
}

bool Node::IsVisible(const DrawContext& context) const {
    const Matrix4 modelView = context.view * transform;
    Box eye;
    for (int i = 0; i < 8; ++i)
        eye.Grow(TransformPoint(modelView, object->bounds.Corner(i)));
    // The eye-space box is projected corner by corner, and the results are boxed again in
    // normalised device coordinates.
    Box ndc;
    for (int i = 0; i < 8; ++i) {
        const Vector3 c = eye.Corner(i);
        const Vector4 clip = context.projection * Vector4(c.x(), c.y(), c.z(), 1);
        ndc.Grow(Vector3(clip.head<3>() / clip.w()));
    }
    const auto overlaps = [](float lo, float hi, float lower, float upper) {
        return std::max(lo, lower) <= std::min(hi, upper);
    };
    // The node is visible when the box meets -1..1 in x and y and 0..1 in depth. For example, a
    // box spanning x from 1.2 to 3 is off the right side.
    return overlaps(ndc.min.x(), ndc.max.x(), -1, 1) && overlaps(ndc.min.y(), ndc.max.y(), -1, 1) &&
           overlaps(ndc.min.z(), ndc.max.z(), 0, 1);
}

void Node::TurnTowardsCamera(const DrawContext& context) {
    Vector3 towardsCamera;
    if (!(flags & (kFaceCamera | kFaceCameraQuad)))
        return;
    // The camera looks along its -z axis. Negating that direction and dropping y gives the
    // horizontal direction towards the camera. A camera looking straight up or down gives no turn.
    if (!Horizontal(-(context.cameraOrientation * Vector3(0, 0, -1)), towardsCamera))
        return;

    if (flags & kFaceCamera) {
        const Matrix3 linear = transform.topLeftCorner<3, 3>();
        Vector3 facing;
        // The current facing is the horizontal part of world -y mapped through the inverse of the
        // linear part.
        if (!Horizontal(linear.inverse() * Vector3(0, -1, 0), facing))
            return;
        // Both vectors have zero y. Only the linear part is rotated and the translation column
        // stays, so the node turns in place.
        const Matrix3 turn = Quaternion::FromTwoVectors(facing, towardsCamera).toRotationMatrix();
        transform.topLeftCorner<3, 3>() = turn * linear;
        return;
    }

    // Turn about the vertical axis through the centre of the first quad. Without the CPU copy of
    // the quad (released after upload) there is nothing to turn by.
    if (!object || object->renderables.empty())
        return;
    const Renderable& r = object->renderables.front();
    if (r.indices.size() < 4)
        return;
    Vector3 p[4];
    for (int i = 0; i < 4; ++i) {
        const uint16_t index = r.indices[i];
        // An index past the vertex list ends the turn without reading outside it.
        if (index >= r.vertices.size())
            return;
        const float* v = r.vertices[index].position;
        p[i] = TransformPoint(transform, Vector3(v[0], v[1], v[2]));
    }
    Vector3 normal;
    // The normal of the quad's first triangle, flattened to the horizontal.
    if (!Horizontal((p[1] - p[0]).cross(p[2] - p[0]), normal))
        return;
    Vector3 centre = (p[0] + p[1] + p[2] + p[3]) / 4;
    // Zeroing y puts the pivot on the vertical line through the quad's centre.
    centre.y() = 0;
    Matrix4 turn = Matrix4::Identity();
    turn.topLeftCorner<3, 3>() = Quaternion::FromTwoVectors(normal, towardsCamera).toRotationMatrix();
    Matrix4 to = Matrix4::Identity(), back = Matrix4::Identity();
    to.topRightCorner<3, 1>() = centre;
    back.topRightCorner<3, 1>() = -centre;
    // Moves the centre to the origin, turns, then moves back, all applied after the existing
    // transform.
    transform = to * turn * back * transform;
}

void Node::PreSerialize(Serializer& s) {
    s.PreSerialize(object);
    s.PreSerialize(lightMap);
}

void Node::Serialize(Serializer& s) const {
    s << name << transform << object << lightMap;
    s.WriteCount(lightMapVertices.size());
    for (const auto& list : lightMapVertices) {
        s.WriteCount(list.size());
        // Each list is written as its count followed by its vertices as raw bytes, and Deserialize
        // reads it back the same way.
        s.WriteBytes(list.data(), list.size() * sizeof(LightMapVertex));
    }
    s << flags;
}

void Node::Deserialize(Serializer& s) {
    s >> name >> transform >> object >> lightMap;
    const int32_t lists = s.ReadCount(4);
    lightMapVertices.reserve(lightMapVertices.size() + lists);
    // Stops once a read has failed, so no later count is taken from bad data.
    for (int32_t i = 0; i < lists && !s.Failed(); ++i) {
        LightMapVertexList list(s.ReadCount(sizeof(LightMapVertex)));
        s.ReadBytes(list.data(), list.size() * sizeof(LightMapVertex));
        lightMapVertices.push_back(std::move(list));
    }
    s >> flags;
}

void Node::ReleaseGL() {
    if (!lightMapBuffers.empty())
        GetGLDevice().DeleteBuffers(static_cast<int32_t>(lightMapBuffers.size()), lightMapBuffers.data());
    // Clearing the names keeps the destructor from deleting them a second time.
    lightMapBuffers.clear();
    if (object)
        object->ReleaseGL();
    if (lightMap)
        lightMap->ReleaseGL();
}

}  // namespace qvn
