// Records, call checks and the scene archive: no bus needed.

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "ServiceTestHost.h"
#include "service/DBusMethodTable.h"
#include "service/LRSceneArchive.h"
#include "service/SceneInputCheck.h"
#include "service/ServiceNames.h"
#include "service/WireRecords.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(WireRecords, PackedSizesAndRoundTrips) {
    wire::MaterialInfo m = TestMaterial();
    m.glossiness = -7;
    m.bumpStrength = 0.25f;
    QString error;
    EXPECT_EQ(wire::Pack(m).size(), 68);
    auto back = wire::UnpackMaterialInfo(wire::Pack(m), &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(&*back, &m, sizeof m), 0);

    wire::LightFactors lf{0.5f, 2.0f, 3.0f, 4.0f, 1};
    const QByteArray packed = wire::Pack(lf);
    ASSERT_EQ(packed.size(), 17);
    EXPECT_EQ(packed[16], 1);
    auto lfBack = wire::UnpackLightFactors(packed, &error);
    ASSERT_TRUE(lfBack);
    EXPECT_EQ(lfBack->lem, 4.0f);
    EXPECT_TRUE(lfBack->useSkyColorForAmbient);

    // Little-endian field order: the year is the fourth 4-byte field of the background record.
    wire::BackgroundSettings bg;
    bg.year = 2026;
    const QByteArray bgBytes = wire::Pack(bg);
    ASSERT_EQ(bgBytes.size(), 40);
    EXPECT_EQ(uint8_t(bgBytes[12]), 2026 & 0xFF);
    EXPECT_EQ(uint8_t(bgBytes[13]), 2026 >> 8);
}

TEST(WireRecords, RefusesWrongSizesAndBadNumbers) {
    QString error;
    EXPECT_FALSE(wire::UnpackMaterialInfo(QByteArray(67, 0), &error));
    EXPECT_TRUE(error.contains("MaterialInfo"));
    EXPECT_FALSE(wire::UnpackLightFactors(QByteArray(20, 0), &error));
    EXPECT_FALSE(wire::UnpackVec3(QByteArray(11, 0), "color", &error));
    wire::MaterialInfo m = TestMaterial();
    m.opacity = kNaN;
    EXPECT_FALSE(wire::UnpackMaterialInfo(wire::Pack(m), &error));

    struct Case {
        const char* what;
        Vec3 direction, up;
        float fov;
        bool usable;
    } cases[] = {
        {"good", {1, 0, 0}, {0, 0, 1}, 0.8f, true},
        {"zero direction", {0, 0, 0}, {0, 0, 1}, 0.8f, false},
        {"zero up", {1, 0, 0}, {0, 0, 0}, 0.8f, false},
        {"nan direction", {kNaN, 0, 0}, {0, 0, 1}, 0.8f, false},
        {"infinite up", {1, 0, 0}, {0, kInf, 1}, 0.8f, false},
        {"zero fov", {1, 0, 0}, {0, 0, 1}, 0.0f, false},
        {"nan fov", {1, 0, 0}, {0, 0, 1}, kNaN, false},
    };
    for (const Case& c : cases) {
        wire::Camera cam;
        cam.direction = c.direction;
        cam.up = c.up;
        cam.fov = c.fov;
        EXPECT_EQ(bool(wire::UnpackCamera(wire::Pack(cam), &error)), c.usable) << c.what;
    }
}

TEST(SceneInputCheck, FacesCallTable) {
    const QByteArray vertices = PackVertices(TriangleVertices());
    auto badVertex = TriangleVertices();
    badVertex[2].normal[0] = kNaN;
    struct Case {
        const char* what;
        QByteArray faces;
        uint32_t faceCount;
        QByteArray vertices;
        uint32_t vertexCount;
        int materials;
        bool ok;
    } cases[] = {
        {"sound", PackFaces({{{0, 1, 2}, 0}}), 1, vertices, 3, 1, true},
        {"front and back material", PackFaces({{{0, 1, 2}, 1 | (1 << 16)}}), 1, vertices, 3, 2, true},
        {"no faces", {}, 0, {}, 0, 0, true},
        {"faces short", PackFaces({{{0, 1, 2}, 0}}).left(15), 1, vertices, 3, 1, false},
        {"faces long", PackFaces({{{0, 1, 2}, 0}, {{0, 1, 2}, 0}}), 1, vertices, 3, 1, false},
        {"vertices short", PackFaces({{{0, 1, 2}, 0}}), 1, vertices.left(80), 3, 1, false},
        {"index past vertices", PackFaces({{{0, 1, 3}, 0}}), 1, vertices, 3, 1, false},
        {"negative index", PackFaces({{{0, -1, 2}, 0}}), 1, vertices, 3, 1, false},
        {"non-finite vertex", PackFaces({{{0, 1, 2}, 0}}), 1, PackVertices(badVertex), 3, 1, false},
        {"front material unknown", PackFaces({{{0, 1, 2}, 1}}), 1, vertices, 3, 1, false},
        {"back material unknown", PackFaces({{{0, 1, 2}, 1 << 16}}), 1, vertices, 3, 1, false},
        {"count over int", {}, 0x80000000u, {}, 0, 1, false},
    };
    for (const Case& c : cases) {
        const QString error = CheckFacesCall(c.faces, c.faceCount, c.vertices, c.vertexCount, c.materials);
        EXPECT_EQ(error.isEmpty(), c.ok) << c.what << ": " << error.toStdString();
    }
}

