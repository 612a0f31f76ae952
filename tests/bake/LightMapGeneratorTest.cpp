// The bridge between the renderer and the light-map generator: conversion of the renderer's scene
// into the scene graph, and the copy-back of atlases and per-corner light-map data.

#include <gtest/gtest.h>

#include "LightMapScenes.h"
#include "bake/LightMapGenerator.h"
#include "LightMapReadback.h"
#include "RenderTestSeam.h"
#include "qvn/Light.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>

#include <unistd.h>

using bake::LightMapGenerator;
using namespace lmtest;

namespace {

int TriangleCount(const qvn::Node& node) {
    // Each renderable contributes its index count divided by three, so indices are counted three
    // to a triangle.
    int n = 0;
    for (const qvn::Renderable& r : node.object->renderables)
        n += r.indexCount / 3;
    return n;
}

}  // namespace

// One mesh of 2500 triangles becomes nodes of 1000, 1000 and 500. Each node is its own source
// node.
TEST(LightMapBridge, StaticMeshesAreCutIntoNodesOfAThousandTriangles) {
    RaytraceImpl r;
    const int m = AddMaterial(r);
    Input(r).StartMesh();
    AddTriangles(r, 2500, m | (m << 16));
    Input(r).EndMesh();
    Prepare(r);

    LightMapGenerator g;
    const qvn::ScenePtr scene = g.BuildScene(r);
    ASSERT_EQ(scene->nodes.size(), 3u);
    const int expected[3] = {1000, 1000, 500};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(TriangleCount(*scene->nodes[i]), expected[i]);
        EXPECT_EQ(scene->nodes[i]->sourceNode, scene->nodes[i].get());
    }
    // One reference per triangle of the scene, in triangle order.
    ASSERT_EQ(g.triangleRefs.size(), 2500u);
    // Node 1 starts at triangle 1000; its references run in triangle order.
    EXPECT_EQ(g.triangleRefs[1000].node, scene->nodes[1].get());
    EXPECT_EQ(g.triangleRefs[1000].triangleIndex, 1000);
    // The index within a renderable restarts at each node: triangle 1000 is 0 in node 1, and
    // triangle 2499 is 2499 - 2000 = 499 in node 2.
    EXPECT_EQ(g.triangleRefs[1000].triangleInRenderable, 0);
    EXPECT_EQ(g.triangleRefs[2499].triangleIndex, 2499);
    EXPECT_EQ(g.triangleRefs[2499].triangleInRenderable, 499);
    // White scene colour, a camera whose far plane is ten times the bounds' diagonal.
    EXPECT_EQ(scene->sceneColor, qvn::Vector3(1, 1, 1));
    ASSERT_EQ(scene->cameras.size(), 1u);
    // The bounds span x from 0 to 4999 and y from 0 to 1. The diagonal is sqrt(4999^2 + 1), about
    // 4999.0001, so the far plane is about 49,990.
    const float diagonal = std::sqrt(4999.0f * 4999.0f + 1.0f);  // x 0..4999, y 0..1
    EXPECT_NEAR(scene->cameras[0]->farPlane, 10.0f * diagonal, 0.5f);
    EXPECT_FLOAT_EQ(scene->cameras[0]->nearPlane, 0.01f);
}

