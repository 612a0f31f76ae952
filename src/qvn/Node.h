// A node places one mesh object in the scene by a transform and carries its light map.
#pragma once

#include "qvn/Object.h"
#include "qvn/Serializable.h"
#include "qvn/Texture.h"
#include "qvn/Types.h"

#include <string>
#include <vector>

namespace qvn {

struct DrawContext;

class Node : public Serializable {
public:
    enum Flags : int32_t {
        kFaceCamera = 1,          // turns about the vertical axis to face the camera
        kFaceCameraQuad = 2,      // the same, about the centre of its first quad
        kNoLightMapGeometry = 4,  // adds no geometry to the light-map ray scene
    };

    std::wstring name;
    Matrix4 transform = Matrix4::Identity();  // affine, column-major
    ObjectPtr object;
    int32_t flags = 0;
    TexturePtr lightMap;
    // One list per renderable of object, in that renderable's vertex order (a mesh array: as many
    // as the renderables, written right after they are sized).
    std::vector<LightMapVertexList> lightMapVertices;
    std::vector<uint32_t> lightMapBuffers;
    Node* sourceNode = nullptr;  // owns nothing

    Node() = default;
    explicit Node(const std::wstring& n) : name(n) {}
    ~Node() override;

    void SetObject(const ObjectPtr& object, const Matrix4& transform);
    void SetLightMap(const TexturePtr& texture, const std::vector<LightMapVertexList>& lists);
    Box GetWorldBounds() const;
    Vector3 GetWorldCenter() const;
    bool IsVisible(const DrawContext& context) const;
    // The billboard turn of the flags, applied to transform.
    void TurnTowardsCamera(const DrawContext& context);

    int32_t GetClassId() const override { return kClassNode; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;

    // Drawing library.
    void PrepareGL(DrawContext& context);
    void Render(DrawContext& context);
    void ReleaseGL();
};

using NodePtr = boost::shared_ptr<Node>;

}  // namespace qvn