TEST(SceneInputCheck, LEMCallAndModelName) {
    std::vector<float> tri(9, 1.0f);
    const QByteArray bytes(reinterpret_cast<const char*>(tri.data()), 36);
    EXPECT_TRUE(CheckLEMCall(bytes, 1).isEmpty());
    EXPECT_FALSE(CheckLEMCall(bytes.left(35), 1).isEmpty());
    EXPECT_FALSE(CheckLEMCall(bytes, 2).isEmpty());
    tri[4] = kInf;
    EXPECT_FALSE(CheckLEMCall(QByteArray(reinterpret_cast<const char*>(tri.data()), 36), 1).isEmpty());

    const std::pair<const char*, const char*> names[] = {
        {"House", "House"},
        {"My House v2.skp", "My House v2.skp"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"/abs/path", "_abs_path"},
        {"...hidden", "hidden"},
        {"a/b", "a_b"},
    };
    for (auto [in, out] : names)
        EXPECT_EQ(SanitizeModelName(QString::fromUtf8(in)).toStdString(), out) << in;
}

TEST(Introspection, FilesListTheProtocols) {
    DBusMethodTable server(ServerIntrospectionXml());
    DBusMethodTable client(ClientIntrospectionXml());
    // The protocol's 18, the two sealed-array forms and the texture report.
    EXPECT_EQ(server.methods().size(), 21u);
    EXPECT_EQ(client.methods().size(), 28u);
    int perInterface[5] = {};
    for (const auto& m : server.methods()) {
        perInterface[0] += m.interface == "org.lumaroam.LRBaseServerProtocol";
        perInterface[1] += m.interface == "org.lumaroam.LRServerProtocol_V1";
        perInterface[2] += m.interface == "org.lumaroam.LRServerProtocol_V2";
        perInterface[3] += m.interface == "org.lumaroam.LRServerSealedArrays";
        perInterface[4] += m.interface == "org.lumaroam.LRServerReports";
        EXPECT_FALSE(m.member.contains("close", Qt::CaseInsensitive));
    }
    EXPECT_EQ(perInterface[0], 1);
    EXPECT_EQ(perInterface[1], 15);
    EXPECT_EQ(perInterface[2], 2);
    EXPECT_EQ(perInterface[3], 2);
    EXPECT_EQ(perInterface[4], 1);
    const DBusMethodInfo* faces = server.find({}, "modelAppendFacesFaceCountVerticesVertexCount");
    ASSERT_TRUE(faces);
    EXPECT_EQ(faces->inSignature, "sayuayu");
    EXPECT_EQ(server.find({}, "modelAppendSealedFacesFaceCountVerticesVertexCount")->inSignature, "shuhu");
    EXPECT_EQ(client.find({}, "requestCamera")->outSignature, "bay");
    EXPECT_EQ(server.find({}, "modelTextureReport")->outSignature, "sa(sais)");
    EXPECT_EQ(LRServiceNameForUser(1000), "org.lumaroam.server.u1000");
}

LRScene SampleScene() {
    LRScene s;
    s.name = QStringLiteral("Terrace, evening \u00e9");
    s.eye = {1.5f, -2.25f, 70.0f};
    s.direction = {0, 1, 0};
    s.up = {0, 0, 1};
    s.fovY = 0.9f;
    s.useTime = true;
    s.year = 2026;
    s.month = 6;
    s.day = 21;
    s.hour = 19;
    s.min = 45;
    s.sec = -1;
    s.latitude = 48.1f;
    s.longitude = 11.6f;
    s.sunAzimuth = -123.5f;
    return s;
}

TEST(SceneArchive, RoundTripKeepsEveryField) {
    LRScene unnamed;
    unnamed.fovY = 1.0f;
    const std::vector<LRScene> scenes = {SampleScene(), unnamed};
    QString error;
    auto back = DecodeSceneArchive(EncodeSceneArchive(scenes), &error);
    ASSERT_TRUE(back) << error.toStdString();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], scenes[0]);
    EXPECT_EQ((*back)[1], scenes[1]);
    EXPECT_FALSE((*back)[1].name);
    EXPECT_TRUE(SampleScene().description().startsWith("<LRScene: 0x"));
    EXPECT_TRUE(SampleScene().description().endsWith("name = Terrace, evening \u00e9"));
}