// Each triangle takes one side's material. A textured side comes first, the front when both are
// textured. Next comes a named side, the front first, and otherwise the front. Its normal points
// the way of the chosen side.
TEST(LightMapBridge, TrianglesTakeTheTexturedOrNamedSideWithNormalsOfThatSide) {
    RaytraceImpl r;
    for (int i = 0; i < 5; ++i)
        AddMaterial(r);
    // Materials 2 and 4 get textures; 0 and 1 are below the named materials.
    struct Case {
        int front, back;
        int chosen;
        bool back_facing;
    };
    const Case cases[] = {
        {0, 2, 2, true},   // front unnamed, back textured
        {3, 2, 2, true},   // a textured back beats a named untextured front
        {4, 2, 4, false},  // textured front first
        {3, 1, 3, false},  // named front
        {1, 3, 3, true},   // named back behind an unnamed front
        {0, 1, 0, false},  // neither named: the front
    };
    Input(r).StartMesh();
    for (size_t i = 0; i < std::size(cases); ++i)
        AddTriangles(r, 1, cases[i].front | (cases[i].back << 16), 2.0f * float(i));
    Input(r).EndMesh();
    Prepare(r);
    // Sixteen bytes: 2 x 2 texels of four bytes, rows of 8 bytes.
    const std::vector<uint8_t> texels(16);
    RecordingTarget target(r);
    // The recording target changes the input it hands to the generator, so materials 2 and 4 carry
    // textures without any file.
    target.editInput = [&](LightMapBakeInput& input) {
        for (int i : {2, 4}) {
            input.materials.at(size_t(i)).hasTexture = true;
            input.materials.at(size_t(i)).texture = BakeTexture{2, 2, 8, texels.data(), false};
        }
    };

    LightMapGenerator g;
    const qvn::ScenePtr scene = g.BuildScene(target);
    ASSERT_EQ(scene->nodes.size(), 1u);
    ASSERT_EQ(g.triangleRefs.size(), std::size(cases));
    const qvn::Object& object = *scene->nodes[0]->object;
    // Groups in ascending material order: 0, 2, 3, 4.
    ASSERT_EQ(object.renderables.size(), 4u);
    for (const auto& ref : g.triangleRefs) {
        const Case& c = cases[size_t(ref.triangleIndex)];
        SCOPED_TRACE(ref.triangleIndex);
        // The material cache is keyed by the renderer's material index; every triangle of one
        // chosen material points at one converted material.
        EXPECT_EQ(ref.material, g.materialCache.at(c.chosen).get());
        const qvn::Renderable& group = object.renderables[size_t(ref.renderableIndex)];
        EXPECT_EQ(group.material.get(), ref.material);
        const qvn::Vertex& corner = group.vertices[3 * size_t(ref.triangleInRenderable)];
        // A back-chosen triangle has its normal turned from +1 to -1 in z.
        EXPECT_EQ(corner.normal[2], c.back_facing ? -1.0f : 1.0f);
        // Front texture coordinates on either side: the first corner is at (2t, 0).
        EXPECT_EQ(corner.u, float(ref.triangleIndex));
        EXPECT_EQ(corner.v, 0.0f);
    }
    // Textures go over as four-byte texels; untextured materials carry none.
    const auto textured = boost::dynamic_pointer_cast<qvn::DefaultMaterial>(g.materialCache.at(2));
    ASSERT_TRUE(textured->texture);
    EXPECT_EQ(textured->texture->format, qvn::Texture::kRGBA8);
    EXPECT_EQ(textured->texture->width, 2);
    // Material 3 is named but has no texture, so its converted material has none.
    EXPECT_FALSE(g.materialCache.at(3)->texture);
}

