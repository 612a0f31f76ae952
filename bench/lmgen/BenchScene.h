// A generated city of boxes on a ground for the generator's benchmarks, and the measuring helpers
// they share.
#pragma once

#include "base/WorkerPool.h"
#include "lmgen/Lighting.h"
#include "lmgen/LmGen.h"
#include "lmgen/RasterTarget.h"
#include "qvn/Light.h"
#include "qvn/Material.h"
#include "qvn/Scene.h"

#include <boost/make_shared.hpp>
#include <embree3/rtcore.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace lmgen::bench {

// Smoke mode is on when LR_BENCH_SMOKE is set to anything other than an empty string or exactly
// "0", so values such as "00" or "no" also turn it on.
inline bool Smoke() {
    const char* s = std::getenv("LR_BENCH_SMOKE");
    return s && *s && std::strcmp(s, "0") != 0;
}

// Returns steady-clock seconds as a double; the epoch is arbitrary, so only differences between
// two calls mean anything.
inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Processor seconds of the whole process (all threads).
inline double CpuSeconds() {
    rusage u{};
    // The user and system times are added together, so the time a thread spends in the kernel
    // counts as processor time too.
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

struct Stats {
    double min, median, max;
};

// Takes the samples by value and sorts the copy; the median is the upper middle for even counts
// (four samples give v[2]), and the vector must not be empty.
inline Stats Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// Boxes of 12 triangles in nodes of 83 (996 triangles, as the bridge cuts meshes), on a ground of
// 2 triangles, lit by one omni light above the middle.
inline qvn::ScenePtr City(int triangles) {
    auto scene = boost::make_shared<qvn::Scene>();
    auto material = boost::make_shared<qvn::DefaultMaterial>();
    material->diffuse = qvn::Vector4(0.7f, 0.7f, 0.7f, 1);
    // At least one box; for 1,000,000 triangles this gives 83333 boxes on a grid of
    // ceil(sqrt(83333)) = 289 per side, so the ground is 289 * 6 = 1734 units wide.
    const int boxes = std::max(1, triangles / 12);
    const int side = static_cast<int>(std::ceil(std::sqrt(double(boxes))));
    const float spacing = 6;
    // A fixed seed and a linear congruential step make every call build the same city; random
    // keeps the top 24 bits and scales them into [0, 1).
    uint32_t seed = 12345;
    const auto random = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / 16777216.0f;
    };
    std::vector<qvn::Vertex> vertices;
    std::vector<uint16_t> indices;
    // Each batch becomes its own node with an identity transform and its own surface; clearing the
    // buffers afterwards starts the next batch's indices again at 0.
    const auto flush = [&] {
        if (vertices.empty())
            return;
        auto node = boost::make_shared<qvn::Node>();
        auto object = boost::make_shared<qvn::Object>();
        object->AddRenderable(qvn::Renderable::kSurface, vertices, indices, material);
        node->SetObject(object, qvn::Matrix4::Identity());
        node->sourceNode = node.get();
        scene->AddNode(node);
        vertices.clear();
        indices.clear();
    };
    // Emits the triangles a,b,c and a,c,d as six unshared vertices carrying the face normal from
    // the winding; indices are 16-bit, so a batch must stay below 65536 vertices.
    const auto quad = [&](const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d) {
        const Vector3f n = (b - a).cross(c - a).normalized();
        for (const Vector3f* p : {&a, &b, &c, &a, &c, &d}) {
            qvn::Vertex v;
            for (int k = 0; k < 3; ++k) {
                v.position[k] = (*p)[k];
                v.normal[k] = n[k];
            }
            indices.push_back(static_cast<uint16_t>(vertices.size()));
            vertices.push_back(v);
        }
    };
    const float extent = side * spacing;
    // The ground goes into a node of its own before any box is made.
    quad({0, 0, 0}, {extent, 0, 0}, {extent, extent, 0}, {0, extent, 0});
    flush();
    for (int i = 0; i < boxes; ++i) {
        const float x = (i % side) * spacing + 1, y = (i / side) * spacing + 1;
        const float w = 2.5f + 1.5f * random(), d = 2.5f + 1.5f * random(), h = 2 + 8 * random();
        const Vector3f p[8] = {{x, y, 0}, {x + w, y, 0}, {x + w, y + d, 0}, {x, y + d, 0},
                               {x, y, h}, {x + w, y, h}, {x + w, y + d, h}, {x, y + d, h}};
        quad(p[4], p[5], p[6], p[7]);  // roof
        quad(p[0], p[3], p[2], p[1]);  // floor
        quad(p[0], p[1], p[5], p[4]);
        quad(p[1], p[2], p[6], p[5]);
        quad(p[2], p[3], p[7], p[6]);
        quad(p[3], p[0], p[4], p[7]);
        // 83 boxes of 36 vertices make 2988 vertices per node, far inside the 16-bit range;
        // checking only after a whole box means a box is never split across nodes.
        if (vertices.size() >= 83 * 36)
            flush();
    }
    flush();
    auto light = boost::make_shared<qvn::OmniLight>();
    // Intensity grows with the square of the city's width (about 3.0e6 for a width of 1734), and
    // the light sits at half that width above the centre.
    light->color = Vector3f::Constant(extent * extent);
    light->position = Vector3f(extent / 2, extent / 2, extent / 2);
    scene->lights.push_back(light);
    return scene;
}