// Builds an archive by editing the plug-in's own output as a property list.
QByteArray Edited(const std::function<void(plist_t root)>& edit) {
    const QByteArray good = EncodeSceneArchive({SampleScene()});
    plist_t root = nullptr;
    plist_from_bin(good.constData(), uint32_t(good.size()), &root);
    edit(root);
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    QByteArray result(xml, length);
    plist_to_xml_free(xml);
    plist_free(root);
    return result;
}

// A scene whose extra key holds a NUL byte: libplist makes such a key only by reading one.
QByteArray WithNulInKey() {
    const QByteArray good = EncodeSceneArchive({SampleScene()});
    plist_t root = nullptr;
    plist_from_bin(good.constData(), uint32_t(good.size()), &root);
    plist_dict_set_item(plist_array_get_item(plist_dict_get_item(root, "$objects"), 4), "fovY~x",
                        plist_new_real(1));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    QByteArray result(bin, int(length));
    plist_to_bin_free(bin);
    plist_free(root);
    return result.replace(QByteArray("fovY~x"), QByteArray("fovY\0x", 6));
}

plist_t SceneDict(plist_t root) {
    return plist_array_get_item(plist_dict_get_item(root, "$objects"), 4);
}

TEST(SceneArchive, MissingKeysReadAsZeroAndIntegersAsNumbers) {
    QString error;
    auto scenes = DecodeSceneArchive(
        Edited([](plist_t root) {
            plist_t scene = SceneDict(root);
            for (const char* key : {"year", "month", "day", "hour", "min", "sec"})
                plist_dict_remove_item(scene, key);
            plist_dict_set_item(scene, "fovY", plist_new_uint(1));          // an integer for a float
            plist_dict_set_item(scene, "latitude", plist_new_real(-33.5));  // reals stay reals
        }),
        &error);
    ASSERT_TRUE(scenes) << error.toStdString();
    ASSERT_EQ(scenes->size(), 1u);
    EXPECT_EQ((*scenes)[0].year, 0);
    EXPECT_EQ((*scenes)[0].sec, 0);
    EXPECT_EQ((*scenes)[0].fovY, 1.0f);
    EXPECT_EQ((*scenes)[0].latitude, -33.5f);
}

TEST(SceneArchive, HostileInputDecodesToNothing) {
    struct Case {
        const char* what;
        QByteArray data;
        const char* reason;
    } cases[] = {
        {"empty", {}, "empty"},
        {"not a plist", "hello, world", "not a property list"},
        {"xml but not an archive", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
         "not a dictionary"},
        {"truncated binary", EncodeSceneArchive({SampleScene()}).left(60), "not a property list"},
        {"uid past the table", Edited([](plist_t root) {
             plist_dict_set_item(plist_dict_get_item(root, "$top"), "root", plist_new_uid(999));
         }),
         "outside the object table"},
        {"item uid past the table", Edited([](plist_t root) {
             plist_t array = plist_array_get_item(plist_dict_get_item(root, "$objects"), 1);
             plist_array_append_item(plist_dict_get_item(array, "NS.objects"), plist_new_uid(1u << 30));
         }),
         "outside the object table"},
        {"root is a scene, not an array", Edited([](plist_t root) {
             plist_dict_set_item(plist_dict_get_item(root, "$top"), "root", plist_new_uid(4));
         }),
         "root is of class LRScene"},
        {"foreign class", Edited([](plist_t root) {
             plist_t cls = plist_array_get_item(plist_dict_get_item(root, "$objects"), 2);
             plist_dict_set_item(cls, "$classname", plist_new_string("NSURL"));
         }),
         "not an LRScene"},
        {"unknown key",
         Edited([](plist_t root) { plist_dict_set_item(SceneDict(root), "exec", plist_new_string("x")); }),
         "unexpected key"},
        {"key holding a NUL byte", WithNulInKey(), "unexpected key"},
        {"string for a number",
         Edited([](plist_t root) { plist_dict_set_item(SceneDict(root), "eye.x", plist_new_string("1")); }),
         "is not a number"},
        {"nan",
         Edited([](plist_t root) { plist_dict_set_item(SceneDict(root), "fovY", plist_new_real(NAN)); }),
         "is not finite"},
        {"year past int32", Edited([](plist_t root) {
             plist_dict_set_item(SceneDict(root), "year", plist_new_uint(1ull << 40));
         }),
         "overflows an int32"},
        {"name not a string",
         Edited([](plist_t root) { plist_dict_set_item(SceneDict(root), "name", plist_new_uid(3)); }),
         "without class"},
        {"reference not a uid",
         Edited([](plist_t root) { plist_dict_set_item(SceneDict(root), "name", plist_new_uint(5)); }),
         "not a UID"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(DecodeSceneArchive(c.data, &error)) << c.what;
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.what << ": " << error.toStdString();
    }
}

}  // namespace
