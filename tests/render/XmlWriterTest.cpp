/*
 * Exports scenes built in memory by the helpers below into a fresh temporary folder. The XML is
 * parsed back with Boost.PropertyTree, and the binary blob is sliced by each array's ofs and size
 * attributes. The checks cover splitting meshes by front material with vertex renumbering,
 * material kinds, texture files, dropped invalid indices, lights, the ReplaceAll helper and
 * failure on unwritable paths. A final round trip goes through the embree command-line tools when
 * they are installed. Each test gets its own folder from SetUp, and TearDown removes it with
 * everything written into it.
 */
#include "render/EmbreeXMLWriter.h"

#include "base/BitmapFile.h"
#include "render/Scene.h"

#include <FreeImage.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <boost/property_tree/xml_parser.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
namespace pt = boost::property_tree;

namespace {

// A mesh with its render arrays filled directly, as Scene::Build leaves them.
std::shared_ptr<StaticMesh> MakeMesh(const std::vector<Vec3>& points, const std::vector<int>& indices,
                                     const std::vector<int>& frontMaterials) {
    auto mesh = std::make_shared<StaticMesh>();
    mesh->vertexCount = int(points.size());
    // triangleCount comes from the material list, so callers pass three indices per entry. Indices
    // are copied unchecked, which lets a test name vertices that do not exist.
    mesh->triangleCount = int(frontMaterials.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3& p = points[i];
        // position, normal, front uv, back uv (never written)
        const float record[10] = {p.x, p.y, p.z, 0.0f, 0.0f, 1.0f, float(i), 0.5f, -1.0f, -1.0f};
        // Ten floats per vertex. u is set to the vertex's own index i, so after renumbering a test
        // can tell which source vertex each output vertex came from.
        mesh->vertices.insert(mesh->vertices.end(), record, record + 10);
    }
    mesh->indices = indices;
    for (int m : frontMaterials)
        mesh->triangleMaterials.push_back(m | (7 << 16));  // back material must not matter
    return mesh;
}

Material PlainMaterial(float r, float g, float b) {
    Material m;
    m.diffuse[0] = r, m.diffuse[1] = g, m.diffuse[2] = b;
    // Specular 0.25 and exponent 12 are what the Obj parameters Ks and Ns are expected to echo in
    // MaterialKinds.
    m.specular[0] = m.specular[1] = m.specular[2] = 0.25f;
    m.specularFactor = 12.0f;
    m.opacity = 1.0f;
    return m;
}

// A 2 x 2 texture whose texels have distinct B, G, R, A bytes.
Material TexturedMaterial(bool transparent, float bump = 0.0f) {
    Material m = PlainMaterial(0.2f, 0.3f, 0.4f);
    m.hasTexture = true;
    m.bumpStrength = bump;
    m.texture.transparent = transparent;
    TextureLevel level = TextureLevel::Allocate(2, 2, 4);
    // The bytes run 5, 15, ..., 155, so all 16 differ and a check on one texel channel cannot pass
    // by reading another.
    for (int i = 0; i < 16; ++i)
        level.pixels[i] = uint8_t(10 * i + 5);
    m.texture.levels.push_back(level);
    return m;
}

class XMLWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lr_xml_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so pattern.data() must be writable;
        // afterwards it holds the created folder's name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    // Removing the whole folder also clears the texture files the exporter wrote next to the XML.
    void TearDown() override { fs::remove_all(folder); }

    // Exports into the test folder as scene.xml / scene.bin and reads the tree back.
    pt::ptree Export(Scene& scene, const std::string& name = "scene") {
        const fs::path xml = folder / (name + ".xml");
        std::string error;
        // The texture folder is the test folder itself, so texture files land beside scene.xml.
        // EXPECT rather than ASSERT: a failed export is reported with its error text, and this
        // helper still goes on to read the XML.
        EXPECT_TRUE(ExportEmbreeXML(&scene, xml.string(), (folder / (name + ".bin")).string(),
                                    folder.string(), &error))
            << error;
        pt::ptree tree;
        pt::read_xml(xml.string(), tree);
        // Only the scene element is returned, so tests look up TriangleMesh and light children
        // directly beneath it.
        return tree.get_child("scene");
    }

