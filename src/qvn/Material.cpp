/*
 * Draws, uploads and stores the default material. Render sets the context's texture and hands
 * drawing to one program from a static table shared by every DefaultMaterial. ChooseShader picks
 * that program from the context's shading mode, the light-map state and whether a texture is set.
 * InitShaders must fill the table before any drawing, and ReleaseShaders empties it. PrepareGL
 * flags transparency on the context and uploads the texture.
 */
#include "qvn/Material.h"
#include "base/Check.h"
#include "qvn/DrawContext.h"
#include "qvn/Serializer.h"
#include "qvn/Shader.h"

namespace qvn {

std::array<std::unique_ptr<Shader>, DefaultMaterial::kShaderCount> DefaultMaterial::shaders;

DefaultMaterial::DefaultMaterial(const std::wstring& n, const Vector3& a, const Vector4& d, const Vector3& e,
                                 const Vector3& s, float sh, const TexturePtr& t)
    : name(n), ambient(a), diffuse(d), emission(e), specular(s), shininess(sh), texture(t) {}

// The texture's GL name goes with the texture's last owner (its destructor), never with one of
// several materials sharing it.
DefaultMaterial::~DefaultMaterial() = default;

void DefaultMaterial::PreSerialize(Serializer& s) {
    // Announces the shared texture to the serializer before Serialize writes it as a reference.
    s.PreSerialize(texture);
}

void DefaultMaterial::Serialize(Serializer& s) const {
    s << name << ambient << diffuse << emission << specular << shininess << texture;
}

void DefaultMaterial::Deserialize(Serializer& s) {
    s >> name >> ambient >> diffuse >> emission >> specular >> shininess >> texture;
}

int DefaultMaterial::ChooseShader(const DrawContext& context) const {
    // Each untextured entry sits one after its textured entry, so adding 1 selects it.
    const int untextured = texture ? 0 : 1;
    if (context.shadingMode == DrawContext::kWireframe)
        return kWireframe;
    if (!context.useLightMaps || context.currentLightMap) {
        // For example, a shading mode of 2 with no texture gives entry 3, kLightNoTexture. An
        // entry of 7 or more draws flat.
        const int entry = context.shadingMode + untextured;
        // Only the modes of the table exist; any other value draws flat.
        return entry >= 0 && entry < kWireframe ? entry : kFlat + untextured;
    }
    // Light maps are on but none is bound, so shading is flat.
    return kFlat + untextured;
}

void DefaultMaterial::Render(DrawContext& context) {
    context.currentTexture = texture;
    Shader* shader = shaders[ChooseShader(context)].get();
    LR_CHECK(shader, "qvn: drawing before qvn::DefaultMaterial::InitShaders");
    shader->Render(context);
}

void DefaultMaterial::PrepareGL(DrawContext& context) {
    if (IsTransparent())
        context.hasTransparency = true;
    if (texture) {
        if (texture->hasAlpha)
            context.hasTransparency = true;
        texture->Upload(context);
    }
}

void DefaultMaterial::ReleaseGL() {
    if (texture)
        texture->ReleaseGL();
}

void DefaultMaterial::ReleaseShaders() {
    for (auto& shader : shaders) {
        if (shader)
            shader->Release();
        // Each entry is reset after Release, so a later Render hits the check instead of reaching
        // a released program.
        shader.reset();
    }
}

}  // namespace qvn
