// Materials of the scene graph's renderables.
#pragma once

#include "qvn/Serializable.h"
#include "qvn/Texture.h"
#include "qvn/Types.h"

#include <array>
#include <memory>
#include <string>

namespace qvn {

struct DrawContext;
class Shader;

class Material : public Serializable {
public:
    void PreSerialize(Serializer&) override {}
    void Serialize(Serializer&) const override {}
    void Deserialize(Serializer&) override {}
    virtual void Render(DrawContext&) {}
    virtual void PrepareGL(DrawContext&) {}
    virtual void ReleaseGL() {}
    virtual bool IsTransparent() const { return false; }
};

using MaterialPtr = boost::shared_ptr<Material>;

class DefaultMaterial : public Material {
public:
    // Entries of the shader table, in table order.
    enum ShaderEntry {
        kFlat = 0,
        kFlatNoTexture = 1,
        kLight = 2,
        kLightNoTexture = 3,
        kLightMap = 4,
        kLightMapNoTexture = 5,
        kWireframe = 6,
        kShaderCount = 7,
    };
    // Opacity below this is transparent; the value itself is opaque.
    static constexpr float kOpaqueThreshold = 0.99f;

    std::wstring name;
    Vector3 ambient = Vector3::Zero();
    Vector4 diffuse = Vector4::Zero();  // opacity in w
    Vector3 emission = Vector3::Zero();
    Vector3 specular = Vector3::Zero();
    float shininess = 0;
    TexturePtr texture;

    DefaultMaterial() = default;
    DefaultMaterial(const std::wstring& name, const Vector3& ambient, const Vector4& diffuse,
                    const Vector3& emission, const Vector3& specular, float shininess,
                    const TexturePtr& texture);
    ~DefaultMaterial() override;

    int32_t GetClassId() const override { return kClassDefaultMaterial; }
    void PreSerialize(Serializer& s) override;
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
    void Render(DrawContext& context) override;
    void PrepareGL(DrawContext& context) override;
    void ReleaseGL() override;
    bool IsTransparent() const override { return diffuse.w() < kOpaqueThreshold; }

    // The table entry Render uses for a context (without drawing).
    int ChooseShader(const DrawContext& context) const;

    // The drawing programs, null until InitShaders (drawing library) fills them.
    static std::array<std::unique_ptr<Shader>, kShaderCount> shaders;
    static void InitShaders(const std::wstring& directory);
    static void ReleaseShaders();
};

using DefaultMaterialPtr = boost::shared_ptr<DefaultMaterial>;

}  // namespace qvn