    std::vector<char> ReadFile(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    template <typename T>
    std::vector<T> BlobArray(const std::vector<char>& blob, const pt::ptree& element, size_t components) {
        // ofs is a byte offset into the blob, and size is a count of elements of components values
        // each. For example, three vertices with components 3 give 9 floats, 36 bytes.
        const size_t ofs = element.get<size_t>("<xmlattr>.ofs");
        const size_t size = element.get<size_t>("<xmlattr>.size");
        EXPECT_LE(ofs + size * components * sizeof(T), blob.size());
        std::vector<T> out(size * components);
        std::memcpy(out.data(), blob.data() + ofs, out.size() * sizeof(T));
        return out;
    }

    // Keeps document order and skips siblings with other names, so meshes[i] is the i-th
    // TriangleMesh written.
    std::vector<const pt::ptree*> Children(const pt::ptree& tree, const std::string& name) {
        std::vector<const pt::ptree*> out;
        for (const auto& [key, child] : tree)
            if (key == name)
                out.push_back(&child);
        return out;
    }

    std::map<std::string, std::string> Parameters(const pt::ptree& mesh) {
        std::map<std::string, std::string> out;
        // Keys join the element name, which is the parameter type, with its name attribute, e.g.
        // float3 Kd. Values are the element text exactly as written, quotes included.
        for (const auto& [type, p] : mesh.get_child("material.parameters"))
            out[type + " " + p.get<std::string>("<xmlattr>.name")] = p.data();
        return out;
    }

    fs::path folder;
};

TEST_F(XMLWriterTest, MeshesSplitByFrontMaterialWithRenumberedVertices) {
    Scene scene;
    scene.materials = {PlainMaterial(1, 0, 0), PlainMaterial(0, 1, 0)};
    // Triangles 0 and 2 use material 1, triangle 1 material 0; vertex 0 is used by nobody.
    scene.meshes.push_back(MakeMesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
                                    {5, 3, 4, 1, 2, 3, 3, 5, 2}, {1, 0, 1}));
    // This triangle uses material 0 too, yet it becomes a mesh of its own, mesh2, after both
    // meshes of the first source mesh.
    scene.meshes.push_back(MakeMesh({{9, 9, 9}, {8, 8, 8}, {7, 7, 7}}, {0, 1, 2}, {0}));

