#include "qvn/DrawContext.h"
#include "qvn/GraphGeometry.h"
#include "qvn/Scene.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

namespace qvn {
namespace {

// A node whose (prepared) object spans the box [min, max].
NodePtr BoxNode(const std::wstring& name, const Vector3& min, const Vector3& max, bool transparent = false) {
    auto object = boost::make_shared<Object>(name);
    object->bounds.min = min;
    object->bounds.max = max;
    object->hasTransparency = transparent;
    auto node = boost::make_shared<Node>(name);
    node->SetObject(object, Matrix4::Identity());
    return node;
}

DrawContext CameraAtOrigin() {
    DrawContext context;
    context.cameraPosition = Vector3::Zero();
    context.view = ViewMatrix(Vector3::Zero(), Quaternion::Identity());
    context.projection = Perspective(1.0f, 0.8f, 0.1f, 100.0f);
    return context;
}

std::vector<std::wstring> Names(const std::vector<NodePtr>& list) {
    std::vector<std::wstring> names;
    for (const NodePtr& n : list)
        names.push_back(n->name);
    return names;
}

TEST(RenderList, NestedBoxesAroundTheCamera) {
    Scene scene;
    scene.AddNode(BoxNode(L"far", Vector3(-0.5f, -0.5f, -6), Vector3(0.5f, 0.5f, -5)));
    scene.AddNode(BoxNode(L"big", Vector3::Constant(-10), Vector3::Constant(10)));
    scene.AddNode(BoxNode(L"inner", Vector3(-0.1f, -0.1f, -1.6f), Vector3(0.1f, 0.1f, -1.4f)));
    scene.AddNode(BoxNode(L"small", Vector3(-1, -1, -2), Vector3(1, 1, 1)));
    scene.BuildRenderList(CameraAtOrigin());
    // Nodes centred in the smallest box around the camera, then the boxes around it from small to
    // large, then the rest by distance.
    EXPECT_EQ(Names(scene.renderList), (std::vector<std::wstring>{L"inner", L"small", L"big", L"far"}));
    EXPECT_EQ(scene.bounds.min, Vector3::Constant(-10));
}

TEST(RenderList, ByDistanceWithTransparentNodesAgainAtTheEnd) {
    Scene scene;
    scene.AddNode(BoxNode(L"glass", Vector3(-0.5f, -0.5f, -3.5f), Vector3(0.5f, 0.5f, -2.5f), true));
    scene.AddNode(BoxNode(L"near", Vector3(-0.5f, -0.5f, -2), Vector3(0.5f, 0.5f, -1)));
    scene.AddNode(BoxNode(L"far", Vector3(-0.5f, -0.5f, -9), Vector3(0.5f, 0.5f, -8)));
    scene.AddNode(BoxNode(L"aside", Vector3(50, 0, -6), Vector3(51, 1, -5)));
    scene.BuildRenderList(CameraAtOrigin());
    EXPECT_EQ(Names(scene.renderList), (std::vector<std::wstring>{L"near", L"glass", L"far", L"glass"}));
    scene.BuildRenderList(CameraAtOrigin());  // rebuilt, not appended
    EXPECT_EQ(scene.renderList.size(), 4u);
}

TEST(RenderList, Visibility) {
    const DrawContext context = CameraAtOrigin();
    struct Case {
        Vector3 min, max;
        bool visible;
    };
    const Case cases[] = {
        {{-0.01f, -0.01f, -0.5f}, {0.01f, 0.01f, -0.3f}, true},
        // In front of the camera and overlapping in x and y, but at NDC z < 0 after the divide.
        {{-0.01f, -0.01f, -0.19f}, {0.01f, 0.01f, -0.12f}, false},
        {{50, 0, -6}, {51, 1, -5}, false},
        {{-1, -1, -200}, {1, 1, -150}, false},  // beyond the far plane
        {{-1, -1, -200}, {1, 1, -50}, true},
    };
    for (const Case& c : cases) {
        const NodePtr node = BoxNode(L"n", c.min, c.max);
        EXPECT_EQ(node->IsVisible(context), c.visible) << c.min.transpose() << " / " << c.max.transpose();
    }
}

TEST(RenderList, BillboardTurnsAboutTheVerticalAxis) {
    // A z-up node frame in the y-up world; its facing -y (local) flattens to -z. The camera looks
    // along +x, so the node turns a quarter about y, and keeps its place.
    const NodePtr node = BoxNode(L"b", Vector3::Zero(), Vector3::Ones());
    node->flags = Node::kFaceCamera;
    const Matrix3 zUp = Eigen::AngleAxisf(-static_cast<float>(M_PI) / 2, Vector3::UnitX()).toRotationMatrix();
    node->transform.topLeftCorner<3, 3>() = zUp;
    node->transform.topRightCorner<3, 1>() = Vector3(4, 5, 6);
    DrawContext context;
    context.cameraOrientation =
        Quaternion(Eigen::AngleAxisf(-static_cast<float>(M_PI) / 2, Vector3::UnitY()));
    ASSERT_TRUE((context.cameraOrientation * Vector3(0, 0, -1)).isApprox(Vector3(1, 0, 0), 1e-5f));
    node->TurnTowardsCamera(context);
    const Matrix3 expected =
        Eigen::AngleAxisf(static_cast<float>(M_PI) / 2, Vector3::UnitY()).toRotationMatrix() * zUp;
    const Matrix3 turned = node->transform.topLeftCorner<3, 3>();
    EXPECT_TRUE(turned.isApprox(expected, 1e-5f)) << node->transform;
    EXPECT_EQ(Vector3(node->transform.topRightCorner<3, 1>()), Vector3(4, 5, 6));

    // Without flags nothing turns; a vertical facing gives no direction and leaves it too.
    const Matrix4 before = node->transform;
    node->flags = 0;
    node->TurnTowardsCamera(context);
    EXPECT_EQ(node->transform, before);
    node->flags = Node::kFaceCamera;
    node->transform = Matrix4::Identity();
    node->TurnTowardsCamera(context);
    EXPECT_EQ(node->transform, Matrix4::Identity());
}

}  // namespace
}  // namespace qvn
