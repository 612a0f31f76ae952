// Stored bytes worked out by hand from the format tables.
#include "PayloadBuilder.h"

#include "qvn/Material.h"
#include "qvn/Scene.h"
#include "qvn/Serializer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace qvn {
namespace {

using testing::Gunzip;
using testing::Payload;

std::string WriteFile(const ScenePtr& scene) {
    std::ostringstream out;
    Serializer writer(out);
    writer.PreSerialize(scene);
    EXPECT_TRUE(writer.Write());
    return out.str();
}

Payload& SceneColor(Payload& p) {
    return p.floats({214.0f / 255.0f, 251.0f / 255.0f, 1.0f});
}

TEST(SerializerGolden, EmptyScene) {
    const std::string file = WriteFile(boost::make_shared<Scene>());
    // gzip header: deflate, no flags, time 0, no extra flags, unknown system.
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));

    Payload p;
    p.i32(1).i32(1).i32(1).i32(0);                         // one class: scenes, one object, 0
    p.i32(1).i32(1);                                       // bodies of class 1
    p.i32(0).ref(0, 0).i32(0).i32(0).i32(0);               // nodes, current camera, cameras, lights, presets
    SceneColor(p).ref(0, 0).i32(0).i32(0).i32(0).str("");  // solo node, speed, user value, overlays, name
    EXPECT_EQ(Gunzip(file), p.bytes);
}

TEST(SerializerGolden, NodeObjectMaterialTextureChainWithCamera) {
    auto texture = boost::make_shared<Texture>();
    texture->name = L"t\u00e9x";
    texture->kind = Texture::kColor;
    texture->width = texture->height = 1;
    texture->pitch = 4;
    texture->format = Texture::kRGBA8;
    texture->hasAlpha = true;
    texture->SetData(4, "\x01\x02\x03\x04");
    auto material =
        boost::make_shared<DefaultMaterial>(L"", Vector3(0.1f, 0.2f, 0.3f), Vector4(0.4f, 0.5f, 0.6f, 0.7f),
                                            Vector3(0, 0, 1), Vector3(1, 0, 0), 8.0f, texture);
    auto object = boost::make_shared<Object>(L"obj");
    std::vector<Vertex> vertices(3);
    for (int i = 0; i < 3; ++i) {
        vertices[i].position[i] = 1;
        vertices[i].normal[2] = 1;
        vertices[i].u = static_cast<float>(i);
        vertices[i].v = 0.5f;
    }
    object->AddRenderable(Renderable::kSurface, vertices, {0, 1, 2}, material);
    auto node = boost::make_shared<Node>(L"n");
    Matrix4 transform = Matrix4::Identity();
    transform.topRightCorner<3, 1>() = Vector3(7, 8, 9);
    node->SetObject(object, transform);
    node->flags = Node::kNoLightMapGeometry;
    LightMapVertex lmv;
    lmv.color[0] = 0.25f;
    lmv.lmCoord[1] = 0.75f;
    node->lightMapVertices = {{lmv}};
    auto camera = boost::make_shared<Camera>();
    camera->name = L"cam";
    camera->position = Vector3(1, 2, 3);
    camera->orientation = Quaternion(1, 0, 0, 0);  // (x, y, z, w) = (0, 0, 0, 1): stored 1, 0, 0, 0
    camera->fieldOfView = 0.5f;
    camera->nearPlane = 0.01f;
    camera->farPlane = 100;
    auto scene = boost::make_shared<Scene>();
    scene->AddNode(node);
    scene->currentCamera = camera;

    Payload p;
    p.i32(6);
    for (int id : {1, 2, 6, 7, 8, 9})
        p.i32(id).i32(1).i32(0);
    // Scene.
    p.i32(1).i32(1);
    p.i32(1).ref(8, 0).ref(2, 0).i32(0).i32(0).i32(0);
    SceneColor(p).ref(0, 0).i32(0).i32(0).i32(0).str("");
    // Camera.
    p.i32(2).i32(1).camera("cam");
    // Object: one renderable of three vertices and three indices.
    p.i32(6).i32(1).str("obj").i32(1).i32(0).ref(9, 0).i32(3).i32(3);
    p.floats({1, 0, 0, 0, 0, 1, 0, 0.5f})
        .floats({0, 1, 0, 0, 0, 1, 1, 0.5f})
        .floats({0, 0, 1, 0, 0, 1, 2, 0.5f});
    p.u16(0).u16(1).u16(2);
    // Texture.
    p.i32(7).i32(1).str("t\xc3\xa9x").i32(0).i32(1).i32(1).i32(4).i32(1).u8(1).identity3();
    p.i32(0x2703).i32(0x2601).i32(0x2901).i32(0x2901).i32(4).u8(1).u8(2).u8(3).u8(4);
    // Node: transform column by column, object, no light map, one list of one vertex, flags.
    p.i32(8).i32(1).str("n").floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1});
    p.ref(6, 0).ref(0, 0).i32(1).i32(1).floats({0.25f, 0, 0, 0, 0.75f}).i32(4);
    // Material.
    p.i32(9).i32(1).str("").floats({0.1f, 0.2f, 0.3f}).floats({0.4f, 0.5f, 0.6f, 0.7f});
    p.floats({0, 0, 1}).floats({1, 0, 0}).f32(8).ref(7, 0);

    EXPECT_EQ(Gunzip(WriteFile(scene)), p.bytes);

    // Without the texture: a null reference, and no texture class.
    material->texture.reset();
    const std::string payload = Gunzip(WriteFile(scene));
    EXPECT_EQ(payload.substr(0, 4 + 12 * 5), [] {
        Payload t;
        t.i32(5);
        for (int id : {1, 2, 6, 8, 9})
            t.i32(id).i32(1).i32(0);
        return t.bytes;
    }());
    EXPECT_EQ(payload.substr(payload.size() - 12), Payload().f32(8).ref(0, 0).bytes);
}

}  // namespace
}  // namespace qvn