    // umask 022 makes new files come out 0644 whatever the caller's umask is. The old mask is
    // restored right after, so later tests are untouched.
    const mode_t mask = umask(022);
    const pt::ptree root = Export(scene);
    umask(mask);
    const std::vector<char> blob = ReadFile(folder / "scene.bin");
    const auto meshes = Children(root, "TriangleMesh");
    ASSERT_EQ(meshes.size(), 3u);
    // Readable by others as new files are (mkstemp would have made them owner-only).
    for (const char* file : {"scene.xml", "scene.bin"})
        EXPECT_EQ(fs::status(folder / file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read)
            << file;

    struct Expected {
        const char* name;
        std::vector<float> x;  // x of each renumbered vertex
        std::vector<int> triangles;
        const char* kd;
    };
    // Each source mesh gives one output mesh per front material, in ascending material order. Kept
    // vertices keep ascending old-index order, and vertex 0 is dropped. mesh1 keeps old vertices 2
    // to 5 as 0 to 3, so triangle 5 3 4 becomes 3 1 2 and triangle 3 5 2 becomes 1 3 0.
    const Expected expected[] = {
        {"mesh0", {1, 2, 3}, {0, 1, 2}, "1.000000 0.000000 0.000000"},
        {"mesh1", {2, 3, 4, 5}, {3, 1, 2, 1, 3, 0}, "0.000000 1.000000 0.000000"},
        {"mesh2", {9, 8, 7}, {0, 1, 2}, "1.000000 0.000000 0.000000"},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        const pt::ptree& mesh = *meshes[i];
        EXPECT_EQ(mesh.get<std::string>("<xmlattr>.name"), expected[i].name);
        EXPECT_EQ(mesh.get<int>("<xmlattr>.id"), int(i));
        EXPECT_EQ(Parameters(mesh)["float3 Kd"], expected[i].kd);

        const auto positions = BlobArray<float>(blob, mesh.get_child("positions"), 3);
        ASSERT_EQ(positions.size(), expected[i].x.size() * 3);
        for (size_t v = 0; v < expected[i].x.size(); ++v)
            EXPECT_EQ(positions[3 * v], expected[i].x[v]);
        EXPECT_EQ(BlobArray<int>(blob, mesh.get_child("triangles"), 3), expected[i].triangles);
        EXPECT_EQ(BlobArray<float>(blob, mesh.get_child("normals"), 3).size(), positions.size());
        // Front texture coordinates in the new order (u was the old vertex index here).
        const auto uv = BlobArray<float>(blob, mesh.get_child("texcoords"), 2);
        ASSERT_EQ(uv.size(), expected[i].x.size() * 2);
        // For mesh2, u runs 0 to 2 while x runs 9 to 7, so only the first two meshes can compare u
        // with x.
        if (i < 2) {
            for (size_t v = 0; v < expected[i].x.size(); ++v)
                EXPECT_EQ(uv[2 * v], expected[i].x[v]);
        }
    }
    // The arrays follow each other in the blob.
    EXPECT_EQ(meshes[0]->get<size_t>("positions.<xmlattr>.ofs"), 0u);
    // mesh0 has three vertices and one triangle. Positions take 3*3*4 = 36 bytes, normals another
    // 36 from offset 36, texcoords 3*2*4 = 24 from 72 and triangles 12 from 96, so mesh1 starts at
    // 108 with no padding.
    EXPECT_EQ(meshes[0]->get<size_t>("normals.<xmlattr>.ofs"), 36u);
    EXPECT_EQ(meshes[0]->get<size_t>("texcoords.<xmlattr>.ofs"), 72u);
    EXPECT_EQ(meshes[0]->get<size_t>("triangles.<xmlattr>.ofs"), 96u);
    EXPECT_EQ(meshes[1]->get<size_t>("positions.<xmlattr>.ofs"), 108u);
}

TEST_F(XMLWriterTest, MaterialKinds) {
    Scene scene;
    Material glass = PlainMaterial(0.5f, 0.5f, 1.0f);
    glass.opacity = 0.3f;
    glass.reflection = 0.9f;  // the opacity rule wins
    glass.refractionIndex = 1.5f;
    Material mirror = PlainMaterial(1.0f, 0.5f, 0.25f);
    mirror.reflection = 0.9f;
    scene.materials = {glass, mirror, PlainMaterial(0.1f, 0.2f, 0.3f)};
    // There is one triangle per material over the same three vertices, so each material kind lands
    // in its own mesh, in material order.
    scene.meshes.push_back(
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 2, 0, 1, 2}, {0, 1, 2}));

    const pt::ptree root = Export(scene);
    const auto meshes = Children(root, "TriangleMesh");
    ASSERT_EQ(meshes.size(), 3u);
    EXPECT_EQ(meshes[0]->get<std::string>("material.code"), "\"Dielectric\"");
    // Opacity below 1 picks Dielectric: the refraction index goes to etaInside, and the diffuse
    // colour becomes the transmission.
    EXPECT_EQ(Parameters(*meshes[0]),
              (std::map<std::string, std::string>{{"float etaInside", "1.5"},
                                                  {"float etaOutside", "1"},
                                                  {"float3 transmission", "0.500000 0.500000 1.000000"}}));
    EXPECT_EQ(meshes[1]->get<std::string>("material.code"), "\"Mirror\"");
    // Reflection scales the diffuse colour: 1, 0.5 and 0.25 times 0.9 give 0.9, 0.45 and 0.225.
    EXPECT_EQ(Parameters(*meshes[1]),
              (std::map<std::string, std::string>{{"float3 reflectance", "0.900000 0.450000 0.225000"}}));
    EXPECT_EQ(meshes[2]->get<std::string>("material.code"), "\"Obj\"");
    // With neither rule the Obj parameters carry opacity as d, diffuse as Kd, specular as Ks and
    // the specular factor as Ns. Single floats print without trailing zeros; float3 values print
    // with six decimals.
    EXPECT_EQ(Parameters(*meshes[2]),
              (std::map<std::string, std::string>{{"float d", "1"},
                                                  {"float3 Kd", "0.100000 0.200000 0.300000"},
                                                  {"float3 Ks", "0.250000 0.250000 0.250000"},
                                                  {"float Ns", "12"}}));
}

