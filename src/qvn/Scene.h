// The root of the scene graph: a flat list of nodes with cameras, lights, presets and overlays.
#pragma once

#include "qvn/Camera.h"
#include "qvn/Light.h"
#include "qvn/Node.h"
#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <string>
#include <vector>

namespace qvn {

class Preset;
class Overlay;
struct DrawContext;

class Scene : public Serializable {
public:
    std::vector<NodePtr> nodes;
    std::vector<NodePtr> renderList;  // rebuilt by BuildRenderList, not stored
    CameraPtr currentCamera;
    std::vector<CameraPtr> cameras;
    std::vector<LightPtr> lights;
    std::vector<boost::shared_ptr<Preset>> presets;
    Vector3 sceneColor = Vector3(214.0f / 255.0f, 251.0f / 255.0f, 1.0f);
    Box bounds;
    NodePtr soloNode;
    int32_t speedLevel = 0;
    int32_t userValue = 0;
    std::vector<boost::shared_ptr<Overlay>> overlays;
    std::wstring name;

    Scene();
    ~Scene() override;

    void AddNode(const NodePtr& node) { nodes.push_back(node); }
    bool HasLightMaps() const;
    float GetSpeedFactor() const;
    // Orders the visible nodes for drawing from the context's camera; transparent ones again at
    // the end.
    void BuildRenderList(const DrawContext& context);

    int32_t GetClassId() const override { return kClassScene; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;

    // Drawing library.
    void PrepareGL(DrawContext& context);
    void Render(DrawContext& context);
    void ReleaseGL();
};

using ScenePtr = boost::shared_ptr<Scene>;

}  // namespace qvn
