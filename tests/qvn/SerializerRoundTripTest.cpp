/*
 * Builds scene graphs in memory, writes them with a Serializer and reads the bytes back, checking
 * the result against the graph that was written. Each writer takes its roots through PreSerialize
 * before Write, and each reader calls Read before GetObject. The checks cover five things:
 * rewriting a read scene gives the same bytes, shared pointers come back as one object, every
 * class keeps its values, emptied arrays are stored as absent, and several roots share one stream.
 * The last test shows that Write fails on a stream that could not be opened, on a graph that is
 * only partly registered, and on a second call to the same writer.
 */
#include "PayloadBuilder.h"

#include "qvn/AnimationPreset.h"
#include "qvn/GraphGeometry.h"
#include "qvn/Material.h"
#include "qvn/Overlay.h"
#include "qvn/Scene.h"
#include "qvn/Serializer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qvn {
namespace {

// A 2x1 RGBA8 texture: pitch 8 is two pixels of 4 bytes, and the eight data bytes fill it exactly.
// Each call returns a new texture, so the two nodes' light maps stay distinct objects.
TexturePtr SmallTexture(int32_t kind) {
    auto t = boost::make_shared<Texture>();
    t->kind = kind;
    t->width = 2, t->height = 1, t->pitch = 8, t->format = Texture::kRGBA8;
    t->SetData(8, "abcdefgh");
    return t;
}

// One of every stored class, with shared objects.
ScenePtr RichScene() {
    auto scene = boost::make_shared<Scene>();
    // Includes a non-ASCII letter and a character outside the Basic Multilingual Plane, to test
    // string encoding.
    scene->name = L"H\u00f4tel \U0001F3E8";
    scene->speedLevel = -2;
    scene->userValue = 99;
    // This one texture is shared by both materials and the image overlay.
    auto texture = SmallTexture(Texture::kColor);
    auto red = boost::make_shared<DefaultMaterial>(L"red", Vector3(1, 0, 0), Vector4(1, 0, 0, 1),
                                                   Vector3::Zero(), Vector3::Ones(), 4.0f, texture);
    auto glass = boost::make_shared<DefaultMaterial>(L"glass", Vector3::Zero(), Vector4(0.5f, 0.5f, 1, 0.3f),
                                                     Vector3::Zero(), Vector3::Zero(), 1.0f, texture);
    auto object = boost::make_shared<Object>(L"box");
    std::vector<Vertex> vertices(4);
    for (int i = 0; i < 4; ++i)
        vertices[i].position[0] = static_cast<float>(i);
    // The first two renderables share the red material; the third has kind 1, which is read back
    // as kLines, and uses two indices.
    object->AddRenderable(0, vertices, {0, 1, 2}, red);
    object->AddRenderable(0, vertices, {0, 2, 3}, red);
    object->AddRenderable(1, vertices, {0, 1}, glass);
    // Both nodes share one object and differ only in the x translation (0 or 1). Each gets its own
    // light map with three vertex lists of four.
    for (int i = 0; i < 2; ++i) {
        auto node = boost::make_shared<Node>(L"node" + std::to_wstring(i));
        Matrix4 t = Matrix4::Identity();
        t(0, 3) = static_cast<float>(i);
        node->SetObject(object, t);
        node->SetLightMap(SmallTexture(Texture::kLightMap),
                          std::vector<LightMapVertexList>(3, LightMapVertexList(4)));
        scene->AddNode(node);
    }
    // The solo node points into the node list, so reading must resolve it to the same pointer, not
    // a copy.
    scene->soloNode = scene->nodes[1];

    auto camera = boost::make_shared<Camera>();
    camera->name = L"c";
    camera->orientation = YawPitchToQuaternion(0.3f, 0.1f);
    scene->currentCamera = camera;
    // The current camera is also cameras[0]; the second camera has default values.
    scene->cameras = {camera, boost::make_shared<Camera>()};

    auto omni = boost::make_shared<OmniLight>();
    omni->color = Vector3(1, 1, 0.5f);
    auto spot = boost::make_shared<SpotLight>();
    spot->innerConeAngle = 0.2f;
    spot->outerConeAngle = 0.6f;
    auto sun = boost::make_shared<DirectionalLight>();
    sun->direction = Vector3(0, -1, 0);
    // Three vertices with one normal, the count the hostile test requires.
    auto lem =
        boost::make_shared<LEMLight>(Vector3(2, 2, 2), std::vector<Vector3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                     std::vector<Vector3>{{0, 0, 1}});
    scene->lights = {omni, spot, sun, boost::static_pointer_cast<Light>(lem)};

    // The first view shares the current camera; the second has its own camera at x = 10, which
    // both animated presets reference.
    ViewPreset view;
    view.camera = camera;
    view.name = L"entrance";
    view.presetValue = 5;
    ViewPreset other;
    other.camera = boost::make_shared<Camera>();
    other.camera->position = Vector3(10, 0, 0);
    scene->presets.push_back(boost::make_shared<ViewPreset>(view));
    scene->presets.push_back(
        boost::make_shared<CameraKeyAnimationPreset>(std::vector<ViewPreset>{view, other}, L"fly", 5, 1, 1));
    scene->presets.push_back(
        boost::make_shared<TourAnimationPreset>(std::vector<ViewPreset>{view, other}, L"tour", 1, 1, 2, 2));
    auto plain = boost::make_shared<CameraAnimationPreset>();
    // Ascending times (0, then 2.5) are required; the reader refuses frames out of order.
    plain->keyFrames = {{0, Vector3::Zero(), Quaternion::Identity(), 0.5f},
                        {2.5, Vector3::Ones(), camera->orientation, 1}};
    scene->presets.push_back(plain);

    auto text = boost::make_shared<TextOverlay>(L"caption", Overlay::kCenter, true);
    text->firstString = L"first";
    text->secondString = L"";
    text->intValues[0] = 1, text->intValues[1] = -2, text->intValues[2] = 3;
    // 200 doesn't fit a signed byte, so it shows the byte value is kept unsigned.
    text->byteValue = 200;
    text->floatValues = Vector4(1, 2, 3, 4);
    auto image =
        boost::make_shared<ImageOverlay>(L"logo", Overlay::kBottomRight, L"/nonexistent/logo.png", false);
    image->texture = texture;  // shared with the materials
    scene->overlays = {text, image};
    return scene;
}

// Every root goes through PreSerialize before the single Write; the test fails if Write reports an
// error.
std::string Write(const std::vector<SerializablePtr>& roots) {
    std::ostringstream out;
    Serializer writer(out);
    for (const auto& root : roots)
        writer.PreSerialize(root);
    EXPECT_TRUE(writer.Write());
    return out.str();
}

// Returns null when Read fails; otherwise returns scene 0, and the cast gives null if that object
// is not a Scene.
ScenePtr ReadScene(const std::string& file) {
    std::istringstream in(file);
    Serializer reader(in);
    if (!reader.Read())
        return nullptr;
    return boost::dynamic_pointer_cast<Scene>(reader.GetObject(kClassScene, 0));
}

TEST(SerializerRoundTrip, RewritingAReadFileGivesTheSameBytes) {
    const std::string first = Write({RichScene()});
    const ScenePtr scene = ReadScene(first);
    ASSERT_NE(scene, nullptr);
    // Reading then writing again must give the same bytes, so no stored field is lost or
    // reordered.
    EXPECT_EQ(Write({scene}), first);
    // Deterministic: two writers of equal graphs agree.
    EXPECT_EQ(Write({RichScene()}), first);
}

TEST(SerializerRoundTrip, SharedObjectsComeBackShared) {
    const ScenePtr scene = ReadScene(Write({RichScene()}));
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(scene->nodes.size(), 2u);
    // Both nodes must share one object after reading.
    EXPECT_EQ(scene->nodes[0]->object, scene->nodes[1]->object);
    EXPECT_EQ(scene->soloNode, scene->nodes[1]);
    const auto& renderables = scene->nodes[0]->object->renderables;
    ASSERT_EQ(renderables.size(), 3u);
    EXPECT_EQ(renderables[0].material, renderables[1].material);
    auto red = boost::dynamic_pointer_cast<DefaultMaterial>(renderables[0].material);
    auto glass = boost::dynamic_pointer_cast<DefaultMaterial>(renderables[2].material);
    ASSERT_TRUE(red && glass);
    EXPECT_EQ(red->texture, glass->texture);
    // Sharing must not be created either: two separate light maps stay two objects.
    EXPECT_NE(scene->nodes[0]->lightMap, scene->nodes[1]->lightMap);
    EXPECT_EQ(scene->currentCamera, scene->cameras[0]);
    auto view = boost::dynamic_pointer_cast<ViewPreset>(scene->presets[0]);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->camera, scene->currentCamera);
    auto image = boost::dynamic_pointer_cast<ImageOverlay>(scene->overlays[1]);
    ASSERT_TRUE(image);
    // The overlay and the materials resolve to the same texture object.
    EXPECT_EQ(image->texture, red->texture);
}

