/*
 * Geometry for the plug-in's in-memory model: a triangle count, an axis-aligned box over every
 * mesh vertex, and cameras aimed with LookAt. MeshBuilder appends each quad to the mesh it points
 * at as four vertices and two triangles, and box() puts six such quads together. Face indices are
 * offsets into that one mesh's vertex list. MidsummerInMunich fills a background with a fixed
 * location and the given hour and minute.
 */
#include "PluginModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

size_t PluginModel::triangleCount() const {
    size_t n = 0;
    // Each face is one triangle, so billboard quads count too, at two triangles each.
    for (const auto& m : meshes)
        n += m.faces.size();
    return n;
}

// Starting from FLT_MAX and -FLT_MAX lets the first vertex set both corners. With no vertex at all
// the corners stay inverted and false is returned.
bool PluginModel::bounds(Vec3* min, Vec3* max) const {
    *min = {FLT_MAX, FLT_MAX, FLT_MAX};
    *max = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    bool any = false;
    for (const auto& m : meshes)
        for (const auto& v : m.vertices) {
            any = true;
            min->x = std::min(min->x, v.position[0]);
            min->y = std::min(min->y, v.position[1]);
            min->z = std::min(min->z, v.position[2]);
            max->x = std::max(max->x, v.position[0]);
            max->y = std::max(max->y, v.position[1]);
            max->z = std::max(max->z, v.position[2]);
        }
    return any;
}

wire::Camera PluginModel::overviewCamera() const {
    Vec3 lo, hi;
    if (!bounds(&lo, &hi))
        lo = hi = {0, 0, 0};
    const Vec3 centre = (lo + hi) * 0.5f;
    // The radius is half the diagonal, at least 1. For bounds 600 by 400 by 0 the diagonal is
    // about 721 and the radius about 361, which puts the eye at the centre plus about (-577, -685,
    // 325).
    const float radius = std::max(1.0f, Length(hi - lo) * 0.5f);
    return LookAt(centre + Vec3{-1.6f * radius, -1.9f * radius, 0.9f * radius}, centre, 0.8f);
}

wire::Camera LookAt(Vec3 position, Vec3 target, float fov) {
    wire::Camera c;
    c.position = position;
    c.target = target;
    c.fov = fov;
    const Vec3 d = target - position;
    // direction is the unit vector from position to target.
    c.direction = d * (1.0f / Length(d));
    // Crossing with +z gives a horizontal right vector, and right × direction gives an up vector
    // perpendicular to the view that leans toward +z.
    const Vec3 right = Cross(c.direction, Vec3{0, 0, 1});
    const Vec3 up = Cross(right, c.direction);
    c.up = up * (1.0f / Length(up));
    return c;
}

wire::BackgroundSettings MidsummerInMunich(int hour, int minute) {
    wire::BackgroundSettings b;
    b.northAngle = 0;
    b.latitude = 48.137f;
    b.longitude = 11.575f;
    b.year = 2026;
    b.month = 6;
    b.day = 21;
    b.hour = hour;
    b.minute = minute;
    b.second = 0;
    b.timeZone = 2;  // summer time
    return b;
}

void MeshBuilder::quad(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, int material, float uvScale) {
    const Vec3 n0 = Cross(p1 - p0, p3 - p0);
    const float len = Length(n0);
    // The normal comes from the edges p0→p1 and p0→p3. A quad of zero area falls back to +z.
    const Vec3 n = len > 0 ? n0 * (1.0f / len) : Vec3{0, 0, 1};
    // With uvScale 0 the texture spans the quad once. Otherwise the repeat count is edge length
    // over uvScale: an edge 3600 long at scale 200 repeats 18 times.
    const float su = uvScale > 0 ? Length(p1 - p0) / uvScale : 1.0f;
    const float sv = uvScale > 0 ? Length(p3 - p0) / uvScale : 1.0f;
    const Vec3 corners[4] = {p0, p1, p2, p3};
    const float uv[4][2] = {{0, 0}, {su, 0}, {su, sv}, {0, sv}};
    // base is the index of the first of the four new vertices, so the two faces below refer only
    // to them.
    const int32_t base = int32_t(mesh_->vertices.size());
    for (int i = 0; i < 4; ++i) {
        wire::ModelVertex v{};
        v.position[0] = corners[i].x;
        v.position[1] = corners[i].y;
        v.position[2] = corners[i].z;
        v.normal[0] = n.x;
        v.normal[1] = n.y;
        v.normal[2] = n.z;
        v.frontUV[0] = v.backUV[0] = uv[i][0];
        v.frontUV[1] = v.backUV[1] = uv[i][1];
        mesh_->vertices.push_back(v);
    }
    // The material index is stored in both the low and the high 16 bits of the face word: material
    // 3 gives 0x00030003.
    const int32_t word = material | (material << 16);
    // The triangles 0-1-2 and 0-2-3 keep the quad's winding.
    mesh_->faces.push_back({{base, base + 1, base + 2}, word});
    mesh_->faces.push_back({{base, base + 2, base + 3}, word});
}

void MeshBuilder::box(Vec3 a, Vec3 b, int material, float uvScale) {
    // Corners 0 to 3 form the a.z face and corners 4 to 7 the b.z face, each going around the
    // rectangle. With a below b on every axis, each quad below lists its corners counter-clockwise
    // as seen from outside.
    const Vec3 p[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
                       {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
    quad(p[0], p[1], p[5], p[4], material, uvScale);  // -y
    quad(p[1], p[2], p[6], p[5], material, uvScale);  // +x
    quad(p[2], p[3], p[7], p[6], material, uvScale);  // +y
    quad(p[3], p[0], p[4], p[7], material, uvScale);  // -x
    quad(p[4], p[5], p[6], p[7], material, uvScale);  // +z
    quad(p[3], p[2], p[1], p[0], material, uvScale);  // -z
}
