// Small scenes built in code for the generator's tests, and one embree device for them all.
#pragma once

#include "lmgen/LmTypes.h"
#include "qvn/Material.h"
#include "qvn/Scene.h"

#include <boost/make_shared.hpp>
#include <embree3/rtcore.h>

#include <vector>

namespace lmgen::test {

inline RTCDevice Device() {
    struct Holder {
        RTCDevice device = rtcNewDevice(nullptr);
        ~Holder() { rtcReleaseDevice(device); }
    };
    static Holder holder;
    return holder.device;
}

inline qvn::MaterialPtr MakeMaterial(float opacity = 1) {
    auto m = boost::make_shared<qvn::DefaultMaterial>();
    m->diffuse = qvn::Vector4(0.8f, 0.8f, 0.8f, opacity);
    return m;
}

inline qvn::Vertex MakeVertex(const Vector3f& p, const Vector3f& n, float u = 0, float v = 0) {
    qvn::Vertex x;
    for (int k = 0; k < 3; ++k) {
        x.position[k] = p[k];
        x.normal[k] = n[k];
    }
    x.u = u;
    x.v = v;
    return x;
}

// Triangles given by their corners, three per triangle, with the face normal at every corner.
inline void AddTriangles(qvn::Object& object, const std::vector<Vector3f>& corners,
                         const qvn::MaterialPtr& material, const std::vector<Vector2f>& texcoords = {}) {
    std::vector<qvn::Vertex> vertices;
    std::vector<uint16_t> indices;
    for (size_t t = 0; t + 2 < corners.size(); t += 3) {
        const Vector3f n = (corners[t + 1] - corners[t]).cross(corners[t + 2] - corners[t]).normalized();
        for (int j = 0; j < 3; ++j) {
            const Vector2f uv = texcoords.empty() ? Vector2f::Zero() : texcoords[t + j];
            vertices.push_back(MakeVertex(corners[t + j], n, uv.x(), uv.y()));
            indices.push_back(static_cast<uint16_t>(indices.size()));
        }
    }
    object.AddRenderable(qvn::Renderable::kSurface, vertices, indices, material);
}

// The quad a, b, c, d (counter-clockwise seen from its front) as triangles (a, b, c), (a, c, d).
inline std::vector<Vector3f> Quad(const Vector3f& a, const Vector3f& b, const Vector3f& c,
                                  const Vector3f& d) {
    return {a, b, c, a, c, d};
}

inline qvn::NodePtr AddNode(qvn::Scene& scene, const std::vector<Vector3f>& corners,
                            const qvn::MaterialPtr& material) {
    auto node = boost::make_shared<qvn::Node>();
    auto object = boost::make_shared<qvn::Object>();
    AddTriangles(*object, corners, material);
    node->SetObject(object, qvn::Matrix4::Identity());
    node->sourceNode = node.get();
    scene.AddNode(node);
    return node;
}

}  // namespace lmgen::test
