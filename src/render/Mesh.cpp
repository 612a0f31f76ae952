#include "render/Mesh.h"

#include "render/EmbreeDevice.h"
#include "records/ModelRecords.h"
#include "render/RaytraceImpl.h"
#include "render/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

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
    // The counts go with the arrays, so that nothing indexes what was freed.
    vertexCount = triangleCount = 0;
    oneMaterialWord = false;
    RenderArray<float>().swap(vertices);
    missingNormals = false;
    std::vector<int>().swap(rawIndices);
    std::vector<int>().swap(rawMaterials);
    std::vector<int>().swap(indices);
    RenderArray<int>().swap(triangleMaterials);
    std::vector<int>().swap(materialPalette);
    RenderArray<uint8_t>().swap(materialSlots);
    RenderArray<float>().swap(tangentFrames);
    RenderArray<float>().swap(texelDensity);
}

bool Mesh::BeginArrays() {
    if (arraysBuilt)
        return false;
    arraysBuilt = true;
    vertexCount = int(vertices.size() / kVertexFloats);
    triangleCount = int(rawIndices.size() / 3);
    indices = std::move(rawIndices);
    // Sized without a write: the range steps write every entry once.
    triangleMaterials.resize(size_t(triangleCount));
    materialPalette.clear();
    materialSlots.clear();
    texelDensity.clear();
    tangentFrames.clear();
    transmitsLight = false;
    oneMaterialWord = false;
    return true;
}

int Mesh::BuildTriangleWords(const Scene& scene, int first, int end, std::vector<int>& words) {
    const int materialCount = int(scene.materials.size());
    // Texel densities are read only on textured sides, tangent frames only where a textured side
    // is bump-mapped; the occlusion filter consults the front material only. The default material
    // (which may not be appended yet) is none of these.
    auto textured = [&](int m) { return m < materialCount && scene.materials[size_t(m)].hasTexture; };
    auto bump = [&](int m) { return textured(m) && scene.materials[size_t(m)].bumpStrength >= 0.001f; };
    auto resolved = [&](int raw, int& front, int& back) {
        front = scene.ResolveMaterialIndex(FrontMaterialIndex(raw));
        back = scene.ResolveMaterialIndex(BackMaterialIndex(raw));
        return int((uint32_t(back) << 16) | uint32_t(front));
    };
    // Every range compares with the first triangle's word, so that the ranges need not wait for
    // each other.
    int front = 0, back = 0;
    const int firstWord = first < end ? resolved(rawMaterials[0], front, back) : 0;
    int flags = 0;
    // The range's distinct words so far, in a small open-addressed table (a word is any 32 bits:
    // a slot is empty while its flag is unset); a run of one word probes once.
    constexpr size_t kTable = 4 * kMaxPaletteWords;
    uint32_t table[kTable];
    bool used[kTable] = {};
    size_t distinct = 0;
    int lastWord = 0;
    bool any = false;
    for (int t = first; t < end; ++t) {
        const int raw = rawMaterials[size_t(t)];
        if (!scene.IsUploadedMaterial(FrontMaterialIndex(raw)) ||
            !scene.IsUploadedMaterial(BackMaterialIndex(raw)))
            flags |= kDefaultMaterial;
        const int word = resolved(raw, front, back);
        triangleMaterials[size_t(t)] = word;
        if (word != firstWord)
            flags |= kMixedWords;
        if ((!any || word != lastWord) && distinct <= kMaxPaletteWords) {
            any = true;
            lastWord = word;
            size_t h = (uint32_t(word) * 0x9E3779B1u) >> 22;  // 10 bits: kTable entries
            while (used[h] && table[h] != uint32_t(word))
                h = (h + 1) % kTable;
            if (!used[h]) {
                used[h] = true;
                table[h] = uint32_t(word);
                words.push_back(word);
                ++distinct;
            }
        }
        if (textured(front) || textured(back))
            flags |= kTextured;
        if (bump(front) || bump(back))
            flags |= kBumpMapped;
        if (front < materialCount && scene.materials[size_t(front)].Transmits())
            flags |= kTransmits;
    }
    return flags;
}

void Mesh::SetTriangleFlags(int flags) {
    transmitsLight = (flags & kTransmits) != 0;
    oneMaterialWord = triangleCount > 0 && !(flags & kMixedWords);
    // A mesh without a textured side keeps no texel densities, one without a bump-mapped side no
    // tangent frames (they would be the largest array of a scene build).
    if (flags & kTextured)
        texelDensity.resize(size_t(triangleCount) * 2);
    if (flags & kBumpMapped)
        tangentFrames.resize(size_t(triangleCount) * 12);
}

void Mesh::SetMaterialPalette(std::vector<int> words) {
    if (oneMaterialWord)
        return;
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (words.size() > kMaxPaletteWords)
        return;
    materialPalette = std::move(words);
    materialSlots.resize(size_t(triangleCount));
}

