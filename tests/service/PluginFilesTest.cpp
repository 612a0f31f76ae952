// The reference plug-in and the files it reads: a side store that is not a regular file, the up
// axis of model files, textures that cannot be read, and opacity maps folded into textures. Each case runs the plug-in against the service on a private bus.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <FreeImage.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "HostileFiles.h"
#include "ModelFiles.h"
#include "PluginRunFixture.h"
#include "base/VectorTypes.h"

namespace {

class PluginFiles : public PluginRun {
protected:
    // Starts the plug-in and waits until it has sent its first camera; null when it ended first
    // or did not get that far within the deadline.
    TestController* run(const QStringList& arguments, QProcess** process = nullptr) {
        QProcess* p = start(arguments);
        if (process)
            *process = p;
        TestController* c = waitForModel(p);
        if (!c)
            ADD_FAILURE() << p->readAllStandardError().toStdString();
        return c;
    }

    int quit(TestController* c, QProcess* p) {
        c->document->quit();
        return finish(p);
    }
};

void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Height of the uploaded model over its larger horizontal extent.
float Slenderness(const RecordingSceneInput& in) {
    float lo[3], hi[3];
    std::fill(lo, lo + 3, std::numeric_limits<float>::max());
    std::fill(hi, hi + 3, -std::numeric_limits<float>::max());
    for (const wire::ModelVertex& v : in.vertices)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], v.position[k]);
            hi[k] = std::max(hi[k], v.position[k]);
        }
    return (hi[2] - lo[2]) / std::max(hi[0] - lo[0], hi[1] - lo[1]);
}

}  // namespace

