// The seven GLSL drawing programs of the scene graph. They share one drawing routine and differ in
// their files, the uniforms and attributes they declare, and what those make them send.
#pragma once

#include "qvn/Shader.h"

#include <GL/glew.h>

#include <array>
#include <string>

namespace qvn {

class ShaderProgram : public Shader {
public:
    enum Uniform {
        kModelViewMatrix,
        kProjectionMatrix,
        kNormalMatrix,
        kTextureMatrix,
        kDiffuse,
        kEmission,
        kSpecular,
        kShininess,
        kOpacity,
        kTexSampler,
        kLmSampler,
        kAlphaThreshold,
        kLightPosition,
        kLightColor,
        kAmbientLight,
        kColorUniform,
        kUniformCount,
    };
    enum Attribute {
        kPosition,
        kNormal,
        kTexCoord,
        kColor,
        kLmCoord,
        kAttributeCount
    };
    static const std::array<const char*, kUniformCount> kUniformNames;
    static const std::array<const char*, kAttributeCount> kAttributeNames;

    ~ShaderProgram() override;
    void Render(DrawContext& context) override;
    void Init(const std::wstring& directory) override;
    void Release() override;

    GLuint program() const { return program_; }
    // -1 when the program does not declare (or the compiler dropped) the name.
    GLint uniformLocation(Uniform u) const { return uniforms_[u]; }
    GLint attributeLocation(Attribute a) const { return attributes_[a]; }
    // How often the material values were sent; the cache test reads it.
    int materialUploads() const { return materialUploads_; }

    // Ends the process with status 1 after printing the log when a file does not compile or the
    // program does not link.
    static GLuint CompileShader(const std::wstring& path, GLenum type);
    static GLuint CreateProgram(const std::wstring& vertexPath, const std::wstring& fragmentPath);

protected:
    ShaderProgram(const wchar_t* file, std::initializer_list<Uniform> uniforms,
                  std::initializer_list<Attribute> attributes, GLenum primitive);

private:
    bool Has(Uniform u) const { return declaredUniforms_[u]; }
    bool Has(Attribute a) const { return declaredAttributes_[a]; }
    void SendMaterial(DrawContext& context);
    void Attach(Attribute a, GLint size, GLsizei stride, size_t offset);

    std::wstring file_;
    std::array<bool, kUniformCount> declaredUniforms_{};
    std::array<bool, kAttributeCount> declaredAttributes_{};
    GLenum primitive_;
    std::array<GLint, kUniformCount> uniforms_{};
    std::array<GLint, kAttributeCount> attributes_{};
    GLuint program_ = 0;
    int materialUploads_ = 0;
};

class DefaultShader_Flat : public ShaderProgram {
public:
    DefaultShader_Flat();
};
class DefaultShader_Flat_NoTexture : public ShaderProgram {
public:
    DefaultShader_Flat_NoTexture();
};
class DefaultShader_Light : public ShaderProgram {
public:
    DefaultShader_Light();
};
class DefaultShader_Light_NoTexture : public ShaderProgram {
public:
    DefaultShader_Light_NoTexture();
};
class DefaultShader_LightMap : public ShaderProgram {
public:
    DefaultShader_LightMap();
};
class DefaultShader_LightMap_NoTexture : public ShaderProgram {
public:
    DefaultShader_LightMap_NoTexture();
};
class DefaultShader_Wireframe : public ShaderProgram {
public:
    DefaultShader_Wireframe();
};

}  // namespace qvn
