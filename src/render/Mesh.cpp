#include "render/Mesh.h"

#include "render/EmbreeDevice.h"
#include "records/ModelRecords.h"
#include "render/RaytraceImpl.h"
#include "render/Scene.h"

#include <cmath>
#include <cstdint>

namespace {

Vec3 ToVec3(const Vec3A& v) {
    return {v.x, v.y, v.z};
}

bool TexelDensityNeedsCorners(const Material* material) {
    return material && material->hasTexture && !material->texture.levels.empty();
}

// Texels per unit of length along one edge; 1 when the side has no texture. An edge of zero length
// gives no density, so the next edge of the triangle is tried, and a triangle without any usable
// edge gets 1.
float TexelDensity(const Material* material, const Vec3 p[3], const TexCoord uv[3]) {
    if (!TexelDensityNeedsCorners(material))
        return 1.0f;
    const TextureLevel& level = material->texture.levels[0];
    static const int kEdges[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& edge : kEdges) {
        const float length = Length(p[edge[1]] - p[edge[0]]);
        if (!(length > 0.0f))
            continue;
        const float du = float(level.width) * (uv[edge[1]].u - uv[edge[0]].u);
        const float dv = float(level.height) * (uv[edge[1]].v - uv[edge[0]].v);
        const float density = std::sqrt(du * du + dv * dv) / length;
        if (std::isfinite(density))
            return density;
    }
    return 1.0f;
}

Vec3 UnitOrZero(const Vec3& v) {
    const float length = Length(v);
    if (!(length > 0.0f) || !std::isfinite(length))
        return {0.0f, 0.0f, 0.0f};
    return v * (1.0f / length);
}

// The directions in which u and v grow across the triangle, each of unit length; zero when the
// texture coordinates do not span the triangle.
void TangentFrame(const Vec3 p[3], const TexCoord uv[3], float out[6]) {
    const Vec3 e1 = p[1] - p[0];
    const Vec3 e2 = p[2] - p[0];
    const float du1 = uv[1].u - uv[0].u, dv1 = uv[1].v - uv[0].v;
    const float du2 = uv[2].u - uv[0].u, dv2 = uv[2].v - uv[0].v;
    const float det = du1 * dv2 - du2 * dv1;
    Vec3 t{0.0f, 0.0f, 0.0f}, b{0.0f, 0.0f, 0.0f};
    if (std::fabs(det) >= 1e-10f) {
        const float r = 1.0f / det;
        t = UnitOrZero((e1 * dv2 - e2 * dv1) * r);
        b = UnitOrZero((e2 * du1 - e1 * du2) * r);
    }
    out[0] = t.x, out[1] = t.y, out[2] = t.z;
    out[3] = b.x, out[4] = b.y, out[5] = b.z;
}

}  // namespace

Mesh::~Mesh() {
    Mesh::ReleaseGeometry();
}

void Mesh::ReleaseGeometry() {
    if (geometry) {
        if (rtcScene && geomID >= 0)
            rtcDetachGeometry(rtcScene, unsigned(geomID));
        rtcReleaseGeometry(geometry);
        geometry = nullptr;
    }
    geomID = -1;
    rtcScene = nullptr;
    RenderArray<float>().swap(rawVertices);
    std::vector<int>().swap(rawIndices);
    std::vector<int>().swap(rawMaterials);
    RenderArray<Vec3A>().swap(positions);
    RenderArray<Vec3A>().swap(normals);
    RenderArray<TexCoord>().swap(texcoords);
    std::vector<int>().swap(indices);
    RenderArray<int>().swap(triangleMaterials);
    RenderArray<float>().swap(tangentFrames);
    RenderArray<float>().swap(texelDensity);
}

bool Mesh::BeginArrays() {
    if (arraysBuilt)
        return false;
    arraysBuilt = true;
    vertexCount = int(rawVertices.size() / 10);
    triangleCount = int(rawIndices.size() / 3);
    indices = std::move(rawIndices);
    // Sized without a write: the range steps write every entry once.
    positions.resize(size_t(vertexCount) + 1);
    positions[size_t(vertexCount)] = {0.0f, 0.0f, 0.0f, 0.0f};  // the spare entry
    normals.resize(size_t(vertexCount));
    texcoords.resize(size_t(vertexCount) * 2);
    triangleMaterials.resize(size_t(triangleCount));
    texelDensity.resize(size_t(triangleCount) * 2);
    tangentFrames.clear();
    transmitsLight = false;
    return true;
}

int Mesh::BuildVertices(int first, int end) {
    bool missingNormals = false;
    for (int i = first; i < end; ++i) {
        const float* r = &rawVertices[size_t(i) * 10];
        positions[size_t(i)] = {r[0], r[1], r[2], 0.0f};
        const Vec3 n = UnitOrZero({r[3], r[4], r[5]});
        normals[size_t(i)] = {n.x, n.y, n.z, 0.0f};
        missingNormals |= (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f);
        texcoords[2 * size_t(i)] = {r[6], r[7]};
        texcoords[2 * size_t(i) + 1] = {r[8], r[9]};
    }
    return missingNormals ? kMissingNormal : 0;
}