TEST_F(PluginFiles, AFifoSideStoreDoesNotHoldUpTheStart) {
    const QString fifo = home.filePath("model.lumaroam.json");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QProcess* p = nullptr;
    TestController* c = run({"--generate-triangles", "200", "--store", fifo}, &p);
    ASSERT_TRUE(c);
    c->document->setGamma(2.2f);  // a save, which leaves the FIFO alone
    EXPECT_EQ(quit(c, p), 0);
    struct stat info;
    ASSERT_EQ(stat(QFile::encodeName(fifo).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(PluginFiles, ModelsStandOnTheirUpAxis) {
    // A post one unit wide and three high along z (or y), in formats that do and do not say which
    // axis is up. A model that stands upright is three times as high as it is wide.
    const QString zUpObj = home.filePath("post-z.obj"), yUpObj = home.filePath("post-y.obj");
    WriteText(zUpObj, "v 0 0 0\nv 1 0 0\nv 0 1 3\nf 1 2 3\n");
    WriteText(yUpObj, "v 0 0 0\nv 1 0 0\nv 0 3 1\nf 1 2 3\n");
    const QString dae = home.filePath("post-z.dae");
    WriteText(dae, R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries><geometry id="post"><mesh>
    <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 3</float_array>
      <technique_common><accessor source="#pa" count="3" stride="3">
        <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
      </accessor></technique_common></source>
    <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
    <triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
  </mesh></geometry></library_geometries>
  <library_visual_scenes><visual_scene id="s"><node id="n"><instance_geometry url="#post"/></node>
  </visual_scene></library_visual_scenes>
  <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    // An FBX that says z is up: the z-up post as Assimp writes it (saying y), with its header mended.
    const QString fbx = home.filePath("post-z.fbx");
    {
        Assimp::Importer importer;
        const aiScene* scene = importer.ReadFile(zUpObj.toStdString(), 0);
        ASSERT_TRUE(scene);
        Assimp::Exporter exporter;
        ASSERT_EQ(exporter.Export(scene, "fbxa", fbx.toStdString()), aiReturn_SUCCESS);
        QFile file(fbx);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        const QByteArray yUp = "P: \"UpAxis\", \"int\", \"Integer\", \"\", 1";
        ASSERT_TRUE(text.contains(yUp));
        text.replace(yUp, "P: \"UpAxis\", \"int\", \"Integer\", \"\", 2");
        WriteText(fbx, text);
    }

    struct Case {
        QString file;
        QStringList options;
        bool upright;
    };
    const Case cases[] = {
        {yUpObj, {}, true},                  // a format that says nothing is y up by default
        {zUpObj, {}, false},                 // ... so a z-up file lies on its side
        {zUpObj, {"--up-axis", "z"}, true},  // unless it is said
        {yUpObj, {"--up-axis", "y"}, true},
        {dae, {}, true},                  // the format names its axis
        {dae, {"--up-axis", "z"}, true},  // and that wins over the option
        {fbx, {}, true},
        {fbx, {"--up-axis", "y"}, true},
    };
    for (const Case& c : cases) {
        const std::string label = (QFileInfo(c.file).fileName() + " " + c.options.join(' ')).toStdString();
        QProcess* p = nullptr;
        TestController* controller = run(QStringList{c.file} + c.options, &p);
        ASSERT_TRUE(controller) << label;
        const float slenderness = Slenderness(*controller->input);
        if (c.upright)
            EXPECT_NEAR(slenderness, 3.0f, 1e-3f) << label;
        else
            EXPECT_NEAR(slenderness, 1.0f / 3.0f, 1e-3f) << label;
        EXPECT_EQ(quit(controller, p), 0) << label;
        server->closeDocument(controller->document.get());
    }
}

TEST_F(PluginFiles, AWrongOptionValueIsRefusedWithTheUsageLine) {
    const QString obj = home.filePath("post.obj");
    WriteText(obj, "v 0 0 0\nv 1 0 0\nv 0 1 3\nf 1 2 3\n");
    const QStringList wrong[] = {{"--up-axis", "w"},
                                 {"--scale", "q"},
                                 {"--scale", "-2"},
                                 {"--camera-steps", "1.5"},
                                 {"--chunk-bytes", "many"}};
    for (const QStringList& option : wrong) {
        QProcess p;
        p.setProcessEnvironment(PluginEnvironment(home));
        p.start(QStringLiteral(LR_PLUGIN_PATH), QStringList{obj, "--quit-after-upload"} + option);
        ASSERT_TRUE(p.waitForFinished(20000)) << option.join(' ').toStdString();
        EXPECT_EQ(p.exitCode(), 64) << option.join(' ').toStdString();
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_TRUE(err.contains(option[1]) && err.contains("usage: lumaroam-plugin")) << err.toStdString();
    }
    EXPECT_TRUE(controllers.empty());
}

TEST_F(PluginFiles, AnObjGivesSharedCornersAndLeavesMissingNormalsToTheViewer) {
    // A unit cube whose faces share its eight corners, as OBJ files write them: Assimp gives every
    // face corner a vertex of its own, and the plug-in joins those that are the same again. Without
    // normals in the file the normals stay zero, for the renderer to fill from the shared corners;
    // with one normal per side, corners of different sides stay apart.
    const QByteArray corners = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
    // Quads counter-clockwise seen from outside, with the index of their side's normal.
    const int quads[6][5] = {{1, 4, 3, 2, 1}, {5, 6, 7, 8, 2}, {1, 2, 6, 5, 3},
                             {2, 3, 7, 6, 4}, {3, 4, 8, 7, 5}, {4, 1, 5, 8, 6}};
    const QByteArray normals = "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n";
    struct Case {
        const char* name;
        bool withNormals;
        size_t vertices;
    };
    for (const Case& c : {Case{"cube.obj", false, 8}, Case{"flat-cube.obj", true, 24}}) {
        QByteArray text = corners + (c.withNormals ? normals : QByteArray());
        for (const auto& q : quads) {
            text += "f";
            for (int k = 0; k < 4; ++k)
                text +=
                    " " + QByteArray::number(q[k]) + (c.withNormals ? "//" + QByteArray::number(q[4]) : "");
            text += "\n";
        }
        const QString path = home.filePath(c.name);
        WriteText(path, text);
        QProcess* p = nullptr;
        TestController* controller = run({path, "--up-axis", "z", "--scale", "1"}, &p);
        ASSERT_TRUE(controller) << c.name;
        const RecordingSceneInput& in = *controller->input;
        ASSERT_EQ(in.faces.size(), 12u) << c.name;
        EXPECT_EQ(in.vertices.size(), c.vertices) << c.name;
        // The same twelve triangles: each half a unit side, facing away from the cube's centre.
        float area = 0;
        for (const wire::ModelFace& f : in.faces) {
            Vec3 p3[3];
            for (int k = 0; k < 3; ++k) {
                ASSERT_GE(f.indices[k], 0);
                ASSERT_LT(size_t(f.indices[k]), in.vertices.size());
                const float* v = in.vertices[size_t(f.indices[k])].position;
                p3[k] = {v[0], v[1], v[2]};
            }
            const Vec3 n = Cross(p3[1] - p3[0], p3[2] - p3[0]);
            const Vec3 out = (p3[0] + p3[1] + p3[2]) * (1.0f / 3.0f) - Vec3{0.5f, 0.5f, 0.5f};
            EXPECT_NEAR(Length(n), 1.0f, 1e-5f) << c.name;
            EXPECT_GT(Dot(n, out), 0.0f) << c.name;
            area += 0.5f * Length(n);
        }
        EXPECT_NEAR(area, 6.0f, 1e-4f) << c.name;
        for (const wire::ModelVertex& v : in.vertices) {
            const float length =
                std::sqrt(v.normal[0] * v.normal[0] + v.normal[1] * v.normal[1] + v.normal[2] * v.normal[2]);
            EXPECT_NEAR(length, c.withNormals ? 1.0f : 0.0f, 1e-5f) << c.name;
        }
        EXPECT_EQ(quit(controller, p), 0) << c.name;
        server->closeDocument(controller->document.get());
    }
}

TEST_F(PluginFiles, EmittingMaterialsArriveAsLightEmittingMeshes) {
    // The box room's lamp (0.5 x 0.5 metres, "Ke 17 12 4") becomes one light-emitting mesh of its
    // two triangles in inches, at its height, shining down whichever way its face is written
    // (normals that disagree with the corners' turn win), and in its own colour.
    const float side = 0.5f * 39.37f;
    struct Case {
        const char* name;
        QByteArray lampFace;
    };
    const Case cases[] = {{"corners and normals down", "f 9//2 10//2 11//2 12//2"},
                          {"corners up, normals down", "f 9//2 12//2 11//2 10//2"},
                          {"corners down, no normals", "f 9 10 11 12"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir folder(home.filePath(c.name));
        ASSERT_TRUE(folder.mkpath("."));
        const QString obj = WriteBoxRoom(folder, c.lampFace);
        QProcess* p = nullptr;
        TestController* controller = run({obj}, &p);
        ASSERT_TRUE(controller);
        const RecordingSceneInput& in = *controller->input;
        ASSERT_EQ(in.lemLights.size(), 1u);
        EXPECT_EQ(in.lemLights[0].colour, (Vec3{17, 12, 4}));
        const std::vector<float>& v = in.lemLights[0].vertices;
        ASSERT_EQ(v.size(), 18u);
        float area = 0;
        for (size_t t = 0; t < 18; t += 9) {
            const Vec3 a{v[t], v[t + 1], v[t + 2]}, b{v[t + 3], v[t + 4], v[t + 5]},
                d{v[t + 6], v[t + 7], v[t + 8]};
            for (const Vec3& q : {a, b, d})
                EXPECT_NEAR(q.z, kBoxRoomLampHeight, 1e-3f);
            const Vec3 n = Cross(b - a, d - a);
            EXPECT_LT(n.z, 0.0f) << "the lamp shines up";
            area += 0.5f * Length(n);
        }
        EXPECT_NEAR(area, side * side, 0.01f);
        // The lamp stays a surface too: the room's twelve triangles and its two.
        EXPECT_EQ(in.faces.size(), 14u);
        EXPECT_EQ(quit(controller, p), 0);
        server->closeDocument(controller->document.get());
    }

    // glTF's emission colour, on a one-triangle model.
    const float positions[9] = {0, 0, 0, 100, 0, 0, 0, 100, 0};
    const QByteArray buffer =
        QByteArray(reinterpret_cast<const char*>(positions), sizeof positions).toBase64();
    const QString gltf = home.filePath("glow.gltf");
    WriteText(gltf, R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}],
  "nodes": [{"mesh": 0}],
  "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0}]}],
  "materials": [{"emissiveFactor": [1, 0.5, 0.25]}],
  "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,)" +
                        buffer + R"("}],
  "bufferViews": [{"buffer": 0, "byteLength": 36}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3",
                 "min": [0, 0, 0], "max": [100, 100, 0]}]}
)");
    QProcess* p = nullptr;
    TestController* controller = run({gltf}, &p);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->input->lemLights.size(), 1u);
    EXPECT_EQ(controller->input->lemLights[0].colour, (Vec3{1, 0.5f, 0.25f}));
    EXPECT_EQ(controller->input->lemLights[0].vertices.size(), 9u);
    EXPECT_EQ(quit(controller, p), 0);
}

