// Headless drawing of a one-quad scene with each shader program, read back from the framebuffer.
#include "EglContext.h"

#include "qvn/DrawContext.h"
#include "qvn/GraphGeometry.h"
#include "qvn/Material.h"
#include "qvn/Overlay.h"
#include "qvn/Scene.h"
#include "qvn/gl/ShaderPrograms.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace qvn {
namespace {

using testing::EglContext;

// Reads the resource folder from LUMAROAM_RESOURCES, or uses the source tree's resources folder
// when the variable is unset. Each byte of the path is widened to one wchar_t.
std::wstring ResourceFolder() {
    const char* env = std::getenv("LUMAROAM_RESOURCES");
    const std::string folder = env ? env : LR_SOURCE_DIR "/resources";
    return std::wstring(folder.begin(), folder.end());
}

// Fills a texture of width × height texels in one RGBA8 colour with alpha 255, at 4 × width bytes
// a row. The default 2 × 2 texture holds 16 bytes.
TexturePtr SolidTexture(int32_t kind, uint8_t r, uint8_t g, uint8_t b, int32_t width = 2,
                        int32_t height = 2) {
    auto t = boost::make_shared<Texture>(kind, L"solid", L"");
    t->width = width;
    t->height = height;
    t->pitch = 4 * width;
    t->format = Texture::kRGBA8;
    const uint8_t texel[4] = {r, g, b, 255};
    std::vector<uint8_t> bytes;
    for (int i = 0; i < width * height; ++i)
        bytes.insert(bytes.end(), texel, texel + 4);
    t->SetData(static_cast<int32_t>(bytes.size()), bytes.data());
    return t;
}

// A quad filling the viewport (identity view and projection), facing +z.
ObjectPtr QuadObject(const MaterialPtr& material, int32_t kind = Renderable::kSurface) {
    // The corners run from -1 to 1, so under identity matrices the quad covers the whole viewport.
    // Texture coordinates map -1..1 onto 0..1, and the indices form two counter-clockwise
    // triangles seen from +z.
    std::vector<Vertex> v(4);
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i) {
        v[i].position[0] = corners[i][0];
        v[i].position[1] = corners[i][1];
        v[i].normal[2] = 1;
        v[i].u = (corners[i][0] + 1) / 2;
        v[i].v = (corners[i][1] + 1) / 2;
    }
    auto object = boost::make_shared<Object>(L"quad");
    object->AddRenderable(kind, v, {0, 1, 2, 0, 2, 3}, material);
    return object;
}

class Drawing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gl.ok()) << gl.error();
        DefaultMaterial::InitShaders(ResourceFolder());
        context.lightPosition = Vector3(0, 0, 10);
        context.lightColor = Vector3::Constant(0.5f);
        context.ambientLight = Vector3::Constant(0.25f);
        context.pass = 1;
    }
    void TearDown() override {
        scene.reset();
        DefaultMaterial::ReleaseShaders();
    }

    // A scene of one node holding the quad, with a grey light map when asked.
    void MakeScene(const MaterialPtr& material, bool withLightMap,
                   const Matrix4& transform = Matrix4::Identity()) {
        scene = boost::make_shared<Scene>();
        auto node = boost::make_shared<Node>(L"quad");
        node->SetObject(QuadObject(material), transform);
        if (withLightMap) {
            // Four light-map vertices, one for each quad corner, with white colour and coordinates
            // at the centre of the grey texture, so each pixel samples 128/255.
            LightMapVertex lmv;
            lmv.color[0] = lmv.color[1] = lmv.color[2] = 1;
            lmv.lmCoord[0] = lmv.lmCoord[1] = 0.5f;
            node->SetLightMap(SolidTexture(Texture::kLightMap, 128, 128, 128), {LightMapVertexList(4, lmv)});
        }
        scene->AddNode(node);
    }

    // Prepares, builds the render list, then renders, in that order, after clearing to black. It
    // fails on any GL error and returns the centre pixel of the 8 × 8 target.
    std::array<uint8_t, 4> Draw() {
        gl.Clear();
        scene->PrepareGL(context);
        scene->BuildRenderList(context);
        scene->Render(context);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return gl.Pixel(4, 4);
    }

    EglContext gl{8, 8};
    DrawContext context;
    ScenePtr scene;
};

