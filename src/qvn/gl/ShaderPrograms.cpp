/*
 * Builds the GLSL programs of the default material and draws one renderable with one of them. Each
 * ShaderProgram is constructed with the uniforms and attributes its shader source declares; Init
 * compiles the .vert and .frag files under the shaders directory, links them and looks up
 * locations only for what was declared, and any compile or link error ends the process. Render
 * sends matrices and lighting on every call, material values only when the material or program
 * changed, binds the vertex and light-map buffers to the attributes and issues one indexed draw.
 * InitShaders creates the seven programs and needs a current GL context.
 */
#include "qvn/gl/ShaderPrograms.h"

#include "qvn/DrawContext.h"
#include "qvn/GraphGeometry.h"
#include "qvn/Material.h"
#include "qvn/Node.h"
#include "qvn/Renderable.h"
#include "qvn/Strings.h"
#include "qvn/Texture.h"
#include "qvn/gl/OpenGLDrawingDevice.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qvn {

// Indexed by the Uniform enumeration, so the order has to follow it: Init looks up each location
// by the name at the uniform's index.
const std::array<const char*, ShaderProgram::kUniformCount> ShaderProgram::kUniformNames = {
    "ModelViewMatrix", "ProjectionMatrix", "NormalMatrix", "TextureMatrix", "Diffuse",   "Emission",
    "Specular",        "Shininess",        "Opacity",      "TexSampler",    "LmSampler", "AlphaThreshold",
    "LightPosition",   "LightColor",       "AmbientLight", "Color"};
// Indexed by the Attribute enumeration in the same way.
const std::array<const char*, ShaderProgram::kAttributeCount> ShaderProgram::kAttributeNames = {
    "Position", "Normal", "TexCoord", "Color", "LmCoord"};

// Only records which uniforms and attributes the program declares; nothing touches GL until Init.
ShaderProgram::ShaderProgram(const wchar_t* file, std::initializer_list<Uniform> uniforms,
                             std::initializer_list<Attribute> attributes, GLenum primitive)
    : file_(file), primitive_(primitive) {
    for (Uniform u : uniforms)
        declaredUniforms_[u] = true;
    for (Attribute a : attributes)
        declaredAttributes_[a] = true;
}

ShaderProgram::~ShaderProgram() {
    Release();
}