TEST(SerializerRoundTrip, ValuesOfEveryClassComeBack) {
    const ScenePtr original = RichScene();
    const ScenePtr scene = ReadScene(Write({original}));
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->name, original->name);
    EXPECT_EQ(scene->speedLevel, -2);
    EXPECT_EQ(scene->userValue, 99);
    EXPECT_TRUE(scene->currentCamera->orientation.isApprox(original->currentCamera->orientation));
    ASSERT_EQ(scene->lights.size(), 4u);
    auto spot = boost::dynamic_pointer_cast<SpotLight>(scene->lights[1]);
    ASSERT_TRUE(spot);
    EXPECT_EQ(spot->type, Light::kSpot);
    EXPECT_EQ(spot->innerConeAngle, 0.2f);
    EXPECT_EQ(spot->outerConeAngle, 0.6f);
    auto lem = boost::dynamic_pointer_cast<LEMLight>(scene->lights[3]);
    ASSERT_TRUE(lem);
    EXPECT_EQ(lem->vertices.size(), 3u);
    EXPECT_EQ(lem->normals[0], Vector3(0, 0, 1));
    const Renderable& r = scene->nodes[0]->object->renderables[2];
    EXPECT_EQ(r.kind, Renderable::kLines);
    // The vertex count survives even on the renderable whose stored kind is kLines.
    EXPECT_EQ(r.vertexCount, 4);
    EXPECT_EQ(r.indices, (qvn::MeshArray<uint16_t>{0, 1}));
    EXPECT_EQ(scene->nodes[1]->transform(0, 3), 1.0f);
    EXPECT_EQ(scene->nodes[1]->lightMapVertices.size(), 3u);
    const TexturePtr& map = scene->nodes[0]->lightMap;
    EXPECT_EQ(map->kind, Texture::kLightMap);
    ASSERT_NE(map->pixels, nullptr);
    EXPECT_EQ(std::string(map->pixels->begin(), map->pixels->end()), "abcdefgh");

    ASSERT_EQ(scene->presets.size(), 4u);
    auto fly = boost::dynamic_pointer_cast<CameraKeyAnimationPreset>(scene->presets[1]);
    auto tour = boost::dynamic_pointer_cast<TourAnimationPreset>(scene->presets[2]);
    auto plain = boost::dynamic_pointer_cast<CameraAnimationPreset>(scene->presets[3]);
    ASSERT_TRUE(fly && tour && plain);
    EXPECT_EQ(fly->GetClassId(), kClassCameraKeyAnimationPreset);
    // Built from two views, this preset reads back with four key frames.
    EXPECT_EQ(fly->keyFrames.size(), 4u);
    ASSERT_EQ(fly->viewPresets.size(), 2u);
    EXPECT_EQ(fly->viewPresets[0].camera, scene->currentCamera);
    EXPECT_EQ(fly->viewPresets[1].camera->position, Vector3(10, 0, 0));
    EXPECT_EQ(tour->kind, Preset::kTour);
    EXPECT_EQ(plain->keyFrames[1].time, 2.5);
    EXPECT_EQ(plain->presetFlag, 1);

    auto text = boost::dynamic_pointer_cast<TextOverlay>(scene->overlays[0]);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->name, L"caption");
    EXPECT_EQ(text->placement, Overlay::kCenter);
    EXPECT_TRUE(text->flag);
    EXPECT_EQ(text->firstString, L"first");
    EXPECT_EQ(text->intValues[1], -2);
    EXPECT_EQ(text->byteValue, 200);
    EXPECT_EQ(text->floatValues, Vector4(1, 2, 3, 4));
}