TEST_F(XMLWriterTest, TexturesWrittenOncePerExportAndReferencedByName) {
    Scene scene;
    // Transparent with bump 0.5 yields three texture parameters. Both meshes use material 0 and
    // share its files, named by that index.
    scene.materials = {TexturedMaterial(true, 0.5f)};
    scene.meshes.push_back(MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}));
    scene.meshes.push_back(MakeMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, {0}));

    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        const pt::ptree root = Export(scene, name);
        const auto meshes = Children(root, "TriangleMesh");
        ASSERT_EQ(meshes.size(), 2u);
        // No state survives an export: names start again at mesh0.
        EXPECT_EQ(meshes[0]->get<std::string>("<xmlattr>.name"), "mesh0");
        for (const pt::ptree* mesh : meshes) {
            auto parameters = Parameters(*mesh);
            // With a texture, Kd is written as white rather than the material's 0.2 0.3 0.4.
            EXPECT_EQ(parameters["float3 Kd"], "1.000000 1.000000 1.000000");
            EXPECT_EQ(parameters["texture map_Kd"], "\"0_color.ppm\"");
            EXPECT_EQ(parameters["texture map_d"], "\"0_alpha.ppm\"");
            // The bump map reuses the colour file; no separate bump image is named.
            EXPECT_EQ(parameters["texture map_Bump"], "\"0_color.ppm\"");
        }
        fs::remove(folder / "0_color.ppm");  // the next export must write it again
        fs::remove(folder / "0_alpha.ppm");
        // Exporting again under the same name writes both files anew, so the record of written
        // textures lasts only within one export.
        Export(scene, name);
        ASSERT_TRUE(fs::exists(folder / "0_color.ppm"));
        ASSERT_TRUE(fs::exists(folder / "0_alpha.ppm"));
    }

    // Colour plane: the texel's B, G, R bytes; alpha plane: its A byte three times. Top row first.
    for (const auto& [file, alpha] : {std::pair{"0_color.ppm", false}, std::pair{"0_alpha.ppm", true}}) {
        FIBITMAP* image = LoadBitmapFile((folder / file).c_str());
        ASSERT_NE(image, nullptr) << file;
        EXPECT_EQ(FreeImage_GetWidth(image), 2u);
        EXPECT_EQ(FreeImage_GetHeight(image), 2u);
        RGBQUAD colour;
        ASSERT_TRUE(FreeImage_GetPixelColor(image, 1, 1, &colour));  // FreeImage row 1 is the top row
        const uint8_t* texel = scene.materials[0].texture.levels[0].pixels + 4;  // row 0, column 1
        EXPECT_EQ(colour.rgbBlue, alpha ? texel[3] : texel[0]) << file;
        EXPECT_EQ(colour.rgbGreen, alpha ? texel[3] : texel[1]) << file;
        EXPECT_EQ(colour.rgbRed, alpha ? texel[3] : texel[2]) << file;
        FreeImage_Unload(image);
    }
}

TEST_F(XMLWriterTest, TextureThatCannotBeSavedIsNotReferenced) {
    Scene scene;
    scene.materials = {TexturedMaterial(false, 0.5f)};
    scene.meshes.push_back(MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}));
    // WriteEmbreeMeshes is called directly with a texture folder two levels below a folder that
    // does not exist. Only the texture save fails; the XML goes into root and the arrays into the
    // string stream.
    EmbreeExportState state;
    state.textureFolder = (folder / "missing" / "deeper").string();
    pt::ptree root;
    std::ostringstream blob;
    WriteEmbreeMeshes(&scene, root, blob, state);
    const auto parameters = Parameters(root.get_child("TriangleMesh"));
    EXPECT_EQ(parameters.count("texture map_Kd"), 0u);
    EXPECT_EQ(parameters.count("texture map_Bump"), 0u);
    // The failed texture leaves Kd at the material's own diffuse colour instead of the white used
    // with a texture.
    EXPECT_EQ(parameters.at("float3 Kd"), "0.200000 0.300000 0.400000");
    // textureFiles maps each texture file name to whether it was written. at() also proves the
    // name was recorded despite the failure.
    EXPECT_FALSE(state.textureFiles.at("0_color.ppm"));
}

TEST_F(XMLWriterTest, InvalidMaterialAndVertexIndicesAreLeftOut) {
    Scene scene;
    scene.materials = {PlainMaterial(1, 1, 1)};
    // Triangle 0 names material 3 (absent), triangle 1 vertex 9 (absent), triangle 2 is fine.
    scene.meshes.push_back(
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 9, 2, 2, 1, 0}, {3, 0, 0}));
    const pt::ptree root = Export(scene);
    const auto meshes = Children(root, "TriangleMesh");
    ASSERT_EQ(meshes.size(), 1u);
    // Triangle 0 is dropped for its absent material 3 and triangle 1 for vertex 9, so one mesh
    // with one triangle remains. Its vertices 0 to 2 keep their indices, so the triangle reads 2 1
    // 0 unchanged.
    EXPECT_EQ(meshes[0]->get<int>("triangles.<xmlattr>.size"), 1);
    const auto triangles =
        BlobArray<int>(ReadFile(folder / "scene.bin"), meshes[0]->get_child("triangles"), 3);
    EXPECT_EQ(triangles, (std::vector<int>{2, 1, 0}));

    EmbreeExportState state;
    pt::ptree element;
    // Index 1 is one past the only material and -1 is below zero; neither adds anything to the
    // element.
    WriteEmbreeMaterial(&scene, element, 1, state);
    WriteEmbreeMaterial(&scene, element, -1, state);
    EXPECT_TRUE(element.empty());
}

