// Reading treats a file as untrusted: every malformed input answers false and keeps no objects.
#include "PayloadBuilder.h"

#include "qvn/Scene.h"
#include "qvn/Serializer.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace qvn {
namespace {

using testing::Gzip;
using testing::Payload;

// Reads a whole file from memory under a decompressed-size cap. When the read fails, it also
// checks that no camera can be fetched afterwards, since several cases below hold a camera that
// would otherwise stay behind.
bool ReadFile(const std::string& file, size_t maxBytes = Serializer::kDefaultMaxBytes) {
    std::istringstream in(file);
    Serializer reader(in, maxBytes);
    const bool ok = reader.Read();
    if (!ok) {
        EXPECT_EQ(reader.GetObject(kClassCamera, 0), nullptr);
    }
    return ok;
}

// One class with one object and its body.
Payload OneObject(int32_t classId, const std::function<void(Payload&)>& body) {
    Payload p;
    // Class count 1, one table entry (class id, one object, 0), then the body section header for
    // the same class; the caller's body follows.
    p.i32(1).i32(classId).i32(1).i32(0).i32(classId).i32(1);
    body(p);
    return p;
}

// A scene (with an empty body apart from its current camera) and one camera.
Payload SceneWithCamera(int32_t cameraClass, int32_t cameraIndex) {
    Payload p;
    // Table of two classes, scene (1) and camera (2), with one object each.
    p.i32(2).i32(1).i32(1).i32(0).i32(2).i32(1).i32(0);
    // Scene body: no nodes, the current camera reference under test, then no cameras, lights or
    // presets.
    p.i32(1).i32(1).i32(0).ref(cameraClass, cameraIndex).i32(0).i32(0).i32(0);
    // Colour, null solo node, speed, user value, no overlays and an empty name.
    p.floats({1, 1, 1}).ref(0, 0).i32(0).i32(0).i32(0).str("");
    // The single camera body that a reference to camera 0 can resolve to.
    p.i32(2).i32(1).camera();
    return p;
}

// One object with one renderable of kind 0 and a null material. The indices written don't depend
// on indexCount, so asking for 300 indices while passing three leaves the body short of data.
Payload ObjectWith(int32_t vertexCount, int32_t indexCount, std::initializer_list<uint16_t> indices) {
    return OneObject(kClassObject, [&](Payload& p) {
        p.str("o").i32(1).i32(0).ref(0, 0).i32(vertexCount).i32(indexCount);
        // Eight floats per vertex (position, normal, u, v, as in the golden test); a negative
        // count writes nothing, so only the stored count is wrong.
        for (int i = 0; i < vertexCount * 8; ++i)
            p.f32(0);
        for (uint16_t index : indices)
            p.u16(index);
    });
}

// Texture body: name, kind 0, size, pitch, format, a zero byte and an identity 3x3, four 32-bit
// settings, then the byte length and that many zero bytes. For format 1 at 2x2 with pitch 8, 16
// bytes cover both rows, 12 do not, and 0 (no pixels) is accepted.
Payload TextureWith(int32_t format, int32_t width, int32_t height, int32_t pitch, int32_t bytes) {
    return OneObject(kClassTexture, [&](Payload& p) {
        p.str("").i32(0).i32(width).i32(height).i32(pitch).i32(format).u8(0).identity3();
        p.i32(0x2601).i32(0x2601).i32(0x2901).i32(0x2901).i32(bytes);
        for (int i = 0; i < bytes; ++i)
            p.u8(0);
    });
}

// A preset holding two key frames, each a double time, a position, four quaternion floats and one
// float. The cases require the times to be ascending and not NaN.
Payload KeyFrames(double first, double second) {
    return OneObject(kClassCameraAnimationPreset, [&](Payload& p) {
        p.i32(1).str("a").u8(1).i32(2);
        for (double t : {first, second})
            p.f64(t).floats({0, 0, 0}).floats({1, 0, 0, 0}).f32(1);
    });
}

struct Case {
    const char* what;
    Payload payload;
    bool valid;
};

// Each case is a hand-built payload with the expected outcome of Read.
TEST(SerializerHostile, MalformedPayloadsAreRefused) {
    const Case cases[] = {
        {"camera", OneObject(kClassCamera, [](Payload& p) { p.camera("c"); }), true},
        {"empty file", Payload().i32(0), true},
        {"no class count", Payload(), false},
        {"unknown class id", OneObject(17, [](Payload& p) { p.camera(); }), false},
        {"class id 0", OneObject(0, [](Payload& p) { p.camera(); }), false},
        {"more classes than exist", Payload().i32(1000), false},
        {"negative class count", Payload().i32(-1), false},
        {"repeated class id",
         [] {
             Payload p;
             // The class table lists class 2 twice, each with one camera body following.
             p.i32(2).i32(2).i32(1).i32(0).i32(2).i32(1).i32(0).i32(2).i32(1).camera().i32(2).i32(1).camera();
             return p;
         }(),
         false},
        {"more objects than bytes", Payload().i32(1).i32(2).i32(100000000).i32(0).i32(2).i32(100000000),
         false},
        {"negative object count", Payload().i32(1).i32(2).i32(-1).i32(0).i32(2).i32(-1), false},
        {"body class differs from table",
         [] {
             Payload p;
             // The table promises class 2, but the body section announces class 3.
             p.i32(1).i32(2).i32(1).i32(0).i32(3).i32(1).camera();
             return p;
         }(),
         false},
        {"trailing bytes", OneObject(kClassCamera, [](Payload& p) { p.camera().u8(0); }), false},
        {"truncated body",
         OneObject(kClassCamera,
                   [](Payload& p) {
                       // A camera body cut off after its name and position.
                       p.str("c").floats({1, 2, 3});
                   }),
         false},
        {"string longer than the data",
         OneObject(kClassCamera, [](Payload& p) { p.i32(1000).bytes += "abc"; }), false},
        {"negative string length",
         OneObject(kClassCamera,
                   [](Payload& p) {
                       // A string length of -4, followed by bytes that would otherwise be
                       // readable.
                       p.i32(-4).floats({1, 2, 3, 4});
                   }),
         false},
        {"invalid UTF-8", OneObject(kClassCamera, [](Payload& p) { p.camera("\xc3\x28"); }), false},
        {"reference in range", SceneWithCamera(kClassCamera, 0), true},
        {"null reference", SceneWithCamera(0, 0), true},
        {"reference index out of range", SceneWithCamera(kClassCamera, 1), false},
        {"negative reference index", SceneWithCamera(kClassCamera, -1), false},
        {"reference to a class not stored", SceneWithCamera(kClassTexture, 0), false},
        {"reference of the wrong class", SceneWithCamera(kClassScene, 0), false},
        {"reference to an unknown class", SceneWithCamera(40, 0), false},
        {"null element in a list",
         OneObject(kClassScene,
                   [](Payload& p) {
                       // The scene claims one node, but that node's reference is null; null is
                       // accepted for single references, yet refused inside a list.
                       p.i32(1).ref(0, 0).ref(0, 0).i32(0).i32(0).i32(0).floats({1, 1, 1}).ref(0, 0);
                       p.i32(0).i32(0).i32(0).str("");
                   }),
         false},
        {"omni light",
         OneObject(kClassOmniLight,
                   [](Payload& p) {
                       // An omni light body begins with its type, 0 here, which matches the class.
                       p.i32(0).floats({1, 1, 1, 0, 0, 0});
                   }),
         true},
        {"omni light stored as spot",
         OneObject(kClassOmniLight,
                   [](Payload& p) {
                       // Same layout with type 1 under the omni class: the stored type must agree
                       // with the class id.
                       p.i32(1).floats({1, 1, 1, 0, 0, 0});
                   }),
         false},
        {"light-emitting mesh stored as omni",
         OneObject(kClassLEMLight,
                   [](Payload& p) {
                       // A light-emitting mesh class whose stored type is 0.
                       p.i32(0).floats({1, 1, 1}).i32(0).i32(0);
                   }),
         false},
        {"light-emitting mesh with a normal too few",
         OneObject(kClassLEMLight,
                   [](Payload& p) {
                       // Three vertices but no normals; the round-trip scene stores three vertices
                       // with one normal.
                       p.i32(3).floats({1, 1, 1}).i32(3).floats({0, 0, 0, 1, 0, 0, 0, 1, 0}).i32(0);
                   }),
         false},
        {"vertex count beyond the data",
         OneObject(kClassLEMLight,
                   [](Payload& p) {
                       // A vertex count of a million with no vertex data behind it.
                       p.i32(3).floats({1, 1, 1}).i32(1000000).i32(0);
                   }),
         false},
        {"view preset",
         OneObject(kClassViewPreset, [](Payload& p) { p.i32(0).str("v").u8(1).ref(0, 0).i32(0); }), true},
        {"view preset stored as a tour",
         OneObject(kClassViewPreset, [](Payload& p) { p.i32(3).str("v").u8(1).ref(0, 0).i32(0); }), false},
        {"key frames", KeyFrames(0, 1), true},
        {"key frames out of order", KeyFrames(1, 0), false},
        {"key frame at NaN", KeyFrames(0, std::numeric_limits<double>::quiet_NaN()), false},
        {"object", ObjectWith(3, 3, {0, 1, 2}), true},
        {"index beyond the vertices", ObjectWith(3, 3, {0, 1, 3}), false},
        {"indices beyond the data", ObjectWith(3, 300, {0, 1, 2}), false},
        {"negative vertex count", ObjectWith(-1, 0, {}), false},
        {"texture", TextureWith(1, 2, 2, 8, 16), true},
        {"texture without its bytes", TextureWith(1, 2, 2, 8, 0), true},
        {"texture bytes short of its rows", TextureWith(1, 2, 2, 8, 12), false},
        {"texture pitch short of its width", TextureWith(1, 4, 1, 8, 16), false},
        {"compressed texture short of its levels", TextureWith(5, 8, 8, 0, 96), false},
        {"compressed texture", TextureWith(5, 8, 8, 0, 128), true},
        {"negative texture size", TextureWith(1, -2, 2, 8, 0), false},
    };
    // Each payload is compressed before reading, as a real file would be.
    for (const Case& c : cases)
        EXPECT_EQ(ReadFile(Gzip(c.payload.bytes)), c.valid) << c.what;
}

// Damages a valid compressed file in one place at a time; every damaged copy must be refused.
TEST(SerializerHostile, BrokenGzipStreamsAreRefused) {
    const std::string good = Gzip(OneObject(kClassCamera, [](Payload& p) { p.camera("c"); }).bytes);
    ASSERT_TRUE(ReadFile(good));
    std::string badCrc = good;
    // The gzip trailer is a 4-byte CRC then a 4-byte length, so size-6 falls inside the CRC.
    badCrc[badCrc.size() - 6] ^= 0x01;
    std::string badLength = good;
    // size-2 falls inside the stored uncompressed length.
    badLength[badLength.size() - 2] ^= 0x01;
    std::string badData = good;
    // Byte 12 lies past the 10-byte header, inside the deflate data.
    badData[12] ^= 0x5a;
    std::string notGzip = good;
    // Breaks the first magic byte.
    notGzip[0] = 'x';
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"header only", good.substr(0, 10)},
        {"trailer cut", good.substr(0, good.size() - 4)},
        {"half", good.substr(0, good.size() / 2)},
        {"bad CRC", badCrc},
        {"bad length", badLength},
        {"bad deflate data", badData},
        {"not gzip", notGzip},
        {"garbage after the stream", good + "garbage"},
    };
    for (const auto& [what, file] : cases)
        EXPECT_FALSE(ReadFile(file)) << what;
}

TEST(SerializerHostile, DecompressedSizeIsCapped) {
    // A kilobyte of zeros after a valid payload compresses to almost nothing.
    Payload p = OneObject(kClassCamera, [](Payload& q) { q.camera("c"); });
    // The cap applies to decompressed bytes, so the payload size is the exact limit.
    const size_t size = p.bytes.size();
    EXPECT_TRUE(ReadFile(Gzip(p.bytes), size));
    // One byte under the exact size is refused: the limit is inclusive.
    EXPECT_FALSE(ReadFile(Gzip(p.bytes), size - 1));
    p.bytes.append(1 << 20, '\0');
    // A megabyte of zeros decompresses far past a 4096-byte cap.
    EXPECT_FALSE(ReadFile(Gzip(p.bytes), 4096));
}

}  // namespace
}  // namespace qvn
