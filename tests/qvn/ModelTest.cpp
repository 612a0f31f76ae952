/*
 * Exercises the scene model without a GL context. A FakeGLDevice on the stack records uploads,
 * deletions and draws, so each test can check which GL calls the model makes and when. The tests
 * cover scene defaults and the speed factor, node transforms and bounds, texture construction and
 * byte-layout checks, material shader choice and rendering, and the release of GPU names by last
 * owners and by Scene::ReleaseGL. Quad() supplies the same unit square to several tests.
 */
#include "FakeGLDevice.h"

#include "qvn/WideBitmapFile.h"
#include "qvn/DrawContext.h"
#include "qvn/Material.h"
#include "qvn/Node.h"
#include "qvn/Scene.h"
#include "qvn/Shader.h"
#include "qvn/Texture.h"

#include <FreeImage.h>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace qvn {
namespace {

using testing::FakeGLDevice;

// A unit square in the z = 0 plane, wound (0,0), (1,0), (1,1), (0,1), with normal +z.
std::vector<Vertex> Quad() {
    std::vector<Vertex> v(4);
    const float p[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        v[i].position[0] = p[i][0];
        v[i].position[1] = p[i][1];
        v[i].normal[2] = 1;
    }
    return v;
}

TEST(SceneModel, NewSceneState) {
    Scene scene;
    // The default background colour is given as bytes scaled to 0..1.
    EXPECT_TRUE(scene.sceneColor.isApprox(Vector3(214 / 255.0f, 251 / 255.0f, 1.0f)));
    // An empty scene's bounds start inverted (min at FLT_MAX, max at -FLT_MAX), so the first point
    // added sets both ends.
    EXPECT_EQ(scene.bounds.min, Vector3::Constant(FLT_MAX));
    EXPECT_EQ(scene.bounds.max, Vector3::Constant(-FLT_MAX));
    EXPECT_TRUE(scene.nodes.empty());
    EXPECT_FALSE(scene.HasLightMaps());
    auto node = boost::make_shared<Node>(L"n");
    node->SetObject(boost::make_shared<Object>(), Matrix4::Identity());
    scene.AddNode(node);
    // A node without a light map is not enough for HasLightMaps.
    EXPECT_FALSE(scene.HasLightMaps());
    node->lightMap = boost::make_shared<Texture>();
    // The scene holds the same node, so it sees the light map set after AddNode; the check runs at
    // call time.
    EXPECT_TRUE(scene.HasLightMaps());
}

TEST(SceneModel, SpeedFactor) {
    // Level n >= 0 gives n + 1, and level -n gives 1 / (n + 1): for example 2 gives 3 and -2 gives
    // 1/3.
    const std::pair<int, float> cases[] = {{2, 3.0f}, {-2, 1.0f / 3.0f}, {0, 1.0f}, {1, 2.0f}, {-1, 0.5f}};
    Scene scene;
    for (auto [level, factor] : cases) {
        scene.speedLevel = level;
        EXPECT_FLOAT_EQ(scene.GetSpeedFactor(), factor) << level;
    }
}

TEST(SceneModel, NodesAndObjects) {
    Node node(L"n");
    EXPECT_EQ(node.transform, Matrix4::Identity());
    auto object = boost::make_shared<Object>(L"o");
    auto material = boost::make_shared<DefaultMaterial>();
    const std::vector<Vertex> vertices = Quad();
    const std::vector<uint16_t> indices = {0, 1, 2, 0, 2, 3};
    object->AddRenderable(Renderable::kSurface, vertices, indices, material);
    ASSERT_EQ(object->renderables.size(), 1u);
    const Renderable& r = object->renderables[0];
    EXPECT_EQ(r.vertexCount, 4);
    EXPECT_EQ(r.indexCount, 6);
    // Buffer name 0 means no GL buffer exists yet; nothing is uploaded when a renderable is added.
    EXPECT_EQ(r.vertexBuffer, 0u);
    EXPECT_EQ(r.material, material);

    Matrix4 t = Matrix4::Identity();
    // A translation of 10 along x and a y scale of 2 turn the box (0,0,0)-(1,1,0) into
    // (10,0,0)-(11,2,0), centred at (10.5, 1, 0).
    t.topRightCorner<3, 1>() = Vector3(10, 0, 0);
    t(1, 1) = 2;
    node.SetObject(object, t);
    object->bounds.min = Vector3(0, 0, 0);
    object->bounds.max = Vector3(1, 1, 0);
    const Box world = node.GetWorldBounds();
    EXPECT_EQ(world.min, Vector3(10, 0, 0));
    EXPECT_EQ(world.max, Vector3(11, 2, 0));
    EXPECT_EQ(node.GetWorldCenter(), Vector3(10.5f, 1, 0));

    // One list holding four light-map vertices.
    std::vector<LightMapVertexList> lists(1, LightMapVertexList(4));
    auto map = boost::make_shared<Texture>();
    node.SetLightMap(map, lists);
    EXPECT_EQ(node.lightMap, map);
    EXPECT_EQ(node.lightMapVertices.size(), 1u);
    node.SetLightMap(map, node.lightMapVertices);  // its own lists: kept
    // Passing the node's own lists back must not empty them; the list still holds all four
    // vertices.
    EXPECT_EQ(node.lightMapVertices[0].size(), 4u);
}

TEST(TextureModel, ConstructionAndFiles) {
    Texture empty;
    EXPECT_EQ(empty.pixels, nullptr);
    EXPECT_EQ(empty.glName, 0u);
    EXPECT_EQ(empty.textureMatrix, Matrix3::Identity());

    // The file is missing, yet the constructor still sets the sampling state: colour textures use
    // trilinear mipmaps and repeat, while light maps use linear filtering and clamp to the edge.
    const Texture color(Texture::kColor, L"c", L"/nonexistent/any.png");
    EXPECT_EQ(color.minFilter, Texture::kGLLinearMipmapLinear);
    EXPECT_EQ(color.wrapS, Texture::kGLRepeat);
    EXPECT_EQ(color.wrapT, Texture::kGLRepeat);
    // The narrow macro is joined onto a wide literal. The file exists, so only the platform rule
    // below leaves the texture empty.
    const Texture map(Texture::kLightMap, L"m", L"" LR_SOURCE_DIR "/resources/shaders/flat.vert");
    EXPECT_EQ(map.minFilter, Texture::kGLLinear);
    EXPECT_EQ(map.magFilter, Texture::kGLLinear);
    EXPECT_EQ(map.wrapS, Texture::kGLClampToEdge);
    // Wide-path image input and output exist only on Windows in the image library.
    EXPECT_EQ(map.width, 0);
    EXPECT_EQ(map.pixels, nullptr);
    FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 32);
    // Loading by wide path gives null and saving gives false, even with a valid bitmap.
    EXPECT_EQ(LoadBitmapFile(L"/tmp/x.png", 0), nullptr);
    EXPECT_FALSE(SaveBitmapFile(bitmap, L"/tmp/qvn-never-written.png", 0));
    EXPECT_FALSE(SaveBitmapFile(nullptr, L"/tmp/x.png", 0));
    FreeImage_Unload(bitmap);