// Allows 2 either way on red, green and blue; alpha is not checked.
void ExpectColor(const std::array<uint8_t, 4>& p, int r, int g, int b, const char* what) {
    EXPECT_NEAR(p[0], r, 2) << what;
    EXPECT_NEAR(p[1], g, 2) << what;
    EXPECT_NEAR(p[2], b, 2) << what;
}

TEST_F(Drawing, EachProgramGivesItsColour) {
    // Texture (200, 100, 50); diffuse (0.2, 0.4, 0.6); emission adds 0.1 green where a program
    // uses it; the light gives 0.25 + 0.5 = 0.75; the light map 128/255.
    const float lm = 128.0f / 255.0f;
    struct Case {
        const char* what;
        int mode;
        bool textured, lightMaps;
        float r, g, b;
    };
    // Worked numbers for "lit": red 200 × 0.75 = 150, and green 100 × 0.75 + 0.1 × 255 = 100.5,
    // which rounds to 101. For "flat, no texture", 0.2 × 255 = 51.
    const Case cases[] = {
        {"flat", DrawContext::kFlat, true, false, 200, 100, 50},
        {"flat, no texture", DrawContext::kFlat, false, false, 51, 102, 153},
        {"lit", DrawContext::kLit, true, false, 150, 75 + 25.5f, 37.5f},
        {"lit, no texture", DrawContext::kLit, false, false, 0.15f * 255, (0.3f + 0.1f) * 255, 0.45f * 255},
        {"light-mapped", DrawContext::kLightMapped, true, true, 200 * lm, 100 * lm + 25.5f, 50 * lm},
        {"light-mapped, no texture", DrawContext::kLightMapped, false, true, 0.2f * lm * 255,
         (0.4f * lm + 0.1f) * 255, 0.6f * lm * 255},
    };
    for (const Case& c : cases) {
        // The fourth argument is the emission, (0, 0.1, 0), which the expected greens add wherever
        // a program uses it.
        auto material = boost::make_shared<DefaultMaterial>(
            L"m", Vector3::Zero(), Vector4(0.2f, 0.4f, 0.6f, 1), Vector3(0, 0.1f, 0), Vector3::Zero(), 1.0f,
            c.textured ? SolidTexture(Texture::kColor, 200, 100, 50) : TexturePtr());
        MakeScene(material, c.lightMaps);
        context.shadingMode = c.mode;
        context.useLightMaps = c.lightMaps;
        // Adding 0.5 before truncating rounds to the nearest integer: 200 × 128/255 ≈ 100.4
        // becomes 100.
        ExpectColor(Draw(), static_cast<int>(c.r + 0.5f), static_cast<int>(c.g + 0.5f),
                    static_cast<int>(c.b + 0.5f), c.what);
    }
}

TEST_F(Drawing, WireframeDrawsTheIndicesAsLines) {
    auto material = boost::make_shared<DefaultMaterial>(L"m", Vector3::Zero(), Vector4(1, 0.5f, 0, 1),
                                                        Vector3::Zero(), Vector3::Zero(), 1.0f, TexturePtr());
    MakeScene(material, false);
    context.shadingMode = DrawContext::kWireframe;
    // The front face is set to clockwise before drawing, so the check at the end shows that
    // wireframe drawing leaves that setting as it found it.
    glFrontFace(GL_CW);
    Draw();
    // Index pairs (0, 1), (2, 0), (2, 3): the diagonal from corner to corner is drawn.
    int onDiagonal = 0;
    // Walks pixels (i, i) along the diagonal and looks for the material's colour. Green 0.5 reads
    // back as about 127 or 128, and at least 6 of the 8 pixels must match.
    for (int i = 0; i < 8; ++i) {
        const auto p = gl.Pixel(i, i);
        if (p[0] == 255 && p[1] >= 126 && p[1] <= 129 && p[2] == 0)
            ++onDiagonal;
    }
    EXPECT_GE(onDiagonal, 6);
    EXPECT_EQ(gl.Pixel(1, 5)[0], 0);  // inside the quad, off the lines
    GLint frontFace = 0;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    EXPECT_EQ(frontFace, GL_CW);  // left as it was
}

