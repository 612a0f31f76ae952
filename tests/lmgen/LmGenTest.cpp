#include "TestScenes.h"
#include "lmgen/Lighting.h"
#include "lmgen/LmGen.h"
#include "qvn/Light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

namespace lmgen {
namespace {

using test::AddNode;
using test::MakeMaterial;
using test::Quad;

constexpr int kSize = lightMapAtlasSize;

qvn::ScenePtr LoneQuad() {
    auto scene = boost::make_shared<qvn::Scene>();
    AddNode(*scene, Quad({0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}), MakeMaterial());
    return scene;
}

// Texel (x, y) of the lighting's atlas in a float light map (whose rows are the other way up).
Vector3f FloatTexel(const qvn::Texture& t, int x, int y) {
    const float* p =
        reinterpret_cast<const float*>(t.pixels->data() + size_t(kSize - 1 - y) * t.pitch) + 4 * x;
    return Vector3f(p[0], p[1], p[2]);
}

TEST(LmGen, LoneQuadGetsOneAtlasWithAmbientTexelsAndTexelCentreCoordinates) {
    for (bool floats : {true, false}) {
        auto scene = LoneQuad();
        LmGen gen;
        gen.SetDevice(test::Device());
        gen.Generate(scene, true, true, floats, nullptr, 2, nullptr);
        ASSERT_EQ(scene->nodes.size(), 1u);
        const qvn::Node& node = *scene->nodes[0];
        ASSERT_TRUE(node.lightMap);
        const qvn::Texture& t = *node.lightMap;
        EXPECT_EQ(t.kind, qvn::Texture::kLightMap);
        EXPECT_EQ(t.width, kSize);
        EXPECT_EQ(t.height, kSize);
        EXPECT_EQ(t.format, floats ? qvn::Texture::kRGBA32F : qvn::Texture::kRGBA8);
        EXPECT_EQ(t.wrapS, qvn::Texture::kGLClampToEdge);
        ASSERT_EQ(t.byteLength, kSize * kSize * (floats ? 16 : 4));

        // Corners (0,0) and (100,100) sit on the centres of texels (0,0) and (50,50).
        const auto& lists = node.lightMapVertices;
        ASSERT_EQ(lists.size(), 1u);
        ASSERT_EQ(lists[0].size(), 6u);
        EXPECT_FLOAT_EQ(lists[0][0].lmCoord[0], 0.5f / kSize);
        EXPECT_FLOAT_EQ(lists[0][0].lmCoord[1], 1 - 0.5f / kSize);
        EXPECT_NEAR(lists[0][2].lmCoord[0], 50.5f / kSize, 1e-6);
        EXPECT_NEAR(lists[0][2].lmCoord[1], 1 - 50.5f / kSize, 1e-6);

        // Nothing around: 0.25 flat plus 64 unoccluded shares of 0.25 / 64.
        const Vector3f ambient = 0.5f * Vector3f(1, 252.0f / 255, 224.0f / 255);
        if (floats) {
            for (auto [x, y] : {std::pair{0, 0}, {50, 50}, {25, 7}, {0, 50}}) {
                const Vector3f v = FloatTexel(t, x, y);
                EXPECT_NEAR(v.x(), ambient.x(), 1e-5);
                EXPECT_NEAR(v.y(), ambient.y(), 1e-5);
                EXPECT_NEAR(v.z(), ambient.z(), 1e-5);
            }
            EXPECT_EQ(FloatTexel(t, 51, 10), Vector3f::Zero());
            EXPECT_EQ(FloatTexel(t, 10, 51), Vector3f::Zero());
            // The texture's first row is the lighting's last; its alpha is 1.
            const float* first = reinterpret_cast<const float*>(t.pixels->data());
            EXPECT_EQ(first[0], 0.0f);
            EXPECT_EQ(first[3], 1.0f);
        } else {
            const uint8_t* p = t.pixels->data() + size_t(kSize - 1 - 20) * t.pitch + 4 * 30;
            EXPECT_NEAR(p[0], 127, 1);  // 0.5 * 255
            EXPECT_NEAR(p[1], 126, 1);  // 0.5 * 252
            EXPECT_NEAR(p[2], 112, 1);  // 0.5 * 224
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(LmGen, SceneWithoutSurfacesGetsNoAtlas) {
    auto scene = boost::make_shared<qvn::Scene>();
    auto node = boost::make_shared<qvn::Node>();
    auto object = boost::make_shared<qvn::Object>();
    object->AddRenderable(qvn::Renderable::kLines, {qvn::Vertex(), qvn::Vertex()}, {0, 1}, MakeMaterial());
    node->SetObject(object, qvn::Matrix4::Identity());
    scene->AddNode(node);
    LmGen gen;
    gen.SetDevice(test::Device());
    gen.Generate(scene, true, true, true, nullptr, 2, nullptr);
    EXPECT_FALSE(node->lightMap);
    EXPECT_EQ(node->lightMapVertices.size(), 1u);
}

// Nine planes of 683 x 683 texels: three do not fit side by side, so four to an atlas, three atlases.
qvn::ScenePtr ThreeAtlases() {
    auto scene = boost::make_shared<qvn::Scene>();
    for (int i = 0; i < 9; ++i) {
        const float z = 10.0f * i;
        AddNode(*scene, Quad({0, 0, z}, {1364, 0, z}, {1364, 1364, z}, {0, 1364, z}), MakeMaterial());
    }
    return scene;
}

int LitTexels(const qvn::Texture& t) {
    int lit = 0;
    for (size_t i = 0; i < size_t(kSize) * kSize; ++i) {
        if (t.format == qvn::Texture::kRGBA32F)
            lit += reinterpret_cast<const float*>(t.pixels->data())[4 * i] > 0;
        else
            lit += t.pixels->data()[4 * i] > 0;
    }
    return lit;
}

TEST(LmGen, CancelStopsTheLightingOfEveryAtlas) {
    // Cancelled before the lighting starts, and at the second report of the first atlas.
    for (int cancelAt : {1, 2}) {
        auto scene = ThreeAtlases();
        std::mutex mutex;
        std::vector<std::wstring> messages;
        std::atomic<int> reports{0};
        LmGen gen;
        gen.SetDevice(test::Device());
        gen.SetWorkerCount(4);
        gen.Generate(
            scene, true, true, false,
            [&](int, const wchar_t* message, bool first) {
                std::lock_guard lock(mutex);
                messages.emplace_back(message);
                return !first && ++reports >= cancelAt;
            },
            2, nullptr);
        ASSERT_GE(messages.size(), 5u);
        EXPECT_EQ(messages[0], L"Preparing the lightmap generation... 1 / 2");
        EXPECT_EQ(messages[1], L"Preparing the lightmap generation... 2 / 2");
        EXPECT_EQ(messages[2], L"Generating lightmaps... 1 / 3");
        EXPECT_EQ(messages.back(), L"Generating lightmaps... 3 / 3");
        std::vector<qvn::Texture*> atlases;
        for (const auto& node : scene->nodes) {
            ASSERT_TRUE(node->lightMap);
            if (std::find(atlases.begin(), atlases.end(), node->lightMap.get()) == atlases.end())
                atlases.push_back(node->lightMap.get());
        }
        ASSERT_EQ(atlases.size(), 3u);
        // Each atlas stops at the report that cancels it. The other workers go on with the tiles
        // they take while that report is being made, however long the scheduler holds the
        // reporting worker, so the bound allows one report period (a tenth of the 4096 tiles) past
        // the tile each worker had: far below a whole atlas. Tiles not lit keep the previous
        // atlas's values (the caller discards a cancelled run).
        const int reportPeriod = 4096 / 10;
        const int firstTiles = (cancelAt == 1 ? 4 : reportPeriod + 4) + reportPeriod;
        const int lit = LitTexels(*atlases[0]);
        if (cancelAt == 2) {
            EXPECT_GT(lit, 0);
        }
        EXPECT_LE(lit, firstTiles * 1024);
        EXPECT_LE(LitTexels(*atlases[1]), lit + (4 + reportPeriod) * 1024);
        EXPECT_LE(LitTexels(*atlases[2]), lit + (4 + reportPeriod) * 1024);
    }
}

TEST(LmGen, AllocationFailureDuringLightingReachesTheCaller) {
    auto scene = LoneQuad();
    LmGen gen;
    gen.SetDevice(test::Device());
    gen.SetWorkerCount(3);
    const auto fail = [](int, const wchar_t*, bool first) -> bool {
        if (!first)
            throw std::bad_alloc();
        return false;
    };
    EXPECT_THROW(gen.Generate(scene, true, true, true, fail, 2, nullptr), std::bad_alloc);
    // The generator is usable again afterwards.
    auto again = LoneQuad();
    gen.Generate(again, true, true, true, nullptr, 2, nullptr);
    EXPECT_TRUE(again->nodes[0]->lightMap);
}

// The rooms' omni light and spot light.
void AddRoomLights(qvn::Scene& scene) {
    auto omni = boost::make_shared<qvn::OmniLight>();
    omni->color = {200, 200, 180};
    omni->position = {30, 20, 15};
    scene.lights.push_back(omni);
    auto spot = boost::make_shared<qvn::SpotLight>();
    spot->color = {300, 300, 300};
    spot->position = {10, 30, 18};
    spot->direction = {0, 0, -1};
    spot->innerConeAngle = 0.3f;
    spot->outerConeAngle = 0.6f;
    scene.lights.push_back(spot);
}

// A small room: floor, walls, a translucent pane and an omni, a spot and a light-emitting mesh.
qvn::ScenePtr Room() {
    auto scene = boost::make_shared<qvn::Scene>();
    AddNode(*scene, Quad({0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}), MakeMaterial());
    AddNode(*scene, Quad({0, 0, 0}, {0, 0, 20}, {60, 0, 20}, {60, 0, 0}), MakeMaterial());
    AddNode(*scene, Quad({0, 0, 0}, {0, 40, 0}, {0, 40, 20}, {0, 0, 20}), MakeMaterial());
    AddNode(*scene, Quad({20, 10, 5}, {40, 10, 5}, {40, 30, 5}, {20, 30, 5}), MakeMaterial(0.5f));
    AddRoomLights(*scene);
    scene->lights.push_back(boost::make_shared<qvn::LEMLight>(
        Vector3f(2, 2, 2), std::vector<Vector3f>{{45, 25, 19}, {55, 35, 19}, {55, 25, 19}},
        std::vector<Vector3f>{{0, 0, -1}}));
    return scene;
}

TEST(LmGen, AtlasesAreIdenticalOnAnyNumberOfWorkers) {
    std::vector<std::vector<uint8_t>> results;
    qvn::TexturePtr first;
    for (int workers : {1, 3, 8}) {
        auto scene = Room();
        LmGen gen;
        gen.SetDevice(test::Device());
        gen.SetWorkerCount(workers);
        gen.Generate(scene, true, true, true, nullptr, 1, nullptr);
        ASSERT_TRUE(scene->nodes[0]->lightMap);
        results.push_back(*scene->nodes[0]->lightMap->pixels);
        if (!first)
            first = scene->nodes[0]->lightMap;
    }
    EXPECT_GT(LitTexels(*first), 2000);
    EXPECT_TRUE(results[0] == results[1]);
    EXPECT_TRUE(results[0] == results[2]);
}

// A room of opaque surfaces under an omni and a spot light, its corners either three a triangle in
// order (traced where they lie; with an empty surface beside them) or the same triangles over a
// reversed vertex list (copied into the ray scene's arrays).
qvn::ScenePtr OpaqueRoom(bool inPlace) {
    auto scene = boost::make_shared<qvn::Scene>();
    const std::vector<Vector3f> quads[4] = {Quad({0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}),
                                            Quad({0, 0, 0}, {0, 0, 20}, {60, 0, 20}, {60, 0, 0}),
                                            Quad({0, 0, 0}, {0, 40, 0}, {0, 40, 20}, {0, 0, 20}),
                                            Quad({20, 10, 5}, {40, 10, 5}, {40, 30, 5}, {20, 30, 5})};
    for (const std::vector<Vector3f>& quad : quads) {
        const qvn::NodePtr node = AddNode(*scene, quad, MakeMaterial());
        qvn::Renderable& r = node->object->renderables[0];
        if (inPlace) {
            node->object->AddRenderable(qvn::Renderable::kSurface, {}, {}, MakeMaterial());
            continue;
        }
        std::reverse(r.vertices.begin(), r.vertices.end());
        for (size_t k = 0; k < r.indices.size(); ++k)
            r.indices[k] = static_cast<uint16_t>(r.vertices.size() - 1 - k);
    }
    AddRoomLights(*scene);
    return scene;
}

// Where every surface stops light, tracing the converted corners where they lie gives the maps that
// copying them into the ray scene's arrays gives, to the byte.
TEST(LmGen, CornersTracedInPlaceLightAsTheirCopy) {
    std::vector<uint8_t> maps[2];
    for (bool inPlace : {false, true}) {
        auto scene = OpaqueRoom(inPlace);
        LmGen gen;
        gen.SetDevice(test::Device());
        gen.Generate(scene, true, true, true, nullptr, 1, nullptr);
        ASSERT_TRUE(scene->nodes[0]->lightMap);
        maps[inPlace] = *scene->nodes[0]->lightMap->pixels;
        EXPECT_GT(LitTexels(*scene->nodes[0]->lightMap), 2000);
    }
    EXPECT_TRUE(maps[0] == maps[1]);
}

// One node of six planes of 700 x 700 texels (four to an atlas), five of them translucent, under
// an omni light: packing splits the node and groups its pieces' triangles anew, so the ray scene of the
// packed scene holds them in another order than the scene as converted.
qvn::ScenePtr SplitTranslucentStack() {
    auto scene = boost::make_shared<qvn::Scene>();
    auto node = boost::make_shared<qvn::Node>();
    auto object = boost::make_shared<qvn::Object>();
    const float opacities[6] = {1.0f, 0.3f, 0.55f, 0.7f, 0.45f, 0.8f};
    for (int i = 0; i < 6; ++i) {
        const float z = 10.0f * i;
        test::AddTriangles(*object, Quad({0, 0, z}, {699, 0, z}, {699, 699, z}, {0, 699, z}),
                           MakeMaterial(opacities[i]));
    }
    node->SetObject(object, qvn::Matrix4::Identity());
    node->sourceNode = node.get();
    scene->AddNode(node);
    auto omni = boost::make_shared<qvn::OmniLight>();
    omni->color = {300, 300, 300};
    omni->position = {300, 400, 80};
    scene->lights.push_back(omni);
    return scene;
}

TEST(LmGen, SplitNodesAreLitAsTheStepsOneByOneLightThem) {
    // Generate makes the lighting beside the packing; run step by step, it comes after.
    std::vector<std::vector<uint8_t>> maps[2];
    for (int way = 0; way < 2; ++way) {
        auto scene = SplitTranslucentStack();
        LmGen gen;
        gen.SetDevice(test::Device());
        gen.SetWorkerCount(3);
        if (way == 0) {
            gen.Generate(scene, true, false, true, nullptr, 1, nullptr);
        } else {
            gen.scene = scene;
            gen.texelSize = 1;
            gen.useAmbientOcclusion = false;
            gen.floatOutput = true;
            gen.CollectMaterials();
            gen.CreateBinNodePool();
            gen.PrepareNodes();
            gen.LayoutCells();
            gen.SortAndGroupCells();
            gen.PackLightMaps();
            gen.AssignTexcoords();
            gen.DestroyBinNodePool();
            gen.ComputeLighting();
            gen.ReleaseLightMaps();
        }
        ASSERT_EQ(scene->nodes.size(), 2u);  // split in two
        for (const auto& node : scene->nodes) {
            ASSERT_TRUE(node->lightMap);
            maps[way].push_back(*node->lightMap->pixels);
        }
    }
    // Each piece's plane is lit (float texels, red first).
    for (const auto& map : maps[0]) {
        int lit = 0;
        for (size_t i = 0; i + 16 <= map.size(); i += 16) {
            float red;
            std::memcpy(&red, &map[i], sizeof red);
            lit += red > 0;
        }
        EXPECT_GT(lit, 900000);
    }
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(maps[0][i] == maps[1][i]) << "atlas of piece " << i;
}

// A width x 4 texture of four-byte texels in rows of pitch bytes; alpha(x, y) gives each texel's
// alpha (colour 200), and the bytes past a row's texels hold padding.
template <class Alpha>
qvn::TexturePtr TextureOfRows(int width, int pitch, uint8_t padding, Alpha alpha) {
    auto t = boost::make_shared<qvn::Texture>();
    t->width = width;
    t->height = 4;
    t->pitch = pitch;
    t->format = qvn::Texture::kRGBA8;
    std::vector<uint8_t> bytes(size_t(pitch) * 4, padding);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* texel = &bytes[size_t(y) * pitch + 4 * size_t(x)];
            texel[0] = texel[1] = texel[2] = 200;
            texel[3] = alpha(x, y);
        }
    t->SetData(static_cast<int32_t>(bytes.size()), bytes.data());
    return t;
}

qvn::MaterialPtr TexturedMaterial(const qvn::TexturePtr& texture) {
    auto m = MakeMaterial();
    boost::static_pointer_cast<qvn::DefaultMaterial>(m)->texture = texture;
    return m;
}

TEST(LmGen, MaterialsNamingOneTextureShareItsTexelsWhereTheyLie) {
    const auto opaque = [](int, int) { return uint8_t(255); };
    // Padding of zeros is no texel: the padded texture is opaque.
    const qvn::TexturePtr padded = TextureOfRows(4, 24, 0, opaque);
    // Only the very last texel lets light through.
    const qvn::TexturePtr lastTexel =
        TextureOfRows(4, 16, 255, [](int x, int y) { return uint8_t(x == 3 && y == 3 ? 254 : 255); });
    // Rows shorter than their texels cannot be read.
    const qvn::TexturePtr shortRows = TextureOfRows(4, 16, 255, opaque);
    shortRows->pitch = 12;
    auto scene = boost::make_shared<qvn::Scene>();
    const std::vector<Vector3f> triangle = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    for (const qvn::TexturePtr& t : {padded, padded, lastTexel, shortRows})
        AddNode(*scene, triangle, TexturedMaterial(t));

    LmGen gen;
    gen.SetDevice(test::Device());
    gen.SetWorkerCount(3);
    gen.scene = scene;
    gen.CollectMaterials();
    const std::unique_ptr<Lighting> lighting = gen.CreateLighting();
    const std::vector<Material>& m = lighting->Scene().materials;
    ASSERT_EQ(m.size(), 4u);
    ASSERT_TRUE(m[0].hasTexture && m[1].hasTexture);
    EXPECT_EQ(m[0].pixels, padded->pixels->data());  // read where it lies, not copied
    EXPECT_EQ(m[1].texels, m[0].texels);
    EXPECT_EQ(m[0].rowPitch, 24u);
    EXPECT_FALSE(m[0].translucent);
    ASSERT_TRUE(m[2].hasTexture);
    EXPECT_TRUE(m[2].translucent);
    EXPECT_FALSE(m[3].hasTexture);
}

TEST(LmGen, ShadowsOfAnAlphaTextureAreTheSameWhateverItsRowPitch) {
    // A sheet over a floor, its texture's left half cut out, under a light from straight above;
    // the same texels in rows of 16 and of 28 bytes (the padding opaque, so that reading it as
    // texels would move the cut).
    const auto leftHalfCut = [](int x, int) { return uint8_t(x < 2 ? 0 : 255); };
    std::vector<uint8_t> maps[2];
    for (int pitch : {16, 28}) {
        auto scene = boost::make_shared<qvn::Scene>();
        AddNode(*scene, Quad({0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}), MakeMaterial());
        auto sheet = boost::make_shared<qvn::Node>();
        auto object = boost::make_shared<qvn::Object>();
        test::AddTriangles(*object, Quad({0, 0, 10}, {40, 0, 10}, {40, 40, 10}, {0, 40, 10}),
                           TexturedMaterial(TextureOfRows(4, pitch, 255, leftHalfCut)),
                           {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
        sheet->SetObject(object, qvn::Matrix4::Identity());
        sheet->sourceNode = sheet.get();
        scene->AddNode(sheet);
        auto sun = boost::make_shared<qvn::DirectionalLight>();
        sun->color = {1, 1, 1};
        sun->direction = {0, 0, -1};
        scene->lights.push_back(sun);
        LmGen gen;
        gen.SetDevice(test::Device());
        gen.SetWorkerCount(3);
        gen.Generate(scene, true, false, true, nullptr, 1, nullptr);
        ASSERT_TRUE(scene->nodes[0]->lightMap);
        maps[pitch == 16 ? 0 : 1] = *scene->nodes[0]->lightMap->pixels;
        // The floor is lit under the cut-out half and in shadow under the rest.
        const qvn::Texture& floor = *scene->nodes[0]->lightMap;
        const float* texels = reinterpret_cast<const float*>(floor.pixels->data());
        int lit = 0, dark = 0;
        for (size_t i = 0; i < size_t(kSize) * kSize; ++i)
            (texels[4 * i] > 0.5f ? lit : dark) += 1;
        EXPECT_GT(lit, 500);
        EXPECT_GT(dark, 500);
    }
    EXPECT_TRUE(maps[0] == maps[1]);
}

TEST(LmGen, EstimateMemoryCountsAtlasesGeometryAndTextures) {
    auto scene = LoneQuad();
    auto textured = MakeMaterial();
    auto texture = boost::make_shared<qvn::Texture>();
    const std::vector<uint8_t> bytes(8 * 8 * 4, 255);
    texture->SetData(static_cast<int32_t>(bytes.size()), bytes.data());
    boost::static_pointer_cast<qvn::DefaultMaterial>(textured)->texture = texture;
    AddNode(*scene, {{0, 0, 5}, {10, 0, 5}, {0, 10, 5}}, textured);
    size_t lightMapBytes = 1, textureBytes = 1, geometryBytes = 1;
    LmGen gen;
    gen.EstimateMemory(scene, &lightMapBytes, &textureBytes, &geometryBytes, 2);
    EXPECT_EQ(lightMapBytes, size_t(kSize) * kSize * 4);  // one atlas of four bytes per texel
    EXPECT_EQ(textureBytes, 256u);
    EXPECT_EQ(geometryBytes, (6 + 3) * 32u + (6 + 3) * 2u);  // de-indexed vertices and 16-bit indices
    EXPECT_TRUE(gen.lightMaps.empty());
    EXPECT_FALSE(scene->nodes[0]->lightMap);
}

TEST(LmGen, DebugImagesGoOnlyIntoTheNamedFolder) {
    const std::vector<uint8_t> pixels(4 * 4 * 4, 128);
    LmGen gen;
    EXPECT_FALSE(gen.SaveDebugImage(L"Cells", 4, 4, pixels.data()));  // no folder: nothing written
    char folder[] = "/tmp/lm-debug-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    gen.SetDebugFolder(folder);
    EXPECT_TRUE(gen.SaveDebugImage(L"Cells", 4, 4, pixels.data()));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(folder) + "/Cells.png"));
    EXPECT_FALSE(gen.SaveDebugImage(L"../Escape", 4, 4, pixels.data()));
    EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/../Escape.png"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lmgen