namespace {

// A w x h picture written through FreeImage: 24-bit colour from colour(x, y) as 0xRRGGBB, or 8-bit
// grey levels from it (bits 8). Rows count from the top.
void WriteImage(const QString& path, int w, int h, int bits, const std::function<uint32_t(int, int)>& colour,
                FREE_IMAGE_FORMAT format = FIF_PNG) {
    FIBITMAP* image = FreeImage_Allocate(w, h, bits);
    ASSERT_TRUE(image);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(image, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);
            if (bits == 8) {
                row[x] = BYTE(c);
            } else {
                row[3 * x + FI_RGBA_RED] = BYTE(c >> 16), row[3 * x + FI_RGBA_GREEN] = BYTE(c >> 8);
                row[3 * x + FI_RGBA_BLUE] = BYTE(c);
            }
        }
    }
    const bool saved = FreeImage_Save(format, image, QFile::encodeName(path).constData(), 0);
    FreeImage_Unload(image);
    ASSERT_TRUE(saved) << path.toStdString();
}

// The pixel of a PNG at (x, y) from the top as 0xAARRGGBB; 0 when it cannot be read.
uint32_t PixelOf(const QString& path, int x, int y) {
    FIBITMAP* image = FreeImage_Load(FIF_PNG, QFile::encodeName(path).constData(), 0);
    if (!image)
        return 0;
    uint32_t argb = 0;
    if (FreeImage_GetBPP(image) == 32) {
        const BYTE* px = FreeImage_GetScanLine(image, int(FreeImage_GetHeight(image)) - 1 - y) + 4 * x;
        argb = uint32_t(px[FI_RGBA_ALPHA]) << 24 | uint32_t(px[FI_RGBA_RED]) << 16 |
               uint32_t(px[FI_RGBA_GREEN]) << 8 | px[FI_RGBA_BLUE];
    }
    FreeImage_Unload(image);
    return argb;
}