    Texture data;
    // A zero-byte SetData still allocates a buffer, so pixels is an empty vector, not null.
    data.SetData(0, nullptr);
    ASSERT_NE(data.pixels, nullptr);
    EXPECT_TRUE(data.pixels->empty());
    EXPECT_EQ(data.byteLength, 0);
}

TEST(TextureModel, BitmapBecomesRGBARowsBottomUp) {
    // 3 x 2 pixels at 32 bits give a pitch of 12 and 24 bytes in total.
    FIBITMAP* bitmap = FreeImage_Allocate(3, 2, 32);
    // FreeImage keeps B, G, R, A in memory, bottom row first.
    BYTE* bottom = FreeImage_GetScanLine(bitmap, 0);
    // The bottom-left pixel is stored as B=10, G=20, R=30, A=40.
    bottom[0] = 10, bottom[1] = 20, bottom[2] = 30, bottom[3] = 40;
    Texture t;
    t.SetFromBitmap(bitmap);
    FreeImage_Unload(bitmap);
    EXPECT_EQ(t.format, Texture::kRGBA8);
    EXPECT_EQ(t.width, 3);
    EXPECT_EQ(t.height, 2);
    EXPECT_EQ(t.pitch, 12);
    EXPECT_EQ(t.byteLength, 24);
    ASSERT_NE(t.pixels, nullptr);
    // Byte 0 holds the bottom-left pixel as R, G, B, A (30, 20, 10, 40). So the scanlines keep
    // bottom-up order, and only the channel order is swapped.
    EXPECT_EQ((*t.pixels)[0], 30);
    EXPECT_EQ((*t.pixels)[1], 20);
    EXPECT_EQ((*t.pixels)[2], 10);
    EXPECT_EQ((*t.pixels)[3], 40);
    EXPECT_TRUE(t.HasValidData());
}