TEST(LightMapBridge, MaterialsOfOneTextureFileShareOneConvertedTexture) {
    std::string folder = (std::filesystem::temp_directory_path() / "lr-shared-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    struct Remove {
        std::string path;
        ~Remove() { std::filesystem::remove_all(path); }
    } remove{folder};
    // Two files of the same picture: alike, but decoded one each.
    const std::string first = WriteRedPng(folder + "/first.png", 128);
    const std::string second = WriteRedPng(folder + "/second.png", 128);
    RaytraceImpl r;
    AddMaterial(r);
    AddMaterial(r);
    MaterialInfo info{};
    info.diffuse = {1, 1, 1};
    info.diffuseFactor = 1.0f;
    info.refractionIndex = 1.0f;
    info.opacity = 1.0f;
    // a and b use the same file; c uses a second file with the same content.
    const int a = Input(r).AppendMaterial(info, true, first.c_str());
    const int b = Input(r).AppendMaterial(info, true, first.c_str());
    const int c = Input(r).AppendMaterial(info, true, second.c_str());
    const int plain = AddMaterial(r);
    Input(r).StartMesh();
    for (int m : {a, b, c, plain})
        AddTriangles(r, 1, m | (m << 16), 2.0f * float(m));
    Input(r).EndMesh();
    Prepare(r);

    LightMapGenerator g;
    // Three workers convert the materials, yet a and b still end up with one texture.
    g.SetWorkerCount(3);
    g.BuildScene(r);
    const auto textureOf = [&](int m) {
        return boost::dynamic_pointer_cast<qvn::DefaultMaterial>(g.materialCache.at(m))->texture;
    };
    ASSERT_TRUE(textureOf(a) && textureOf(c));
    // The cache is per file, not per picture: a and b share a texture, c gets its own, and the
    // cache holds two entries.
    EXPECT_NE(g.materialCache.at(a), g.materialCache.at(b));  // materials of their own
    EXPECT_EQ(textureOf(a), textureOf(b));                    // one texture
    EXPECT_NE(textureOf(a), textureOf(c));
    EXPECT_FALSE(textureOf(plain));
    EXPECT_EQ(g.textureCache.size(), 2u);
    // A copy of the renderer's level as it stands, with its alpha.
    const LightMapBakeInput input = static_cast<LightMapBakeTarget&>(r).ReadBakeInput();
    const BakeTexture& level = input.materials.at(size_t(a)).texture;
    const qvn::Texture& converted = *textureOf(a);
    // The renderer's level is 4 texels wide. The converted texture keeps its row length and all
    // four rows, in a buffer of its own with the same bytes.
    EXPECT_EQ(converted.width, 4);
    EXPECT_EQ(converted.pitch, level.rowBytes);
    EXPECT_TRUE(converted.hasAlpha);
    ASSERT_EQ(converted.pixels->size(), size_t(level.rowBytes) * 4);
    EXPECT_NE(converted.pixels->data(), level.pixels);
    EXPECT_EQ(std::memcmp(converted.pixels->data(), level.pixels, converted.pixels->size()), 0);
}

TEST(LightMapBridge, ATextureLevelWithoutPixelsIsNotPassedOn) {
    BakeMaterial m;
    m.hasTexture = true;
    m.texture.width = 4, m.texture.height = 4, m.texture.rowBytes = 16;  // no pixels
    // A level without pixels gives no texture, even though it is marked textured.
    EXPECT_FALSE(LightMapGenerator::ConvertMaterial(m)->texture);
    const std::vector<uint8_t> pixels(64);
    m.texture.pixels = pixels.data();
    // At 4 texels of 4 bytes a row needs 16 bytes, so 8 is refused and 16 is taken.
    m.texture.rowBytes = 8;  // rows shorter than their texels
    EXPECT_FALSE(LightMapGenerator::ConvertMaterial(m)->texture);
    m.texture.rowBytes = 16;
    EXPECT_TRUE(LightMapGenerator::ConvertMaterial(m)->texture);
}

TEST(LightMapBridge, MaterialConversion) {
    BakeMaterial m;
    m.ambient[0] = 0.1f, m.ambient[1] = 0.2f, m.ambient[2] = 0.3f;
    m.diffuse[0] = 0.5f, m.diffuse[1] = 0.25f, m.diffuse[2] = 1.0f;
    m.diffuseFactor = 0.5f;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.4f;
    m.specularFactor = 2.0f;
    m.opacity = 0.75f;
    const auto q = LightMapGenerator::ConvertMaterial(m);
    EXPECT_EQ(q->ambient, qvn::Vector3(0.1f, 0.2f, 0.3f));
    // The diffuse is scaled by its factor, 0.5 x (0.5, 0.25, 1) = (0.25, 0.125, 0.5), and the
    // opacity becomes the fourth component.
    EXPECT_EQ(q->diffuse, qvn::Vector4(0.25f, 0.125f, 0.5f, 0.75f));
    // The specular is scaled by its factor, 0.4 x 2 = 0.8, and the shininess takes that same
    // factor of 2.
    EXPECT_EQ(q->specular, qvn::Vector3(0.8f, 0.8f, 0.8f));
    EXPECT_EQ(q->shininess, 2.0f);
    EXPECT_EQ(q->emission, qvn::Vector3::Zero());
}