int Mesh::BuildTriangleWords(const Scene& scene, int first, int end) {
    const int materialCount = int(scene.materials.size());
    // Tangent frames are read only where a textured side is bump-mapped; the occlusion filter
    // consults the front material only. The default material (which may not be appended yet) is
    // neither.
    auto bump = [&](int m) {
        if (m >= materialCount)
            return false;
        const Material& material = scene.materials[size_t(m)];
        return material.hasTexture && material.bumpStrength >= 0.001f;
    };
    int flags = 0;
    for (int t = first; t < end; ++t) {
        const int word = rawMaterials[size_t(t)];
        const int frontIndex = FrontMaterialIndex(word), backIndex = BackMaterialIndex(word);
        if (!scene.IsUploadedMaterial(frontIndex) || !scene.IsUploadedMaterial(backIndex))
            flags |= kDefaultMaterial;
        const int front = scene.ResolveMaterialIndex(frontIndex);
        const int back = scene.ResolveMaterialIndex(backIndex);
        triangleMaterials[size_t(t)] = int((uint32_t(back) << 16) | uint32_t(front));
        if (bump(front) || bump(back))
            flags |= kBumpMapped;
        if (front < materialCount && scene.materials[size_t(front)].Transmits())
            flags |= kTransmits;
    }
    return flags;
}

void Mesh::SetTriangleFlags(int flags) {
    transmitsLight = (flags & kTransmits) != 0;
    // A mesh without a bump-mapped side keeps no tangent frames (they would be the largest array
    // of a scene build).
    if (flags & kBumpMapped)
        tangentFrames.resize(size_t(triangleCount) * 12);
}

void Mesh::FinishNormals(int flags) {
    if (!(flags & kMissingNormal))
        return;
    // A vertex without a usable normal takes the normalised sum of its faces' normals.
    std::vector<Vec3> sums(size_t(vertexCount), Vec3{});
    for (int t = 0; t < triangleCount; ++t) {
        const int* tri = &indices[size_t(t) * 3];
        const Vec3 face = Cross(ToVec3(positions[tri[1]]) - ToVec3(positions[tri[0]]),
                                ToVec3(positions[tri[2]]) - ToVec3(positions[tri[0]]));
        for (int c = 0; c < 3; ++c)
            sums[tri[c]] = sums[tri[c]] + face;
    }
    for (int i = 0; i < vertexCount; ++i) {
        Vec3A& n = normals[i];
        if (n.x != 0.0f || n.y != 0.0f || n.z != 0.0f)
            continue;
        Vec3 s = UnitOrZero(sums[i]);
        if (s.x == 0.0f && s.y == 0.0f && s.z == 0.0f)
            s = {0.0f, 0.0f, 1.0f};
        n = {s.x, s.y, s.z, 0.0f};
    }
}

void Mesh::BuildTriangleFrames(const Scene& scene, int first, int end) {
    const int materialCount = int(scene.materials.size());
    auto sideMaterial = [&](int word, int side) -> const Material* {
        const int m = side == 0 ? FrontMaterialIndex(word) : BackMaterialIndex(word);
        return m < materialCount ? &scene.materials[size_t(m)] : nullptr;
    };
    const bool bumpMapped = !tangentFrames.empty();
    for (int t = first; t < end; ++t) {
        const int word = triangleMaterials[size_t(t)];
        const Material* sides[2] = {sideMaterial(word, 0), sideMaterial(word, 1)};
        // Without a texture on either side (and no frames to keep) the density is 1 whatever the
        // corners are: no need to read them.
        if (!bumpMapped && !TexelDensityNeedsCorners(sides[0]) && !TexelDensityNeedsCorners(sides[1])) {
            texelDensity[2 * size_t(t)] = texelDensity[2 * size_t(t) + 1] = 1.0f;
            continue;
        }
        const int* tri = &indices[size_t(t) * 3];
        const Vec3 p[3] = {ToVec3(positions[tri[0]]), ToVec3(positions[tri[1]]), ToVec3(positions[tri[2]])};
        for (int side = 0; side < 2; ++side) {
            const TexCoord uv[3] = {texcoords[2 * size_t(tri[0]) + side],
                                    texcoords[2 * size_t(tri[1]) + side],
                                    texcoords[2 * size_t(tri[2]) + side]};
            texelDensity[2 * size_t(t) + side] = TexelDensity(sides[side], p, uv);
            if (bumpMapped)
                TangentFrame(p, uv, &tangentFrames[12 * size_t(t) + 6 * side]);
        }
    }
}

void Mesh::EndArrays() {
    RenderArray<float>().swap(rawVertices);
    std::vector<int>().swap(rawIndices);
    std::vector<int>().swap(rawMaterials);
}

void Mesh::AttachGeometry(RTCScene scene, const Vec3A* vertexBuffer, RTCBuildQuality quality,
                          RaytraceImpl* renderer) {
    rtcScene = scene;
    if (triangleCount == 0 || vertexCount == 0)
        return;  // nothing to hit; the mesh keeps geomID -1
    RTCGeometry g = rtcNewGeometry(EmbreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, vertexBuffer, 0,
                               sizeof(Vec3A), size_t(vertexCount));
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, indices.data(), 0,
                               3 * sizeof(int), size_t(triangleCount));
    rtcSetGeometryBuildQuality(g, quality);
    // The filter only ever lets shadow rays through surfaces that transmit light; on opaque
    // geometry every hit stands, so embree needs no call for it.
    if (transmitsLight)
        rtcSetGeometryOccludedFilterFunction(g, RaytraceImpl::OcclusionFilter);
    rtcSetGeometryUserData(g, renderer);
    rtcCommitGeometry(g);
    rtcAttachGeometryByID(scene, g, sceneIndex);
    geometry = g;
    geomID = int(sceneIndex);
}

void Mesh::Attach(RTCScene scene, RaytraceImpl*) {
    rtcScene = scene;
}

bool Mesh::Update(RTCScene, const Vec3&) {
    return false;
}

void StaticMesh::Attach(RTCScene rtcScene, RaytraceImpl* renderer) {
    AttachGeometry(rtcScene, positions.data(), RTC_BUILD_QUALITY_MEDIUM, renderer);
}