// One triangle a material, each material's red a tenth more than the one before (from 0.1), and the
// MTL's other lines for it.
void WriteCards(const QString& folder, const std::vector<QByteArray>& materials) {
    QByteArray mtl, obj = "mtllib cards.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";
    for (size_t i = 0; i < materials.size(); ++i) {
        mtl += "newmtl m" + QByteArray::number(i + 1) + "\nKd 0." + QByteArray::number(i + 1) + " 0 0\n" +
               materials[i] + "\n";
        obj += "usemtl m" + QByteArray::number(i + 1) + "\nf 1/1 2/2 3/3\n";
    }
    ASSERT_TRUE(WriteFile(QDir(folder).filePath("cards.mtl"), mtl));
    ASSERT_TRUE(WriteFile(QDir(folder).filePath("cards.obj"), obj));
}

}  // namespace

class PluginTextures : public PluginFiles {
protected:
    // Pushes the cards; each material's texture by its number (1 = m1), and the plug-in's lines.
    std::map<int, QString> push(const QStringList& options = {}) {
        QProcess* p = nullptr;
        TestController* controller = run(QStringList{home.filePath("cards.obj")} + options, &p);
        if (!controller)
            return {};
        std::map<int, QString> textures;
        const RecordingSceneInput& in = *controller->input;
        for (size_t i = 0; i < in.materials.size(); ++i)
            if (in.materials[i].diffuse.y == 0)  // not the importer's grey default
                textures[int(std::lround(in.materials[i].diffuse.x * 10))] =
                    QString::fromStdString(in.texturePaths[i]);
        EXPECT_EQ(quit(controller, p), 0);
        server->closeDocument(controller->document.get());
        lines = QString::fromUtf8(p->readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        return textures;
    }

    QString cacheFolder() const { return home.filePath("cache/lumaroam-plugin/opacity"); }

    QStringList cached() const {
        return QDir(cacheFolder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    int64_t cachedBytes() const {
        int64_t bytes = 0;
        for (const QString& name : cached())
            bytes += QFileInfo(QDir(cacheFolder()).filePath(name)).size();
        return bytes;
    }

    QStringList lines;
};

TEST_F(PluginTextures, ATextureThatCannotBeReadIsSaidOnceAndLeftOff) {
    // Materials name a missing file (two of them), a file that is no image, a JPEG and a PNG cut
    // short, a progressive JPEG whose repeated scans put its decode past the work limit, and a real
    // picture: each bad file gives one line naming it, the first material that uses it and why (all
    // found without decoding a pixel), those materials come untextured, and the upload goes on.
    ASSERT_TRUE(WriteFile(home.filePath("garbage.png"), QByteArray(300, 'x')));
    const QString photo = QStringLiteral(LR_SOURCE_DIR "/resources/CubeMaps/asphalt_morning/FR.jpg");
    ASSERT_TRUE(QFileInfo(photo).isFile());
    auto noise = [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729) * 2654435761u; };
    for (const char* name : {"cut.jpg", "cut.png"}) {
        WriteImage(home.filePath(name), 64, 64, 24, noise,
                   QString(name).endsWith("jpg") ? FIF_JPEG : FIF_PNG);
        QFile cut(home.filePath(name));
        ASSERT_TRUE(cut.resize(cut.size() / 2));
    }
    {
        // 2048 x 2048 pixels read 400 times over: past the work of 16 reads of 8192 x 8192.
        FIBITMAP* flat = FreeImage_Allocate(2048, 2048, 24);
        ASSERT_TRUE(flat);
        const std::string scans = home.filePath("scans.jpg").toStdString();
        hostile::WriteBytes(scans, hostile::JpegWithRepeatedScan(flat, scans, 400));
        FreeImage_Unload(flat);
    }
    struct Case {
        QString file;
        const char* why;  // nullptr: said for an earlier material; "": a picture that serves
    };
    const Case cases[] = {{"missing.png", "no such file"},
                          {"garbage.png", "not an image"},
                          {"missing.png", nullptr},
                          {"cut.jpg", "ends early"},
                          {"cut.png", "ends early"},
                          {"scans.jpg", "past the decode work limit"},
                          {photo, ""}};
    std::vector<QByteArray> materials;
    for (const Case& c : cases)
        materials.push_back("map_Kd " + c.file.toUtf8());
    WriteCards(home.path(), materials);

    std::map<int, QString> textures = push();
    ASSERT_EQ(textures.size(), std::size(cases)) << lines.join('\n').toStdString();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file.toStdString());
        const QStringList said = lines.filter(QFileInfo(c.file).fileName());
        if (!c.why) {
            EXPECT_EQ(textures[int(i) + 1], "");
            continue;
        }
        if (!*c.why) {
            EXPECT_EQ(textures[int(i) + 1], QFileInfo(c.file).absoluteFilePath());
            EXPECT_TRUE(said.isEmpty()) << said.join('\n').toStdString();
            continue;
        }
        EXPECT_EQ(textures[int(i) + 1], "");
        ASSERT_EQ(said.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(QStringLiteral("\"m%1\"").arg(i + 1)) && said[0].contains(c.why))
            << said[0].toStdString();
    }
}