// With a billboard as the first object, the square after it is not converted either, and no light
// maps reach the target.
TEST(LightMapBridge, ABillboardFirstConvertsNothing) {
    RaytraceImpl r;
    const int m = AddMaterial(r);
    Input(r).StartBillboard();
    AddTriangles(r, 2, m | (m << 16));
    Input(r).EndBillboard({0, 0, 0}, {1, 0, 0});
    AddSquareMesh(r, 0, 0, 0, 1.0f, m | (m << 16));
    Prepare(r);

    LightMapGenerator g;
    g.SetWorkerCount(2);
    std::atomic<bool> cancel{false};
    RecordingTarget target(r);
    g.Generate(target, nullptr, 1.0f, cancel);
    EXPECT_TRUE(g.convertedScene()->nodes.empty());
    ExpectNoLightMaps(target, r);
}

TEST(LightMapBridge, LightEmittingMeshesOnlyWhenTheyAreOn) {
    RaytraceImpl r;
    const int m = AddMaterial(r);
    AddSquareMesh(r, 0, 0, 0, 1.0f, m | (m << 16));
    const float triangle[9] = {0, 0, 5, 1, 0, 5, 0, 1, 5};
    Input(r).AppendLEMLight({0.2f, 0.4f, 0.6f}, 1, triangle);
    Input(r).AppendOmniLight({1, 1, 1}, {0, 0, 3});
    Prepare(r);
    LightFactors factors;
    factors.lem = 2.0f;
    r.SetLightFactors(factors);

    // With light-emitting meshes off, the scene has no lights at all, and BuildScene alone hands
    // nothing back to the target.
    r.SetUseLEM(false);
    LightMapGenerator off;
    RecordingTarget target(r);
    EXPECT_TRUE(off.BuildScene(target)->lights.empty());
    EXPECT_FALSE(target.adopted);

    r.SetUseLEM(true);
    LightMapGenerator on;
    const qvn::ScenePtr scene = on.BuildScene(r);
    ASSERT_EQ(scene->lights.size(), 1u);  // the omni light is not converted
    ASSERT_EQ(scene->lights[0]->type, qvn::Light::kLEM);
    const auto& lem = static_cast<const qvn::LEMLight&>(*scene->lights[0]);
    // The renderer's channels in reverse, times the factor.
    EXPECT_TRUE(lem.color.isApprox(qvn::Vector3(1.2f, 0.8f, 0.4f)));
    ASSERT_EQ(lem.vertices.size(), 3u);
    EXPECT_EQ(lem.vertices[2], qvn::Vector3(0, 1, 5));
    // One normal for the single triangle of three vertices.
    EXPECT_EQ(lem.normals.size(), 1u);
}

TEST(LightMapBridge, MapsComeBackOffsetWithOneTexturePerAtlas) {
    RaytraceImpl r;
    BuildTwoSquares(r);
    LightMapGenerator g;
    g.SetWorkerCount(2);
    std::atomic<bool> cancel{false};
    // What the generator produced, before the copy-back.
    std::set<const qvn::Texture*> atlases;
    std::vector<uint8_t> firstAtlas;
    // The hook runs after the generator returns and before the copy-back, so it records the
    // generator's own atlases and the first atlas's bytes.
    g.generatorReturned = [&] {
        for (const qvn::NodePtr& node : g.convertedScene()->nodes)
            atlases.insert(node->lightMap.get());
        const auto& nodes = g.convertedScene()->nodes;
        if (!nodes.empty() && nodes[0]->lightMap && nodes[0]->lightMap->pixels)
            firstAtlas = *nodes[0]->lightMap->pixels;
    };
    int reports = 0;
    RecordingTarget target(r);
    g.Generate(
        target, [&](int, const wchar_t*, bool) { return ++reports, false; }, 0.5f, cancel);
    EXPECT_GT(reports, 0);

    const qvn::ScenePtr scene = g.convertedScene();
    ASSERT_EQ(scene->nodes.size(), 2u);
    ASSERT_EQ(atlases.size(), 1u);  // both squares share one atlas
    ASSERT_TRUE(target.adopted);
    ASSERT_EQ(target.adopted->maps.size(), 1u);
    const BakedMap& map = target.adopted->maps[0];
    EXPECT_EQ(map.width, 2048);
    // Sixteen bytes per texel: four floats.
    EXPECT_EQ(map.rowBytes, 2048 * 16);
    ASSERT_EQ(firstAtlas.size(), size_t(map.rowBytes) * size_t(map.height));
    // The copy handed to the renderer holds the same bytes as the generator's atlas.
    EXPECT_EQ(std::memcmp(map.pixels.get(), firstAtlas.data(), firstAtlas.size()), 0);
    // The renderer took the atlas over, to be drawn with its alpha.
    EXPECT_TRUE(r.HasLightMaps());
    EXPECT_TRUE(LightMapsTransparent(RenderTestSeam::SceneOf(r)));

    for (const auto& ref : g.triangleRefs) {
        ASSERT_LT(size_t(ref.meshIndex), target.adopted->meshes.size());
        const BakedMesh& mesh = target.adopted->meshes[size_t(ref.meshIndex)];
        // Each square has two triangles, and both use atlas 0, the only one.
        ASSERT_EQ(mesh.lightMap.size(), 2u);
        EXPECT_EQ(mesh.lightMap[size_t(ref.triangleIndex)], 0);
        const auto& corners = ref.node->lightMapVertices.at(size_t(ref.renderableIndex));
        for (size_t c = 0; c < 3; ++c) {
            const qvn::LightMapVertex& lm = corners.at(3 * size_t(ref.triangleInRenderable) + c);
            const TexCoord& uv = mesh.uv.at(3 * size_t(ref.triangleIndex) + c);
            const Vec3A& colour = mesh.colours.at(3 * size_t(ref.triangleIndex) + c);
            // Half a texel of a 2048 atlas.
            EXPECT_FLOAT_EQ(uv.u + 0.000244140625f, lm.lmCoord[0]);
            EXPECT_FLOAT_EQ(uv.v + 0.000244140625f, lm.lmCoord[1]);
            // Only green is compared: it sits in the middle whether channels run red first or blue
            // first.
            EXPECT_EQ(colour.y, lm.color[1]);
        }
    }
}