namespace {

// A program that cannot be built is fatal: print the log (and the file), end with status 1.
[[noreturn]] void ExitWithLog(const char* log, const std::wstring* path) {
    std::printf("%s\n", log);
    if (path) {
        std::string narrow;
        // A path the locale cannot encode leaves narrow empty, and an empty line is printed.
        WStringToMultiByte(*path, narrow);
        std::printf("%s\n", narrow.c_str());
    }
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace

GLuint ShaderProgram::CompileShader(const std::wstring& path, GLenum type) {
    std::string source;
    try {
        // The value form of WStringToMultiByte throws std::range_error for a path the locale
        // cannot encode; a file that does not open also leaves source empty.
        std::ifstream in(WStringToMultiByte(path), std::ios::binary);
        source.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::range_error&) {
        // A path the locale cannot express opens nothing: the empty source fails below.
    }
    const GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok)
        return shader;
    // The log is cut to 1023 characters plus the terminator.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ExitWithLog(log, &path);
}

GLuint ShaderProgram::CreateProgram(const std::wstring& vertexPath, const std::wstring& fragmentPath) {
    const GLuint vertex = CompileShader(vertexPath, GL_VERTEX_SHADER);
    const GLuint fragment = CompileShader(fragmentPath, GL_FRAGMENT_SHADER);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attached shaders are only flagged for deletion and live as long as the program, so they are
    // freed together with it.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok)
        return program;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    // A link failure prints the log without any file name.
    ExitWithLog(log, nullptr);
}

void ShaderProgram::Init(const std::wstring& directory) {
    // Does nothing while a program exists; Release clears program_ so that Init builds again.
    if (program_)
        return;
    // With directory d and the name flat, the sources read are d/shaders/flat.vert and
    // d/shaders/flat.frag.
    const std::wstring base = directory + L"/shaders/" + file_;
    program_ = CreateProgram(base + L".vert", base + L".frag");
    for (int a = 0; a < kAttributeCount; ++a)
        attributes_[a] = Has(Attribute(a)) ? glGetAttribLocation(program_, kAttributeNames[a]) : -1;
    for (int u = 0; u < kUniformCount; ++u)
        uniforms_[u] = Has(Uniform(u)) ? glGetUniformLocation(program_, kUniformNames[u]) : -1;
}

void ShaderProgram::Release() {
    if (!program_)
        return;
    glDeleteProgram(program_);
    program_ = 0;
    uniforms_.fill(0);
    attributes_.fill(0);
}

void ShaderProgram::SendMaterial(DrawContext& context) {
    // Counts every send, even when the material turns out not to be a DefaultMaterial.
    ++materialUploads_;
    // Only default materials exist; another kind sends no values.
    const auto* material = dynamic_cast<const DefaultMaterial*>(context.currentMaterial.get());
    if (!material)
        return;
    const bool textured = Has(kTexSampler);
    // Opacity is the diffuse colour's fourth component, sent without a declaration check; the
    // wireframe program holds -1 there, and GL ignores location -1.
    glUniform1f(uniforms_[kOpacity], material->diffuse.w());
    if (Has(kDiffuse))
        glUniform3fv(uniforms_[kDiffuse], 1, material->diffuse.data());
    // The wireframe program's colour uniform takes the same diffuse colour.
    if (Has(kColorUniform))
        glUniform3fv(uniforms_[kColorUniform], 1, material->diffuse.data());
    if (Has(kEmission))
        glUniform3fv(uniforms_[kEmission], 1, material->emission.data());
    if (Has(kSpecular))
        glUniform3fv(uniforms_[kSpecular], 1, material->specular.data());
    if (Has(kShininess))
        glUniform1f(uniforms_[kShininess], material->shininess);
    if (textured) {
        const Texture* texture = context.currentTexture.get();
        glActiveTexture(GL_TEXTURE0);
        // Without a current texture, unit 0 is bound to 0 and the matrix becomes the identity.
        glBindTexture(GL_TEXTURE_2D, texture ? texture->glName : 0);
        glUniform1i(uniforms_[kTexSampler], 0);
        const Matrix3 matrix = texture ? texture->textureMatrix : Matrix3::Identity();
        glUniformMatrix3fv(uniforms_[kTextureMatrix], 1, GL_FALSE, matrix.data());
    } else if (Has(kLmSampler)) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    if (Has(kAlphaThreshold))
        glUniform1f(uniforms_[kAlphaThreshold], textured ? 0.5f : 0.1f);
}

void ShaderProgram::Attach(Attribute a, GLint size, GLsizei stride, size_t offset) {
    const GLint location = attributes_[a];
    // Attributes that are not declared, or that the linker dropped, are skipped and their arrays
    // stay disabled.
    if (!Has(a) || location < 0)
        return;
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    // offset is a byte offset into the buffer bound to GL_ARRAY_BUFFER, passed through the pointer
    // argument.
    glVertexAttribPointer(static_cast<GLuint>(location), size, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset));
}