// Clearing the arrays and resetting the pixels leaves the counts and size fields in place. Reading
// back shows that the counts of the emptied arrays were not stored, while the width still was.
TEST(SerializerRoundTrip, WhatIsStoredIsWhatIsPresent) {
    // CPU copies released after an upload: no counts of emptied arrays are stored.
    auto scene = boost::make_shared<Scene>();
    auto object = boost::make_shared<Object>();
    object->AddRenderable(0, std::vector<Vertex>(3), {0, 1, 2}, boost::make_shared<DefaultMaterial>());
    object->renderables[0].vertices.clear();
    object->renderables[0].indices.clear();
    auto node = boost::make_shared<Node>();
    node->SetObject(object, Matrix4::Identity());
    node->lightMap = SmallTexture(Texture::kLightMap);
    node->lightMap->pixels.reset();
    scene->AddNode(node);
    const ScenePtr back = ReadScene(Write({scene}));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->nodes[0]->object->renderables[0].vertexCount, 0);
    EXPECT_EQ(back->nodes[0]->lightMap->byteLength, 0);
    EXPECT_EQ(back->nodes[0]->lightMap->pixels, nullptr);
    // Only the pixel data went away; the texture's size still round-trips.
    EXPECT_EQ(back->nodes[0]->lightMap->width, 2);
}

