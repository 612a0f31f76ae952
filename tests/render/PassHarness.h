#pragma once

// A renderer with a scene built in code, driven pass by pass (no render queue, no background):
// the tests set the camera, run one pass and read the float image.

#include <cmath>
#include <vector>

#include "RenderTestSeam.h"

struct PassHarness {
    RaytraceImpl r;
    int w, h;

    PassHarness(int width, int height, int antialiasIndex = 0) : w(width), h(height) {
        r.SetImageSize(width, height, antialiasIndex);
        Light& sun = RenderTestSeam::SceneOf(r).lights[0];
        sun.colour[0] = sun.colour[1] = sun.colour[2] = 0.0f;
        r.SetUseAO(false);
    }

    // A plain material: diffuse colour and factor, optional mirror / glass settings.
    int Material(Vec3 diffuse, float diffuseFactor = 1.0f, float reflection = 0.0f, int glossiness = 0,
                 float opacity = 1.0f, float refractionIndex = 1.0f, float specularFactor = 0.0f,
                 Vec3 specular = {0, 0, 0}) {
        return Input(r).AppendMaterial(MaterialInfo{Vec3{0, 0, 0}, diffuse, specular, diffuseFactor,
                                                    specularFactor, reflection, glossiness, refractionIndex,
                                                    0, opacity, 0.0f},
                                       false, "");
    }

    // A quad p0 p1 p2 p3 (counter-clockwise seen from its front) of one material on both sides.
    void Quad(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, int material) {
        const Vec3 n = Cross(p1 - p0, p2 - p0) * (1.0f / Length(Cross(p1 - p0, p2 - p0)));
        ModelVertex v[4];
        const Vec3 p[4] = {p0, p1, p2, p3};
        for (int i = 0; i < 4; ++i)
            v[i] = ModelVertex{{p[i].x, p[i].y, p[i].z}, {n.x, n.y, n.z}, {0, 0}, {0, 0}};
        const int32_t word = material | (material << 16);
        const ModelFace f[2] = {{{0, 1, 2}, word}, {{0, 2, 3}, word}};
        Input(r).StartMesh();
        Input(r).AppendFaces(4, v, 2, f);
        Input(r).EndMesh();
    }

    // One triangle of one material on both sides.
    void Triangle(Vec3 p0, Vec3 p1, Vec3 p2, int material) {
        const Vec3 n = Cross(p1 - p0, p2 - p0) * (1.0f / Length(Cross(p1 - p0, p2 - p0)));
        ModelVertex v[3];
        const Vec3 p[3] = {p0, p1, p2};
        for (int i = 0; i < 3; ++i)
            v[i] = ModelVertex{{p[i].x, p[i].y, p[i].z}, {n.x, n.y, n.z}, {0, 0}, {0, 0}};
        const ModelFace f = {{0, 1, 2}, material | (material << 16)};
        Input(r).StartMesh();
        Input(r).AppendFaces(3, v, 1, &f);
        Input(r).EndMesh();
    }

    // A horizontal square of half-size s at height z, facing up.
    void Floor(float z, float s, int material) {
        Quad({-s, -s, z}, {s, -s, z}, {s, s, z}, {-s, s, z}, material);
    }

    void Build() { RenderTestSeam::BuildScene(r); }

    void Look(Vec3 position, Vec3 direction, Vec3 up, float fov) {
        Camera cam;
        cam.position = position;
        cam.direction = direction * (1.0f / Length(direction));
        cam.up = up;
        cam.fov = fov;
        RenderTestSeam::Aim(r, cam);
    }

    void Pass(PassKind kind, const RenderTestSeam::PassOptions& options = {}) {
        RenderTestSeam::RunPass(r, kind, options);
    }

    const FrameContext& Base() const { return RenderTestSeam::Frame(r, false); }
    const FrameContext& Antialias() const { return RenderTestSeam::Frame(r, true); }

    Vec3 Pixel(int x, int y, const FrameContext* f = nullptr) const {
        if (!f)
            f = &Base();
        const float* p = reinterpret_cast<const float*>(reinterpret_cast<const char*>(f->pixels) +
                                                        size_t(y) * f->rowBytes) +
                         3 * x;
        return {p[0], p[1], p[2]};
    }

    std::vector<float> Image(const FrameContext* f = nullptr) const {
        if (!f)
            f = &Base();
        std::vector<float> out;
        for (int y = 0; y < f->height; ++y)
            for (int x = 0; x < f->width; ++x) {
                const Vec3 c = Pixel(x, y, f);
                out.insert(out.end(), {c.x, c.y, c.z});
            }
        return out;
    }

    // The unit eye ray of pixel (x, y).
    Vec3 Ray(int x, int y) const {
        const CameraParams& p = Base().params;
        const Vec3 d = p.corner + float(x) * p.xStep + float(y) * p.yStep;
        return d * (1.0f / Length(d));
    }

    // Where the shading places the hit of pixel (x, y) on the plane z = height: 0.1 before it.
    Vec3 ShadedPointOnPlane(int x, int y, float height) const {
        const Vec3 d = Ray(x, y);
        const Vec3& e = Base().params.eye;
        const float t = (height - e.z) / d.z;
        return e + (t - 0.1f) * d;
    }
};

constexpr float kSkyAmbientR = 224.0f / 255.0f, kSkyAmbientG = 252.0f / 255.0f, kSkyAmbientB = 1.0f;
