// A mesh object: renderables with their materials, placed in the scene by nodes.
#pragma once

#include "qvn/Renderable.h"
#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <string>
#include <vector>

namespace qvn {

struct DrawContext;

class Object : public Serializable {
public:
    std::wstring name;
    std::vector<Renderable> renderables;
    Box bounds;  // valid once prepared
    bool hasTransparency = false;

    Object() = default;
    explicit Object(const std::wstring& n) : name(n) {}

    void AddRenderable(int32_t kind, const std::vector<Vertex>& vertices,
                       const std::vector<uint16_t>& indices, const MaterialPtr& material);

    int32_t GetClassId() const override { return kClassObject; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;

    // Drawing library.
    void PrepareGL(DrawContext& context);
    void Render(DrawContext& context);
    void ReleaseGL();
};

using ObjectPtr = boost::shared_ptr<Object>;

}  // namespace qvn