// Two scenes written to one stream share a single camera.
TEST(SerializerRoundTrip, SeveralRootsShareOneStream) {
    auto camera = boost::make_shared<Camera>();
    auto a = boost::make_shared<Scene>(), b = boost::make_shared<Scene>();
    a->currentCamera = b->currentCamera = camera;
    std::istringstream in(Write({a, b}));
    Serializer reader(in);
    ASSERT_TRUE(reader.Read());
    auto ra = boost::dynamic_pointer_cast<Scene>(reader.GetObject(kClassScene, 0));
    auto rb = boost::dynamic_pointer_cast<Scene>(reader.GetObject(kClassScene, 1));
    ASSERT_TRUE(ra && rb);
    // The shared camera is stored once, so both scenes resolve to the same object.
    EXPECT_EQ(ra->currentCamera, rb->currentCamera);
    // Only one camera was stored, so index 1 gives null, as does an unknown class id.
    EXPECT_EQ(reader.GetObject(kClassCamera, 1), nullptr);
    EXPECT_EQ(reader.GetObject(99, 0), nullptr);
}

TEST(SerializerRoundTrip, WriteReportsFailures) {
    auto scene = RichScene();
    // The directory doesn't exist, so the file stream fails to open and Write must report it.
    std::ofstream closed("/nonexistent-dir/scene.qvn", std::ios::binary);
    Serializer toNowhere(closed);
    toNowhere.PreSerialize(scene);
    EXPECT_FALSE(toNowhere.Write());

    // The scene refers to nodes that were never registered.
    std::ostringstream out;
    Serializer partial(out);
    // Only the scene is registered, so its references to nodes and other objects can't be resolved
    // and Write fails.
    partial.RegisterObject(scene.get());
    EXPECT_FALSE(partial.Write());

    std::ostringstream again;
    Serializer once(again);
    once.PreSerialize(scene);
    EXPECT_TRUE(once.Write());
    // A second Write on a writer that already succeeded fails.
    EXPECT_FALSE(once.Write());
}

}  // namespace
}  // namespace qvn