void ShaderProgram::Render(DrawContext& context) {
    // The caller sets currentRenderable, currentNode and currentMaterial before this call.
    const Renderable& r = *context.currentRenderable;
    const Node& node = *context.currentNode;
    glUseProgram(program_);
    // A mirroring transform reverses the winding of its triangles, so the front face is flipped to
    // match before the draw.
    const bool mirrored = IsMirrored(node.transform);

    const Matrix4 modelView = context.view * node.transform;
    glUniformMatrix4fv(uniforms_[kModelViewMatrix], 1, GL_FALSE, modelView.data());
    glUniformMatrix4fv(uniforms_[kProjectionMatrix], 1, GL_FALSE, context.projection.data());
    if (Has(kNormalMatrix)) {
        // The inverse transpose of the upper 3x3 keeps normals perpendicular to their surfaces
        // under non-uniform scale.
        const Matrix3 normalMatrix = modelView.topLeftCorner<3, 3>().inverse().transpose();
        glUniformMatrix3fv(uniforms_[kNormalMatrix], 1, GL_FALSE, normalMatrix.data());
    }

    // A program's uniforms are its own: values sent to another program do not count.
    if (context.currentMaterial != context.lastMaterial || context.lastMaterialProgram != program_) {
        SendMaterial(context);
        context.lastMaterial = context.currentMaterial;
        context.lastMaterialProgram = program_;
    }

    if (Has(kLightPosition)) {
        // The light is moved into this node's eye space, the space the model-view matrix gives its
        // vertices.
        const Vector4 eyeLight = modelView * Vector3ToVector4(context.lightPosition);
        const Vector3 light = Vector4ToVector3(eyeLight);
        glUniform3fv(uniforms_[kLightPosition], 1, light.data());
        glUniform3fv(uniforms_[kLightColor], 1, context.lightColor.data());
        glUniform3fv(uniforms_[kAmbientLight], 1, context.ambientLight.data());
    }

    const bool lightMapped = Has(kLmSampler);
    if (lightMapped) {
        glActiveTexture(GL_TEXTURE1);
        // Unit 1 matches where UploadTexture created light maps; a node without one binds 0.
        glBindTexture(GL_TEXTURE_2D, context.currentLightMap ? context.currentLightMap->glName : 0);
        glUniform1i(uniforms_[kLmSampler], 1);
        glActiveTexture(GL_TEXTURE0);
        context.lastLightMap = context.currentLightMap;
    }

    glBindBuffer(GL_ARRAY_BUFFER, r.vertexBuffer);
    // Offsets 0, 12 and 24 are the byte positions of position, normal and u in the 32-byte Vertex.
    Attach(kPosition, 3, sizeof(Vertex), 0);
    Attach(kNormal, 3, sizeof(Vertex), 12);
    Attach(kTexCoord, 2, sizeof(Vertex), 24);
    if (lightMapped) {
        const auto index = static_cast<size_t>(context.currentRenderableIndex);
        // lightMapBuffers is indexed by the renderable's position in its object, the index
        // Object::Render stores in the context.
        if (index < node.lightMapBuffers.size()) {
            glBindBuffer(GL_ARRAY_BUFFER, node.lightMapBuffers[index]);
            // Colour sits at byte 0 and the light-map coordinate at byte 12 of the 20-byte
            // LightMapVertex.
            Attach(kColor, 3, sizeof(LightMapVertex), 0);
            Attach(kLmCoord, 2, sizeof(LightMapVertex), 12);
        } else {
            // No light-map vertices for this renderable: full light from the map's first texel.
            if (attributes_[kColor] >= 0)
                glVertexAttrib3f(static_cast<GLuint>(attributes_[kColor]), 1, 1, 1);
            if (attributes_[kLmCoord] >= 0)
                glVertexAttrib2f(static_cast<GLuint>(attributes_[kLmCoord]), 0, 0);
        }
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.indexBuffer);

    if (primitive_ == GL_TRIANGLES)
        glFrontFace(mirrored ? GL_CW : GL_CCW);
    // Indices are 16-bit, so one renderable addresses at most 65536 vertices.
    glDrawElements(primitive_, r.indexCount, GL_UNSIGNED_SHORT, nullptr);

    // Disables exactly the arrays Attach could have enabled; constant values set through
    // glVertexAttrib stay in GL state.
    for (int a = 0; a < kAttributeCount; ++a)
        if (Has(Attribute(a)) && attributes_[a] >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(attributes_[a]));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// Textured without lighting: position and texture coordinate only.
DefaultShader_Flat::DefaultShader_Flat()
    : ShaderProgram(
          L"flat",
          {kModelViewMatrix, kProjectionMatrix, kTextureMatrix, kOpacity, kTexSampler, kAlphaThreshold},
          {kPosition, kTexCoord}, GL_TRIANGLES) {}

// Untextured flat shading takes its colour from the diffuse uniform.
DefaultShader_Flat_NoTexture::DefaultShader_Flat_NoTexture()
    : ShaderProgram(L"flat_notex", {kModelViewMatrix, kProjectionMatrix, kDiffuse, kOpacity, kAlphaThreshold},
                    {kPosition}, GL_TRIANGLES) {}

// Lit and textured: normals feed the normal matrix, and the light uniforms are sent on every draw.
DefaultShader_Light::DefaultShader_Light()
    : ShaderProgram(L"light",
                    {kModelViewMatrix, kProjectionMatrix, kNormalMatrix, kTextureMatrix, kEmission, kSpecular,
                     kShininess, kOpacity, kTexSampler, kAlphaThreshold, kLightPosition, kLightColor,
                     kAmbientLight},
                    {kPosition, kNormal, kTexCoord}, GL_TRIANGLES) {}

DefaultShader_Light_NoTexture::DefaultShader_Light_NoTexture()
    : ShaderProgram(L"light_notex",
                    {kModelViewMatrix, kProjectionMatrix, kNormalMatrix, kDiffuse, kEmission, kSpecular,
                     kShininess, kOpacity, kAlphaThreshold, kLightPosition, kLightColor, kAmbientLight},
                    {kPosition, kNormal}, GL_TRIANGLES) {}

// Light-mapped programs read colour and light-map coordinate from the node's light-map buffer as
// well as the vertex buffer.
DefaultShader_LightMap::DefaultShader_LightMap()
    : ShaderProgram(L"lightmap",
                    {kModelViewMatrix, kProjectionMatrix, kTextureMatrix, kEmission, kOpacity, kTexSampler,
                     kLmSampler, kAlphaThreshold},
                    {kPosition, kTexCoord, kColor, kLmCoord}, GL_TRIANGLES) {}

DefaultShader_LightMap_NoTexture::DefaultShader_LightMap_NoTexture()
    : ShaderProgram(
          L"lightmap_notex",
          {kModelViewMatrix, kProjectionMatrix, kDiffuse, kEmission, kOpacity, kLmSampler, kAlphaThreshold},
          {kPosition, kColor, kLmCoord}, GL_TRIANGLES) {}

// Draws lines in the material's diffuse colour, sent through the Color uniform.
DefaultShader_Wireframe::DefaultShader_Wireframe()
    : ShaderProgram(L"wireframe", {kModelViewMatrix, kProjectionMatrix, kColorUniform}, {kPosition},
                    GL_LINES) {}

void DefaultMaterial::InitShaders(const std::wstring& directory) {
    // Installed here too, so that code drawing only through materials has the device for its
    // texture uploads.
    InstallOpenGLDevice();
    shaders[kFlat] = std::make_unique<DefaultShader_Flat>();
    shaders[kFlatNoTexture] = std::make_unique<DefaultShader_Flat_NoTexture>();
    shaders[kLight] = std::make_unique<DefaultShader_Light>();
    shaders[kLightNoTexture] = std::make_unique<DefaultShader_Light_NoTexture>();
    shaders[kLightMap] = std::make_unique<DefaultShader_LightMap>();
    shaders[kLightMapNoTexture] = std::make_unique<DefaultShader_LightMap_NoTexture>();
    shaders[kWireframe] = std::make_unique<DefaultShader_Wireframe>();
    // Each Init compiles and links in the current GL context; any failure ends the process.
    for (auto& shader : shaders)
        shader->Init(directory);
}

}  // namespace qvn