// A line renderable draws nothing in the opaque pass while wireframe display is off, and full
// green once it is on.
TEST_F(Drawing, LineRenderablesDrawOnlyAsWireframeInTheOpaquePass) {
    auto material = boost::make_shared<DefaultMaterial>(L"m", Vector3::Zero(), Vector4(0, 1, 0, 1),
                                                        Vector3::Zero(), Vector3::Zero(), 1.0f, TexturePtr());
    scene = boost::make_shared<Scene>();
    auto node = boost::make_shared<Node>(L"lines");
    node->SetObject(QuadObject(material, Renderable::kLines), Matrix4::Identity());
    scene->AddNode(node);
    context.showWireframe = false;
    Draw();
    EXPECT_EQ(gl.Pixel(4, 4)[1], 0);
    context.showWireframe = true;
    EXPECT_EQ(Draw()[1], 255);
}

TEST_F(Drawing, MirroredNodesTurnTheirFrontFaces) {
    auto material = boost::make_shared<DefaultMaterial>(L"m", Vector3::Zero(), Vector4(1, 1, 1, 1),
                                                        Vector3::Zero(), Vector3::Zero(), 1.0f, TexturePtr());
    Matrix4 mirror = Matrix4::Identity();
    // Scaling x by -1 reverses the quad's winding on screen. With back faces culled, the quad
    // stays visible only if drawing turns the front face for the mirrored node, and afterwards the
    // front face is expected to read clockwise.
    mirror(0, 0) = -1;
    MakeScene(material, false, mirror);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    ExpectColor(Draw(), 255, 255, 255, "mirrored quad, back faces culled");
    GLint frontFace = 0;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    EXPECT_EQ(frontFace, GL_CW);
    // Culling is switched off again so no later draw in this test is affected.
    glDisable(GL_CULL_FACE);
}

TEST_F(Drawing, MaterialValuesAreSentOncePerProgramAndMaterial) {
    auto material = boost::make_shared<DefaultMaterial>(L"m", Vector3::Zero(), Vector4(0.2f, 0.4f, 0.6f, 1),
                                                        Vector3::Zero(), Vector3::Zero(), 1.0f, TexturePtr());
    scene = boost::make_shared<Scene>();
    auto object = QuadObject(material);
    // The same renderable is pushed twice, so two draws share one material through one program.
    object->renderables.push_back(object->renderables[0]);  // two renderables, one material
    auto node = boost::make_shared<Node>(L"two");
    node->SetObject(object, Matrix4::Identity());
    scene->AddNode(node);
    auto* flat = static_cast<ShaderProgram*>(DefaultMaterial::shaders[DefaultMaterial::kFlatNoTexture].get());
    auto* lit = static_cast<ShaderProgram*>(DefaultMaterial::shaders[DefaultMaterial::kLightNoTexture].get());
    context.shadingMode = DrawContext::kFlat;
    ExpectColor(Draw(), 51, 102, 153, "flat");
    // The flat program uploads the material's values once for both renderables.
    EXPECT_EQ(flat->materialUploads(), 1);
    // The same material through another program right after: that program has its own uniforms.
    context.shadingMode = DrawContext::kLit;
    // Renders again without preparing or rebuilding the render list. Lit, the diffuse colour times
    // 0.75 gives 0.2 × 0.75 × 255 = 38.25 → 38, 76.5 → 77 and 114.75 → 115.
    scene->Render(context);
    EXPECT_EQ(lit->materialUploads(), 1);
    ExpectColor(gl.Pixel(4, 4), 38, 77, 115, "lit after flat");
}

TEST_F(Drawing, SoloNodeAndTransparentPass) {
    auto opaque = boost::make_shared<DefaultMaterial>(L"o", Vector3::Zero(), Vector4(1, 0, 0, 1),
                                                      Vector3::Zero(), Vector3::Zero(), 1.0f, TexturePtr());
    auto glass = boost::make_shared<DefaultMaterial>(L"g", Vector3::Zero(), Vector4(0, 0, 1, 0.5f),
                                                     Vector3::Zero(), Vector3::Zero(), 1.0f, TexturePtr());
    // The glass has alpha 0.5: pass 1 leaves its blue at 0, and pass 2 shows full blue.
    MakeScene(glass, false);
    context.shadingMode = DrawContext::kFlat;
    context.pass = 1;  // opaque only: the glass is skipped
    EXPECT_EQ(Draw()[2], 0);
    context.pass = 2;
    EXPECT_EQ(Draw()[2], 255);

    auto solo = boost::make_shared<Node>(L"solo");
    solo->SetObject(QuadObject(opaque), Matrix4::Identity());
    // With a solo node set and pass 0, the pixel is pure red with no blue, so only the solo node's
    // opaque quad shows and the glass does not.
    scene->soloNode = solo;
    context.pass = 0;
    const auto p = Draw();
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[2], 0);
}