// For uncompressed formats, pitch must cover width times the pixel size (4, 3, 2 or 16 bytes), and
// bytes must cover pitch times height: 2x2 RGBA8 needs pitch 8 and 16 bytes. Compressed formats
// must be square, with exactly one full mip chain.
TEST(TextureModel, BytesAreCheckedAgainstLayout) {
    struct Case {
        int32_t format, width, height, pitch, bytes;
        bool valid;
    };
    const Case cases[] = {
        {Texture::kRGBA8, 2, 2, 8, 16, true},
        {Texture::kRGBA8, 2, 2, 12, 24, true},  // padded rows
        {Texture::kRGBA8, 2, 2, 8, 15, false},
        {Texture::kRGBA8, 2, 2, 7, 16, false},  // rows shorter than the pixels
        {Texture::kRGB8, 3, 1, 9, 9, true},
        {Texture::kRGBA5551, 4, 2, 8, 16, true},
        {Texture::kRGBA32F, 2, 2, 32, 64, true},
        {Texture::kRGBA32F, 2, 2, 16, 64, false},
        {Texture::kRGBA8, -1, 2, 8, 16, false},
        {Texture::kCompressedRGB, 1, 1, 0, 32, true},
        {Texture::kCompressedRGB, 8, 8, 0, 128, true},  // four levels of 32 bytes
        {Texture::kCompressedRGBA, 8, 8, 0, 127, false},
        {Texture::kCompressedRGBA, 256, 256, 0, 32768 + 8192 + 2048 + 512 + 128 + 32 * 4, true},
        {Texture::kCompressedRGB, 8, 4, 0, 4096, false},  // not square
    };
    for (const Case& c : cases) {
        Texture t;
        t.format = c.format, t.width = c.width, t.height = c.height, t.pitch = c.pitch;
        const std::vector<uint8_t> bytes(c.bytes);
        t.SetData(c.bytes, bytes.data());
        EXPECT_EQ(t.HasValidData(), c.valid)
            << c.format << " " << c.width << "x" << c.height << " " << c.bytes;
    }
    // Levels 256 through 16 take size squared over 2 bytes (32768 down to 128). Each level from 8
    // down to 1 takes a flat 32 bytes, so a 1x1 image needs 32.
    EXPECT_EQ(CompressedChainBytes(256), 32768 + 8192 + 2048 + 512 + 128 + 32 * 4);
    EXPECT_EQ(CompressedChainBytes(1), 32);
}