// Lays out and packs the scene as Generate does, without lighting.
inline void Prepare(LmGen& gen, const qvn::ScenePtr& scene, float texelSize) {
    // The bin node pool is created before sorting, packing and texcoord assignment, and destroyed
    // after them.
    gen.scene = scene;
    gen.texelSize = texelSize;
    gen.CollectMaterials();
    gen.PrepareNodes();
    gen.LayoutCells();
    gen.CreateBinNodePool();
    gen.SortAndGroupCells();
    gen.PackLightMaps();
    gen.AssignTexcoords();
    gen.DestroyBinNodePool();
}

// A lighting object fed with the prepared scene (one opaque material, the omni light) and atlas 0
// rasterised into it: what the generator's lighting step does before it starts an atlas.
inline void FeedLighting(Lighting& lighting, LmGen& gen, RTCDevice device) {
    lighting.SetDevice(device);
    lighting.SetSize(lightMapAtlasSize, lightMapAtlasSize);
    // One black, opaque entry per collected material, so material indices in the geometry match
    // positions in gen.materials.
    for (size_t m = 0; m < gen.materials.size(); ++m)
        lighting.AddMaterial(Vector3f::Zero(), Vector3f::Zero(), false, 0, 0, 1, 1, nullptr,
                             Matrix3f::Identity());
    std::vector<float> v;
    std::vector<int> t;
    for (const auto& node : gen.scene->nodes) {
        for (const auto& r : node->object->renderables) {
            v.clear();
            t.clear();
            // Each vertex becomes ten floats (position, normal, texcoord, two zeros); each
            // triangle below becomes three indices and a trailing zero.
            for (const auto& x : r.vertices)
                v.insert(v.end(), {x.position[0], x.position[1], x.position[2], x.normal[0], x.normal[1],
                                   x.normal[2], x.u, x.v, 0, 0});
            // A trailing group of fewer than three indices is dropped.
            for (size_t i = 0; i + 2 < r.indices.size(); i += 3)
                t.insert(t.end(), {r.indices[i], r.indices[i + 1], r.indices[i + 2], 0});
            lighting.AddGeometry(int(r.vertices.size()), v.data(), int(t.size() / 4), t.data());
        }
    }
    for (const auto& l : gen.scene->lights) {
        // Every light is cast to an omni light; City only ever adds one.
        const auto omni = boost::dynamic_pointer_cast<qvn::OmniLight>(l);
        lighting.AddOmniLight(omni->color, omni->position);
    }
    lighting.BuildGeometry();
    // The raster target writes into the lighting's position, normal and material-id buffers, which
    // the tracing helpers below read.
    RasterTarget target(lightMapAtlasSize, lighting.Positions(), lighting.Normals(), lighting.MaterialIds());
    gen.RasterizeAtlas(target, gen.lightMaps[0]);
}