TEST(LightMapBridge, ACancelAfterTheLastReportKeepsTheMapsOut) {
    RaytraceImpl r;
    BuildTwoSquares(r);
    LightMapGenerator g;
    g.SetWorkerCount(2);
    std::atomic<bool> cancel{false};
    std::atomic<int> reports{0};
    bool atlasMade = false;
    // The hook sets the cancel flag once the atlas exists, so only the progress reports after it
    // see the cancel.
    g.generatorReturned = [&] {
        atlasMade = !g.convertedScene()->nodes.empty() && g.convertedScene()->nodes[0]->lightMap != nullptr;
        cancel = true;
    };
    RecordingTarget target(r);
    g.Generate(
        target, [&](int, const wchar_t*, bool) { return ++reports, cancel.load(); }, 0.5f, cancel);
    EXPECT_TRUE(atlasMade);
    EXPECT_GT(reports.load(), 0);
    // A cancel that comes after the generator has finished must still keep the maps from the
    // target and the renderer.
    ExpectNoLightMaps(target, r);
}

TEST(LightMapBridge, DebugImagesOnlyIntoTheNamedFolder) {
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs in folders of their own.
    const fs::path dir = fs::temp_directory_path() / ("lightmap-dump-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "inner");
    const std::string inner = (dir / "inner").string();
    const float pixel[4] = {2.0f, 0.5f, 0.0f, 1.0f};
    // An empty folder is refused.
    EXPECT_FALSE(LightMapGenerator::DumpImage("", L"lm", 1, 1, pixel, 1.0f, 0.0f));
    // A name that climbs out of the folder is refused.
    EXPECT_FALSE(LightMapGenerator::DumpImage(inner, L"../lm", 1, 1, pixel, 1.0f, 0.0f));
    EXPECT_TRUE(LightMapGenerator::DumpImage(inner, L"lm", 1, 1, pixel, 1.0f, 0.0f));
    std::vector<std::string> files;
    // Every file under the test folder is listed, so a file written anywhere else in it would show
    // up.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(fs::relative(entry.path(), dir).string());
    EXPECT_EQ(files, std::vector<std::string>{"inner/lm.png"});
    fs::remove_all(dir);
}

namespace {

// Passes the renderer's input through and keeps what the bake hands back.
struct KeepingTarget : LightMapBakeTarget {
    explicit KeepingTarget(LightMapBakeTarget& renderer) : inner(renderer) {}
    LightMapBakeInput ReadBakeInput() override { return inner.ReadBakeInput(); }
    void ReadBakeSkyColors(std::vector<Vec3>& colours) override { inner.ReadBakeSkyColors(colours); }
    void AdoptLightMaps(BakedLightMaps maps) override { kept = std::move(maps); }

    LightMapBakeTarget& inner;
    BakedLightMaps kept;
};

}  // namespace

TEST(LightMapBridge, MapsAndCornersAreIdenticalOnAnyNumberOfWorkers) {
    // Three chunks of scattered triangles under a lid, so that the conversion, the charts and the
    // copy-back are shared out over several workers and the occlusion differs from texel to texel.
    RaytraceImpl r;
    const int m = AddMaterial(r);
    Input(r).StartMesh();
    // 2500 triangles in one mesh are three chunks of at most 1000, so the work is split among the
    // workers.
    AddTriangles(r, 2500, m | (m << 16), -2500.0f);
    Input(r).EndMesh();
    // A 40-unit square at z = 3 over the triangles, so that occlusion varies across the texels.
    AddSquareMesh(r, 0, 0, 3, 40.0f, m | (m << 16));
    Prepare(r);

    std::vector<BakedLightMaps> results;
    // One bake each with 1, 2 and 8 workers, every one on the same renderer.
    for (int workers : {1, 2, 8}) {
        LightMapGenerator g;
        g.SetWorkerCount(workers);
        KeepingTarget target(r);
        std::atomic<bool> cancel{false};
        g.Generate(target, nullptr, 1.0f, cancel);
        results.push_back(std::move(target.kept));
    }
    const BakedLightMaps& first = results[0];
    ASSERT_FALSE(first.maps.empty());
    ASSERT_EQ(first.meshes.size(), 2u);
    // Mesh 0 holds the 2500 triangles and mesh 1 the lid, one light-map index per triangle.
    ASSERT_EQ(first.meshes[0].lightMap.size(), 2500u);
    ASSERT_EQ(first.maps[0].rowBytes, first.maps[0].width * 16);  // float texels
    const float* texels = reinterpret_cast<const float*>(first.maps[0].pixels.get());
    std::set<float> reds;
    for (size_t i = 0; i < size_t(first.maps[0].width) * size_t(first.maps[0].height); ++i)
        reds.insert(texels[4 * i]);
    // More than ten distinct red values show that the map is lit unevenly, so a match below cannot
    // come from blank maps.
    EXPECT_GT(reds.size(), 10u);  // lit, and not evenly
    for (size_t k = 1; k < results.size(); ++k) {
        const BakedLightMaps& other = results[k];
        ASSERT_EQ(other.maps.size(), first.maps.size());
        for (size_t i = 0; i < first.maps.size(); ++i) {
            ASSERT_EQ(other.maps[i].rowBytes, first.maps[i].rowBytes);
            ASSERT_EQ(other.maps[i].height, first.maps[i].height);
            // Compared as bytes, so the float texels must agree bit for bit, not just closely.
            EXPECT_EQ(std::memcmp(other.maps[i].pixels.get(), first.maps[i].pixels.get(),
                                  size_t(first.maps[i].rowBytes) * size_t(first.maps[i].height)),
                      0);
        }
        ASSERT_EQ(other.meshes.size(), first.meshes.size());
        for (size_t i = 0; i < first.meshes.size(); ++i) {
            EXPECT_EQ(other.meshes[i].lightMap, first.meshes[i].lightMap);
            ASSERT_EQ(other.meshes[i].uv.size(), first.meshes[i].uv.size());
            ASSERT_EQ(other.meshes[i].colours.size(), first.meshes[i].colours.size());
            // The coordinates and colours at the triangle corners must be bit-identical too, in
            // the same triangle order.
            EXPECT_EQ(std::memcmp(other.meshes[i].uv.data(), first.meshes[i].uv.data(),
                                  first.meshes[i].uv.size() * sizeof(TexCoord)),
                      0);
            EXPECT_EQ(std::memcmp(other.meshes[i].colours.data(), first.meshes[i].colours.data(),
                                  first.meshes[i].colours.size() * sizeof(Vec3A)),
                      0);
        }
    }
}