TEST(MaterialModel, TransparencyAndPreparation) {
    FakeGLDevice device;
    DefaultMaterial m;
    m.diffuse.w() = 0.99f;
    // The cutoff sits at 0.99: an alpha of 0.99 counts as opaque, and anything below it as
    // transparent.
    EXPECT_FALSE(m.IsTransparent());
    m.diffuse.w() = 0.98999f;
    EXPECT_TRUE(m.IsTransparent());

    DrawContext context;
    // PrepareGL on a transparent material flags the context so the caller knows transparency is
    // present.
    m.PrepareGL(context);
    EXPECT_TRUE(context.hasTransparency);

    // An alpha texture marks the context but leaves the material opaque, and is uploaded.
    DefaultMaterial textured;
    textured.diffuse.w() = 1;
    textured.texture = boost::make_shared<Texture>();
    textured.texture->hasAlpha = true;
    // Four bytes of data make the texture uploadable; the fake device then gives it name 100.
    textured.texture->SetData(4, "abcd");
    DrawContext other;
    textured.PrepareGL(other);
    EXPECT_TRUE(other.hasTransparency);
    EXPECT_FALSE(textured.IsTransparent());
    EXPECT_EQ(device.uploads, 1);
    EXPECT_NE(textured.texture->glName, 0u);
    // Uploading keeps the CPU copy unless the context asks for its release.
    EXPECT_NE(textured.texture->pixels, nullptr);
    // The texture already has a GL name, so a second Upload does not reach the device.
    textured.texture->Upload(other);
    EXPECT_EQ(device.uploads, 1);
}

// The textured and untextured columns are paired slots, with the untextured one being the next
// slot up, except mode 6, which uses slot 6 for both. When light maps are on but the node has
// none, slots 0 and 1 are used.
TEST(MaterialModel, ShaderChoice) {
    DefaultMaterial withTexture, plain;
    withTexture.texture = boost::make_shared<Texture>();
    const auto lightMap = boost::make_shared<Texture>();
    struct Case {
        int mode;
        bool useLightMaps, nodeHasLightMap;
        int textured, untextured;
    };
    const Case cases[] = {
        {0, false, false, 0, 1},
        {2, false, false, 2, 3},
        {4, false, false, 4, 5},
        {6, false, false, 6, 6},
        {4, true, true, 4, 5},
        {2, true, true, 2, 3},
        // Light maps in use but this node has none: flat, whatever the mode asks for.
        {4, true, false, 0, 1},
        {2, true, false, 0, 1},
        {6, true, false, 6, 6},
    };
    for (const Case& c : cases) {
        DrawContext context;
        context.shadingMode = c.mode;
        context.useLightMaps = c.useLightMaps;
        if (c.nodeHasLightMap)
            context.currentLightMap = lightMap;
        EXPECT_EQ(withTexture.ChooseShader(context), c.textured)
            << c.mode << c.useLightMaps << c.nodeHasLightMap;
        EXPECT_EQ(plain.ChooseShader(context), c.untextured) << c.mode << c.useLightMaps << c.nodeHasLightMap;
    }
}

// Appends its id to a shared log on each Render, so a test sees which slot was run; Init and
// Release do nothing. It keeps a reference to the log, so it must be destroyed before the log.
class RecordingShader : public Shader {
public:
    explicit RecordingShader(std::vector<int>& log, int id) : log_(log), id_(id) {}
    void Render(DrawContext&) override { log_.push_back(id_); }
    void Init(const std::wstring&) override {}
    void Release() override {}

private:
    std::vector<int>& log_;
    int id_;
};

TEST(MaterialModel, RenderHandsTheContextToTheChosenProgram) {
    std::vector<int> log;
    // Fills every static slot, so any choice that Render makes lands on a recording shader.
    for (int i = 0; i < DefaultMaterial::kShaderCount; ++i)
        DefaultMaterial::shaders[i] = std::make_unique<RecordingShader>(log, i);
    DefaultMaterial m;
    m.texture = boost::make_shared<Texture>();
    DrawContext context;
    context.shadingMode = DrawContext::kLit;
    m.Render(context);
    // Render stores the material's texture in the context (null for the plain material) before
    // calling the chosen slot. kLit picks slots 2 and 3.
    EXPECT_EQ(context.currentTexture, m.texture);
    DefaultMaterial plain;
    plain.Render(context);
    EXPECT_EQ(context.currentTexture, nullptr);
    EXPECT_EQ(log, (std::vector<int>{2, 3}));
    // The slots are static and point into the local log, so they must be emptied before the test
    // returns; ReleaseShaders sets each slot to null.
    DefaultMaterial::ReleaseShaders();
    for (const auto& s : DefaultMaterial::shaders)
        EXPECT_EQ(s, nullptr);
}