TEST_F(PluginTextures, MaterialsSharingATextureAndAMaskShareOneFoldAcrossRuns) {
    // Six materials name one texture and one mask, one the texture and another mask, one the first
    // mask over its plain colour: three folds, made once, reused by the next run and made again once
    // a source changes; a cache total that holds about four of them then drops those no longer used.
    WriteImage(home.filePath("wood.png"), 32, 32, 24, [](int, int) { return 0x336699u; });
    auto halves = [&](uint32_t left, uint32_t right) {
        WriteImage(home.filePath("mask-a.png"), 16, 16, 8, [=](int x, int) { return x < 8 ? left : right; });
    };
    halves(0, 255);
    WriteImage(home.filePath("mask-b.png"), 16, 16, 8, [](int, int) { return 128u; });
    std::vector<QByteArray> materials(6, "map_Kd wood.png\nmap_d mask-a.png");
    materials.push_back("map_Kd wood.png\nmap_d mask-b.png");
    materials.push_back("map_d mask-a.png");
    WriteCards(home.path(), materials);

    std::map<int, QString> first = push();
    ASSERT_EQ(first.size(), 8u) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter("not folded").isEmpty()) << lines.join('\n').toStdString();
    for (int m = 2; m <= 6; ++m)
        EXPECT_EQ(first[m], first[1]) << "m" << m;
    EXPECT_NE(first[7], first[1]);
    EXPECT_NE(first[8], first[1]);
    EXPECT_EQ(cached().size(), 3) << cached().join(' ').toStdString();
    for (int m : {1, 7, 8})
        EXPECT_EQ(QFileInfo(first[m]).absolutePath(), cacheFolder()) << "m" << m;
    // Colours of the texture or of the material, alpha of the mask (scaled to the texture's 32 pixels).
    EXPECT_EQ(PixelOf(first[1], 4, 16), 0x00336699u);
    EXPECT_EQ(PixelOf(first[1], 28, 16), 0xFF336699u);
    EXPECT_EQ(PixelOf(first[7], 28, 16), 0x80336699u);
    EXPECT_EQ(PixelOf(first[8], 12, 8), 0xFFCC0000u);

    EXPECT_EQ(push(), first) << "the next run reuses every fold";
    EXPECT_EQ(cached().size(), 3);

    const int64_t total = cachedBytes() + QFileInfo(first[1]).size() / 2;
    halves(255, 0);
    std::map<int, QString> changed = push({"--opacity-cache-bytes", QString::number(total)});
    ASSERT_EQ(changed.size(), 8u) << lines.join('\n').toStdString();
    EXPECT_NE(changed[1], first[1]);
    EXPECT_NE(changed[8], first[8]);
    EXPECT_EQ(changed[7], first[7]);
    EXPECT_EQ(PixelOf(changed[1], 4, 16), 0xFF336699u);
    QStringList used;
    for (int m : {1, 7, 8})
        used << QFileInfo(changed[m]).fileName();
    used.sort();
    EXPECT_EQ(cached(), used);
    EXPECT_LE(cachedBytes(), total);
}