TEST_F(XMLWriterTest, Lights) {
    std::vector<Light> lights(4);
    lights[0].type = LightTypeDirectional;
    // Length 2: the AffineSpace below shows the direction normalised to -1.
    lights[0].direction[2] = -2.0f;
    lights[0].colour[0] = 1.0f, lights[0].colour[1] = 0.5f, lights[0].colour[2] = 0.25f;
    lights[1].type = LightTypeOmni;
    lights[1].position[0] = 1.0f, lights[1].position[1] = 2.0f, lights[1].position[2] = 3.0f;
    lights[1].colour[0] = lights[1].colour[1] = lights[1].colour[2] = 0.002f;
    lights[2].type = LightTypeSpot;
    lights[2].position[2] = 5.0f;
    lights[2].direction[0] = 3.0f, lights[2].direction[1] = 4.0f;
    lights[2].innerAngle = 3.14159265f / 6.0f;
    lights[2].outerAngle = 3.14159265f / 4.0f;
    lights[3].type = 7;  // unknown: skipped
    pt::ptree root;
    WriteEmbreeLights(lights, root);

    // Three children, one per known light; type 7 adds nothing.
    ASSERT_EQ(root.size(), 3u);
    // Twelve numbers form three rows of four. The direction fills the third column and the
    // position the fourth, as the point and spot entries below show.
    EXPECT_EQ(root.get<std::string>("DirectionalLight.AffineSpace"),
              "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 "
              "-1.000000 0.000000");
    // Directional irradiance E is the colour times 3: 1, 0.5 and 0.25 give 3, 1.5 and 0.75.
    EXPECT_EQ(root.get<std::string>("DirectionalLight.E"), "3.000000 1.500000 0.750000");
    EXPECT_EQ(root.get<std::string>("PointLight.AffineSpace"),
              "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 2.000000 0.000000 0.000000 "
              "0.000000 3.000000");
    EXPECT_EQ(root.get<std::string>("PointLight.I"), "2.000000 2.000000 2.000000");
    // Direction 3 4 0 is normalised to 0.6 0.8 0 in the third column, and position z 5 sits in the
    // fourth.
    EXPECT_EQ(root.get<std::string>("SpotLight.AffineSpace"),
              "0.000000 0.000000 0.600000 0.000000 0.000000 0.000000 0.800000 0.000000 0.000000 0.000000 "
              "0.000000 5.000000");
    // Cone angles are written in degrees: pi/6 gives 30 and pi/4 gives 45.
    EXPECT_NEAR(root.get<float>("SpotLight.angleMin"), 30.0f, 1e-4f);
    EXPECT_NEAR(root.get<float>("SpotLight.angleMax"), 45.0f, 1e-4f);
}

TEST_F(XMLWriterTest, ReplaceAllContinuesAfterEachReplacement) {
    const struct {
        const char *text, *from, *to, *result;
    } cases[] = {
        {"a\\b\\c", "\\", "/", "a/b/c"}, {"aaa", "a", "aa", "aaaaaa"},  // no endless loop on replacements that contain the pattern
        {"abab", "ab", "", ""},          {"xyz", "", "q", "xyz"},      {"xyz", "w", "q", "xyz"},
    };
    // Searching resumes after each inserted text, so in aaa each a becomes aa once, and the new
    // a's are not matched again. An empty pattern, or one absent from the text, leaves the text as
    // it is, and abab with ab removed leaves nothing.
    for (const auto& c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.result) << c.text;
}