// The texture's last owner is b's material. Name 7 is deleted only when b goes, and exactly once.
TEST(GpuRelease, SharedTextureIsReleasedOnceByItsLastOwner) {
    FakeGLDevice device;
    auto texture = boost::make_shared<Texture>();
    texture->glName = 7;
    auto a = boost::make_shared<DefaultMaterial>();
    auto b = boost::make_shared<DefaultMaterial>();
    a->texture = b->texture = texture;
    texture.reset();
    a.reset();
    EXPECT_TRUE(device.deletedTextures.empty());
    EXPECT_EQ(b->texture->glName, 7u);
    b.reset();
    EXPECT_EQ(device.deletedTextures, std::vector<uint32_t>{7});
}

TEST(GpuRelease, SceneReleaseFreesBuffersAndResetsBounds) {
    FakeGLDevice device;
    {
        Scene scene;
        auto material = boost::make_shared<DefaultMaterial>();
        material->texture = boost::make_shared<Texture>();
        material->texture->glName = 3;
        auto object = boost::make_shared<Object>();
        // Both renderables share one material and therefore one texture.
        object->AddRenderable(0, Quad(), {0, 1, 2}, material);
        object->AddRenderable(0, Quad(), {0, 2, 3}, material);
        object->renderables[0].vertexBuffer = 11, object->renderables[0].indexBuffer = 12;
        object->bounds.min = Vector3::Zero(), object->bounds.max = Vector3::Ones();
        auto node = boost::make_shared<Node>();
        node->SetObject(object, Matrix4::Identity());
        node->lightMapBuffers = {21, 22};
        node->lightMap = boost::make_shared<Texture>();
        node->lightMap->glName = 4;
        scene.AddNode(node);
        // ReleaseGL deletes the GL names and zeroes them and the buffer lists, which is why the
        // destructors at the end of the block find nothing to delete. It also invalidates the
        // bounds.
        scene.ReleaseGL();
        EXPECT_FALSE(object->bounds.IsValid());
        EXPECT_TRUE(node->lightMapBuffers.empty());
        EXPECT_EQ(object->renderables[0].vertexBuffer, 0u);
        // Texture 3 appears once, although two renderables refer to it.
        EXPECT_EQ(device.deletedTextures, (std::vector<uint32_t>{3, 4}));
        std::vector<uint32_t> buffers = device.deletedBuffers;
        // Buffer deletion order is not fixed, so the names are sorted before they are compared.
        std::sort(buffers.begin(), buffers.end());
        EXPECT_EQ(buffers, (std::vector<uint32_t>{11, 12, 21, 22}));
    }
    // The destructors found nothing left to release.
    EXPECT_EQ(device.deletedTextures.size(), 2u);
    EXPECT_EQ(device.deletedBuffers.size(), 4u);
}

// Every GL name here stays 0 and no buffers are listed, so destroying the scene graph must not
// call the device.
TEST(GpuRelease, AModelNeverUploadedMakesNoGLCall) {
    FakeGLDevice device;
    auto scene = boost::make_shared<Scene>();
    auto object = boost::make_shared<Object>();
    object->AddRenderable(0, Quad(), {0, 1, 2}, boost::make_shared<DefaultMaterial>());
    auto node = boost::make_shared<Node>();
    node->SetObject(object, Matrix4::Identity());
    node->lightMap = boost::make_shared<Texture>();
    scene->AddNode(node);
    scene.reset();
    node.reset();
    object.reset();
    EXPECT_TRUE(device.deletedTextures.empty());
    EXPECT_TRUE(device.deletedBuffers.empty());
}

TEST(Model, DrawingWithoutADeviceOrShadersStopsWithItsReason) {
    // No device installed: the check names what is missing.
    EXPECT_DEATH(GetGLDevice(), "check failed: .*installed GL device");
    FakeGLDevice device;
    DefaultMaterial material;
    DrawContext context;
    // With a device installed but no shaders loaded, Render stops and points to InitShaders.
    EXPECT_DEATH(material.Render(context), "check failed: .*InitShaders");
}

}  // namespace
}  // namespace qvn