TEST_F(Drawing, ProgramsDeclareExactlyTheirNames) {
    // The numbers of active uniforms and attributes expected for each shader entry, in the order
    // of the entries.
    const int expected[DefaultMaterial::kShaderCount][2] = {{6, 2}, {5, 1}, {13, 3}, {12, 2},
                                                            {8, 4}, {7, 3}, {3, 1}};
    for (int entry = 0; entry < DefaultMaterial::kShaderCount; ++entry) {
        const auto* program = static_cast<const ShaderProgram*>(DefaultMaterial::shaders[entry].get());
        ASSERT_NE(program->program(), 0u);
        GLint uniforms = 0, attributes = 0;
        glGetProgramiv(program->program(), GL_ACTIVE_UNIFORMS, &uniforms);
        glGetProgramiv(program->program(), GL_ACTIVE_ATTRIBUTES, &attributes);
        EXPECT_EQ(uniforms, expected[entry][0]) << entry;
        EXPECT_EQ(attributes, expected[entry][1]) << entry;
        int found = 0;
        // Counts every uniform and attribute slot the program resolved to a location. The total
        // must match GL's active counts, so each active name has a slot and no slot resolves to a
        // name the program lacks.
        for (int u = 0; u < ShaderProgram::kUniformCount; ++u)
            found += program->uniformLocation(ShaderProgram::Uniform(u)) >= 0;
        for (int a = 0; a < ShaderProgram::kAttributeCount; ++a)
            found += program->attributeLocation(ShaderProgram::Attribute(a)) >= 0;
        EXPECT_EQ(found, expected[entry][0] + expected[entry][1]) << entry;
    }
}

TEST(ShaderDeathTest, AProgramThatDoesNotBuildEndsTheProcess) {
    // The child process exits with 0 if InitShaders returned and 2 if it had no context; only exit
    // code 1, coming from inside InitShaders, passes.
    EXPECT_EXIT(
        {
            EglContext gl(4, 4);
            if (gl.ok())
                DefaultMaterial::InitShaders(L"/nonexistent-folder");
            std::exit(gl.ok() ? 0 : 2);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(OverlayDrawing, ImageOverlayFillsItsRectangle) {
    EglContext gl(64, 48);
    ASSERT_TRUE(gl.ok()) << gl.error();
    {
        // A 10 × 6 green texture with nearest filtering, so its edges stay sharp for the pixel
        // checks below.
        auto overlay = boost::make_shared<ImageOverlay>(L"logo", Overlay::kTopLeft, L"", false);
        overlay->texture = SolidTexture(Texture::kColor, 0, 255, 0, 10, 6);
        overlay->texture->minFilter = overlay->texture->magFilter = GL_NEAREST;
        Scene scene;
        scene.overlays.push_back(overlay);
        DrawContext context;
        context.viewportWidth = 64, context.viewportHeight = 48;
        gl.Clear();
        scene.PrepareGL(context);
        EXPECT_NE(overlay->texture->glName, 0u);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit per pixel over the 64 × 48 target.
        glOrtho(0, 64, 48, 0, -1, 1);  // y down from the top edge
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        overlay->Render(context);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Corners (30, 30) and (39, 35) counted from the top left; read-back rows count from the bottom.
        const auto top = [&](int x, int y) { return gl.Pixel(x, 47 - y)[1]; };
        // The checks inside the rectangle use its first and last pixels; the checks outside test
        // one pixel past each edge.
        EXPECT_EQ(top(30, 30), 255);
        EXPECT_EQ(top(38, 34), 255);
        EXPECT_EQ(top(29, 31), 0);
        EXPECT_EQ(top(40, 31), 0);
        EXPECT_EQ(top(31, 36), 0);
        EXPECT_EQ(top(31, 29), 0);
    }
}

}  // namespace
}  // namespace qvn