TEST_F(PluginTextures, AFoldPastThePluginsMemoryBoundOrOfADamagedMapIsNotMade) {
    // Two materials each: a texture whose fold would pass the plug-in's own bound (8192 x 8192
    // pixels: twice 256 MiB and the map), and a JPEG mask whose data ends early. Each pair is
    // said once, naming its first material and both files; the materials keep their texture
    // without the mask, and nothing is folded.
    FIBITMAP* huge = FreeImage_Allocate(8192, 8192, 1);
    ASSERT_TRUE(huge);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, huge, QFile::encodeName(home.filePath("huge.png")).constData(), 0));
    FreeImage_Unload(huge);
    WriteImage(home.filePath("wood.png"), 32, 32, 24, [](int, int) { return 0x336699u; });
    WriteImage(home.filePath("mask.png"), 16, 16, 8, [](int x, int) { return x < 8 ? 0u : 255u; });
    WriteImage(
        home.filePath("cut.jpg"), 256, 256, 24,
        [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729) * 2654435761u; }, FIF_JPEG);
    QFile cut(home.filePath("cut.jpg"));
    ASSERT_TRUE(cut.resize(cut.size() / 2));
    WriteCards(home.path(), {"map_Kd huge.png\nmap_d mask.png", "map_Kd huge.png\nmap_d mask.png",
                             "map_Kd wood.png\nmap_d cut.jpg", "map_Kd wood.png\nmap_d cut.jpg"});

    std::map<int, QString> textures = push();
    ASSERT_EQ(textures.size(), 4u) << lines.join('\n').toStdString();
    struct Case {
        int material;
        const char* texture;
        const char* mask;
        const char* why;
    };
    for (const Case& c : {Case{1, "huge.png", "mask.png", "fold cap of 512 MiB"},
                          Case{3, "wood.png", "cut.jpg", "ends early"}}) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(textures[c.material], home.filePath(c.texture));
        EXPECT_EQ(textures[c.material + 1], home.filePath(c.texture));
        const QStringList said = lines.filter(c.mask);
        ASSERT_EQ(said.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(said[0].contains(QStringLiteral("\"m%1\"").arg(c.material)) && said[0].contains(c.why))
            << said[0].toStdString();
    }
    EXPECT_TRUE(lines.filter("huge.png")[0].contains("mask.png"));
    EXPECT_TRUE(cached().isEmpty()) << cached().join(' ').toStdString();
}