void Mesh::BuildMaterialSlots(int first, int end) {
    if (materialSlots.empty())
        return;
    int lastWord = triangleMaterials[size_t(first)];
    uint8_t lastSlot = uint8_t(std::lower_bound(materialPalette.begin(), materialPalette.end(), lastWord) -
                               materialPalette.begin());
    for (int t = first; t < end; ++t) {
        const int word = triangleMaterials[size_t(t)];
        if (word != lastWord) {
            lastWord = word;
            lastSlot = uint8_t(std::lower_bound(materialPalette.begin(), materialPalette.end(), word) -
                               materialPalette.begin());
        }
        materialSlots[size_t(t)] = lastSlot;
    }
}

void Mesh::FinishNormals(int first, int end) {
    if (!missingNormals || first >= end)
        return;
    // A vertex without a usable normal takes the normalised sum of its faces' normals, added in
    // triangle order whichever range asks: every range reads all the faces and keeps the corners
    // that lie in it.
    const VertexAttribute p = RecordAttribute(0);
    const uint32_t count = uint32_t(end - first);
    std::vector<Vec3> sums(count, Vec3{});
    auto inRange = [&](int v) { return uint32_t(v - first) < count; };
    for (int t = 0; t < triangleCount; ++t) {
        const int* tri = &indices[size_t(t) * 3];
        if (!inRange(tri[0]) && !inRange(tri[1]) && !inRange(tri[2]))
            continue;
        const Vec3 face = Cross(p.Vector(size_t(tri[1])) - p.Vector(size_t(tri[0])),
                                p.Vector(size_t(tri[2])) - p.Vector(size_t(tri[0])));
        for (int c = 0; c < 3; ++c)
            if (inRange(tri[c]))
                sums[size_t(tri[c] - first)] = sums[size_t(tri[c] - first)] + face;
    }
    for (uint32_t k = 0; k < count; ++k) {
        float* n = &vertices[(size_t(first) + k) * kVertexFloats + 3];
        if (n[0] != 0.0f || n[1] != 0.0f || n[2] != 0.0f)
            continue;
        Vec3 s = UnitOrZero(sums[k]);
        if (s.x == 0.0f && s.y == 0.0f && s.z == 0.0f)
            s = {0.0f, 0.0f, 1.0f};
        n[0] = s.x, n[1] = s.y, n[2] = s.z;
    }
}

void Mesh::BuildTriangleFrames(const Scene& scene, int first, int end) {
    const int materialCount = int(scene.materials.size());
    auto sideMaterial = [&](int word, int side) -> const Material* {
        const int m = side == 0 ? FrontMaterialIndex(word) : BackMaterialIndex(word);
        return m < materialCount ? &scene.materials[size_t(m)] : nullptr;
    };
    if (texelDensity.empty())
        return;  // no textured side (bump-mapped sides are textured)
    const bool bumpMapped = !tangentFrames.empty();
    const VertexAttribute positions = RecordAttribute(0);
    const VertexAttribute texcoords[2] = {Texcoords(0), Texcoords(1)};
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
        const size_t corner[3] = {size_t(tri[0]), size_t(tri[1]), size_t(tri[2])};
        const Vec3 p[3] = {positions.Vector(corner[0]), positions.Vector(corner[1]),
                           positions.Vector(corner[2])};
        for (int side = 0; side < 2; ++side) {
            const VertexAttribute& uvs = texcoords[side];
            const TexCoord uv[3] = {uvs.Coord(corner[0]), uvs.Coord(corner[1]), uvs.Coord(corner[2])};
            texelDensity[2 * size_t(t) + side] = TexelDensity(sides[side], p, uv);
            if (bumpMapped)
                TangentFrame(p, uv, &tangentFrames[12 * size_t(t) + 6 * side]);
        }
    }
}

void Mesh::EndArrays() {
    std::vector<int>().swap(rawIndices);
    std::vector<int>().swap(rawMaterials);
}

void Mesh::AttachGeometry(RTCScene scene, const VertexAttribute& positions, RTCBuildQuality quality,
                          RaytraceImpl* renderer) {
    rtcScene = scene;
    if (triangleCount == 0 || vertexCount == 0 || positions.count < size_t(vertexCount))
        return;  // nothing to hit; the mesh keeps geomID -1
    RTCGeometry g = rtcNewGeometry(EmbreeDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree reads each position as 16 bytes: the fourth float is the next attribute of the same
    // vertex (a normal's x or a padding float), so no spare entry is needed past the last one.
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, positions.base, 0,
                               positions.stride * sizeof(float), size_t(vertexCount));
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
    AttachGeometry(rtcScene, Positions(), RTC_BUILD_QUALITY_MEDIUM, renderer);
}