// Texels with a non-negative material id count as covered; the others received no geometry.
inline size_t CoveredTexels(Lighting& lighting) {
    size_t n = 0;
    for (size_t i = 0; i < size_t(lightMapAtlasSize) * lightMapAtlasSize; ++i)
        n += lighting.MaterialIds()[i] >= 0;
    return n;
}

struct Reference {
    uint64_t rays = 0;
    uint64_t occluded = 0;
};

// Bare queries: per tile, the occlusion rays of every covered texel, 64 stream calls, then the
// light's shadow rays in one stream call.
inline Reference TraceReference(Lighting& lighting, RTCScene scene, const Vector3f& lightPosition,
                                WorkerPool& pool) {
    // Tile number c covers column c % tiles and row c / tiles of the tile grid.
    const int size = lightMapAtlasSize, tiles = size / Lighting::kTileSize;
    // Shared work queue: starting at -1 makes the first increment hand out tile 0.
    std::atomic<int64_t> counter{-1};
    // Each worker's counters sit on their own 64-byte line, so workers updating them do not
    // contend.
    struct alignas(64) Counts {
        uint64_t rays = 0, occluded = 0;
    };
    std::vector<Counts> counts(pool.Size());
    const auto& dirs = lighting.HemisphereDirections();
    const auto& far = lighting.OcclusionDistances();
    pool.Run(pool.Size(), [&](int worker) {
        std::vector<RTCRay> rays;
        std::vector<int> active;
        // 1024 frames hold one per texel of a 32 by 32 tile.
        std::vector<Matrix3f> frames(1024);
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (;;) {
            const int64_t c = ++counter;
            if (c >= int64_t(tiles) * tiles)
                break;
            const int x0 = int(c % tiles) * 32, y0 = int(c / tiles) * 32;
            active.clear();
            for (int j = 0; j < 32; ++j)
                for (int i = 0; i < 32; ++i)
                    if (lighting.MaterialIds()[(x0 + i) + size_t(y0 + j) * size] >= 0)
                        active.push_back((x0 + i) + (y0 + j) * size);
            if (active.empty())
                continue;
            const auto P = [&](int t) { return Vector3f::Map(lighting.Positions() + 3 * size_t(t)); };
            const auto N = [&](int t) { return Vector3f::Map(lighting.Normals() + 3 * size_t(t)); };
            for (size_t i = 0; i < active.size(); ++i)
                frames[i] = Lighting::HemisphereFrame(N(active[i]));
            rays.resize(active.size());
            for (int k = 0; k < 64; ++k) {
                for (size_t i = 0; i < active.size(); ++i) {
                    const Vector3f o = P(active[i]), d = frames[i] * dirs[k];
                    // The near distance of 0.5 starts each ray off the surface, and the far
                    // distance of direction k comes from the lighting's table.
                    rays[i] = RTCRay{o.x(), o.y(), o.z(), 0.5f, d.x(), d.y(), d.z(), 0, far[k], ~0u, 0, 0};
                }
                rtcOccluded1M(scene, &context, rays.data(), unsigned(rays.size()), sizeof(RTCRay));
                counts[worker].rays += rays.size();
                for (const auto& r : rays)
                    counts[worker].occluded += r.tfar < 0;
            }
            size_t n = 0;
            for (int t : active) {
                const Vector3f L = lightPosition - P(t);
                // Only texels whose normal faces the light cast shadow rays; writing !(> 0) also
                // skips a NaN product.
                if (!(N(t).dot(L) > 0))
                    continue;
                const float d = L.norm();
                const Vector3f l = L / d, o = P(t);
                // The ray stops 0.5 short of the light; these shadow rays add to the ray total but
                // not to the occluded count.
                rays[n++] = RTCRay{o.x(), o.y(), o.z(), 0.5f, l.x(), l.y(), l.z(), 0, d - 0.5f, ~0u, 0, 0};
            }
            rtcOccluded1M(scene, &context, rays.data(), unsigned(n), sizeof(RTCRay));
            counts[worker].rays += n;
        }
    });
    Reference r;
    // The per-worker counts are only added up after Run returns.
    for (const auto& c : counts) {
        r.rays += c.rays;
        r.occluded += c.occluded;
    }
    return r;
}

}  // namespace lmgen::bench