TEST_F(XMLWriterTest, UnwritableDestinationFailsAndLeavesNoFile) {
    Scene scene;
    scene.materials = {PlainMaterial(1, 1, 1)};
    scene.meshes.push_back(MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0}));
    const fs::path missing = folder / "missing";
    std::string error;
    // The target folder does not exist, so the export fails and an error text is given.
    EXPECT_FALSE(ExportEmbreeXML(&scene, (missing / "s.xml").string(), (missing / "s.bin").string(),
                                 missing.string(), &error));
    EXPECT_FALSE(error.empty());
    // The bin file can be written, the XML file cannot: neither appears.
    fs::create_directory(folder / "ro");
    fs::create_directory(folder / "ro" / "s.xml");  // a folder where the XML file should go
    // No error string is passed here. The blob file could be written, but it must be gone once the
    // XML fails.
    EXPECT_FALSE(ExportEmbreeXML(&scene, (folder / "ro" / "s.xml").string(),
                                 (folder / "ro" / "s.bin").string(), (folder / "ro").string()));
    EXPECT_FALSE(fs::exists(folder / "ro" / "s.bin"));
    // Only the s.xml folder remains in ro, so no partial or temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "ro"), fs::directory_iterator()), 1);
}

// embree's own converter reads the export (every mesh arrives with its arrays) and its viewer renders it.
TEST_F(XMLWriterTest, EmbreeToolsReadAndRenderTheExport) {
    // When the converter is absent, the test is skipped rather than failed.
    const char* convert = "/usr/bin/embree-convert";
    if (!fs::exists(convert))
        GTEST_SKIP() << "embree-tools is not installed";
    Scene scene;
    // Material 1 is textured and transparent, and material 2 has opacity 0.2. The export therefore
    // holds an Obj with texture files and a Dielectric beside a plain Obj.
    scene.materials = {PlainMaterial(0.8f, 0.8f, 0.8f), TexturedMaterial(true),
                       PlainMaterial(0.2f, 0.2f, 0.2f)};
    scene.materials[2].opacity = 0.2f;
    // The quad's two triangles use materials 0 and 1 and split into two meshes. The second source
    // mesh adds a third, which is the count checked after conversion.
    scene.meshes.push_back(
        MakeMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3}, {0, 1}));
    scene.meshes.push_back(MakeMesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {0, 1, 2}, {2}));
    scene.lights.resize(2);
    scene.lights[0].type = LightTypeDirectional;
    scene.lights[0].direction[2] = -1.0f;
    scene.lights[1].type = LightTypeSpot;
    scene.lights[1].direction[2] = -1.0f;
    scene.lights[1].innerAngle = 0.3f;
    scene.lights[1].outerAngle = 0.5f;
    Export(scene);

    const fs::path out = folder / "converted.xml";
    // Paths are single-quoted for the shell, and all converter output goes to log.txt, so a
    // failure prints it.
    const std::string command = std::string(convert) + " -i '" + (folder / "scene.xml").string() + "' -o '" +
                                out.string() + "' > '" + (folder / "log.txt").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::vector<char> log = ReadFile(folder / "log.txt");
    ASSERT_EQ(status, 0) << std::string(log.begin(), log.end());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    const std::string converted = text.str();
    // Counts the opening tags; searching from at + 1 moves past each match.
    size_t meshes = 0;
    for (size_t at = converted.find("<TriangleMesh"); at != std::string::npos;
         at = converted.find("<TriangleMesh", at + 1))
        ++meshes;
    EXPECT_EQ(meshes, 3u) << converted;
    EXPECT_NE(converted.find("DirectionalLight"), std::string::npos);
    EXPECT_NE(converted.find("SpotLight"), std::string::npos);

    // embree's viewer renders it: a small frame from a camera above the quads shows them.
    const char* viewer = "/usr/bin/viewer";
    // The viewer is optional: without it, the test ends after the converter checks.
    if (!fs::exists(viewer))
        return;
    const fs::path frame = folder / "frame.ppm";
    // Renders a 32 by 24 frame from a camera 5 units above the quads' centre, looking straight
    // down with y up.
    const std::string render = std::string(viewer) + " -i '" + (folder / "scene.xml").string() +
                               "' -size 32 24 -vp 0.5 0.5 5 -vi 0.5 0.5 0 -vu 0 1 0 -o '" + frame.string() +
                               "' > '" + (folder / "log.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(render.c_str()), 0);
    FIBITMAP* image = LoadBitmapFile(frame.c_str());
    ASSERT_NE(image, nullptr);
    RGBQUAD centre, corner;
    FreeImage_GetPixelColor(image, 16, 12, &centre);
    FreeImage_GetPixelColor(image, 0, 0, &corner);
    // The centre pixel sees the quads and the corner sees background, so their channel sums must
    // differ.
    EXPECT_NE(centre.rgbRed + centre.rgbGreen + centre.rgbBlue,
              corner.rgbRed + corner.rgbGreen + corner.rgbBlue);
    FreeImage_Unload(image);
}

}  // namespace
