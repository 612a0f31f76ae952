// Preset buffers byte for byte: golden buffers composed by hand from the byte rules (little-endian
// int32, uint32-counted UTF-8, 80-bit extended floats big-endian), round trips, hostile buffers.
#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/PresetBuffer.h"
#include "presets/PresetStreams.h"
#include "presets/TourAnimationPreset.h"
#include "presets/ViewPreset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace presets {
namespace {

using Ext = std::array<uint8_t, 10>;
// Worked out by hand: sign and exponent (bias 16383) in two bytes, then the significand with its
// integer bit, most significant byte first.
constexpr Ext kZero{};
constexpr Ext kOne{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};           // 0.5 * 2^1
constexpr Ext kMinusTwo{0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0};      // -(0.5 * 2^2)
constexpr Ext kOneAndHalf{0x3F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};    // 0.75 * 2^1
constexpr Ext kSeventy{0x40, 0x05, 0x8C, 0, 0, 0, 0, 0, 0, 0};       // 70 = 0x46 * 2^0 = 0.546875 * 2^7
constexpr Ext kTenthF{0x3F, 0xFB, 0xCC, 0xCC, 0xCD, 0, 0, 0, 0, 0};  // 0.1f = 0xCCCCCD * 2^-27
// 2451545.25 = 9806181 / 4; 2451545 = 0x256859 < 2^22, so exponent 22 and the significand is
// 2451545.25 * 2^10 = 0x95A16500.
constexpr Ext kJulianDay{0x40, 0x14, 0x95, 0xA1, 0x65, 0x00, 0, 0, 0, 0};
// 1 + 2^-40: the low word of the significand holds 2^-41 * 2^64 = 2^23.
constexpr Ext kOnePlusTiny{0x3F, 0xFF, 0x80, 0, 0, 0, 0x00, 0x80, 0x00, 0x00};

struct Bytes {
    std::vector<uint8_t> b;
    Bytes& I32(int64_t v) {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(u >> (8 * i)));
        return *this;
    }
    Bytes& E(const Ext& e) {
        b.insert(b.end(), e.begin(), e.end());
        return *this;
    }
    Bytes& S(const std::string& utf8) {
        I32(static_cast<int64_t>(utf8.size()));
        b.insert(b.end(), utf8.begin(), utf8.end());
        return *this;
    }
    Bytes& Append(const std::vector<uint8_t>& more) {
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
};

const std::wstring kId = L"01234567-89AB-CDEF-0123456789ABCDEF";
const std::string kIdUtf8 = "01234567-89AB-CDEF-0123456789ABCDEF";

ViewPreset HallView() {
    ViewPreset v(L"Hall", {1, -2, 70}, Eigen::Quaternionf::Identity(), true, 0, 0.1f, 7.9f, 70, 2451545.25, 1,
                 -2, 0);
    v.id = kId;
    return v;
}

// The view's record after its kind: common part, then the view part.
std::vector<uint8_t> HallRecord(int32_t kind = 0) {
    Bytes g;
    g.I32(kind).S(kIdUtf8).I32(1).S("Hall").I32(1).E(kJulianDay).E(kOne).E(kMinusTwo).E(kZero).I32(0).S("");
    g.I32(0).E(kOne).E(kMinusTwo).E(kSeventy);  // noCamera, position
    g.E(kZero).E(kZero).E(kZero).E(kOne);       // orientation x, y, z, w
    g.E(kTenthF).I32(7).E(kSeventy);            // field of view, viewMark (7.9 truncated), eye height
    return g.b;
}

CameraKeyFrame KeyFrame(double time, double julianDay, int32_t mark) {
    CameraKeyFrame k;
    k.time = time;
    k.position = {1, -2, 70};
    k.fieldOfView = 1;
    k.julianDay = julianDay;
    k.mark = mark;
    return k;
}

// time, position, orientation, field of view, date - 2451546, latitude, longitude, azimuth, mark.
std::vector<uint8_t> KeyFrameRecord(const Ext& time, const Ext& relativeDate, int32_t mark) {
    Bytes g;
    g.E(time).E(kOne).E(kMinusTwo).E(kSeventy).E(kZero).E(kZero).E(kZero).E(kOne).E(kOne);
    g.E(relativeDate).E(kZero).E(kZero).E(kZero).I32(mark);
    return g.b;
}

std::vector<uint8_t> Write(const Preset& p) {
    return WritePresetBuffer(p);
}

TEST(PresetBuffer, Ext80EncodingsWorkedOutByHand) {
    const struct {
        double value;
        Ext bytes;
    } cases[] = {
        {1.0, kOne},
        {-2.0, kMinusTwo},
        {0.0, kZero},
        {static_cast<double>(0.1f), kTenthF},
        {70.0, kSeventy},
        {2451545.25, kJulianDay},
        {1.0 + std::ldexp(1.0, -40), kOnePlusTiny},
    };
    for (const auto& c : cases) {
        PresetWriter out;
        out.Ext80(c.value);
        const std::vector<uint8_t> bytes = out.Bytes();
        EXPECT_EQ(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()), bytes) << c.value;
        PresetReader in(bytes.data(), bytes.size());
        EXPECT_EQ(c.value, in.Ext80());
        EXPECT_TRUE(in.Ok());
    }
}

TEST(PresetBuffer, ViewPresetGolden) {
    const std::vector<uint8_t> golden = HallRecord();
    ASSERT_EQ(205u, golden.size());  // 68 + 35 + 4 ("Hall") + 98
    EXPECT_EQ(golden, Write(HallView()));

    const auto read = std::dynamic_pointer_cast<ViewPreset>(ReadPresetBuffer(golden));
    ASSERT_TRUE(read);
    EXPECT_EQ(kId, read->id);
    EXPECT_EQ(L"Hall", read->name);
    EXPECT_TRUE(read->editable);
    EXPECT_TRUE(read->useTime);
    EXPECT_EQ(2451545.25, read->julianDay);
    EXPECT_EQ(-2.0, read->longitude);
    EXPECT_EQ(Eigen::Vector3f(1, -2, 70), read->position);
    EXPECT_EQ(0.1f, read->fieldOfView);
    EXPECT_EQ(7, read->viewMark);
    EXPECT_EQ(70.0f, read->eyeHeight);
    EXPECT_EQ(golden, Write(*read));
}

TEST(PresetBuffer, ViewWithGeneratedIdAndEmptyName) {
    ViewPreset v(L"", {0, 0, 0}, Eigen::Quaternionf::Identity(), false, 0, 1, 0, 70, 0, 0, 0, 0);
    ASSERT_TRUE(IsPresetId(v.id));
    std::string id(v.id.begin(), v.id.end());
    Bytes g;
    g.I32(0).S(id).I32(1).S("").I32(0).E(kZero).E(kZero).E(kZero).E(kZero).I32(0).S("");
    g.I32(0).E(kZero).E(kZero).E(kZero).E(kZero).E(kZero).E(kZero).E(kOne).E(kOne).I32(0).E(kSeventy);
    ASSERT_EQ(201u, g.b.size());
    EXPECT_EQ(g.b, Write(v));
}

TEST(PresetBuffer, CameraPathWithTwoKeyFramesGolden) {
    CameraAnimationPreset path(L"Path1", true, -1, 2451545.25, 0, 0, 0);
    path.id = kId;
    path.keyFrames = {KeyFrame(0, 2451546.0, -1), KeyFrame(1.5, 2451547.5, -1)};
    Bytes g;
    g.I32(1).S(kIdUtf8).I32(1).S("Path1").I32(1).E(kJulianDay).E(kZero).E(kZero).E(kZero).I32(-1).S("");
    g.I32(2).Append(KeyFrameRecord(kZero, kZero, -1)).Append(KeyFrameRecord(kOneAndHalf, kOneAndHalf, -1));
    // kind 4, id 4 + 35, editable 4, name 4 + 5, useTime 4, four ext80 40, mark 4, extra 4, count 4,
    // two key frames 268.
    ASSERT_EQ(380u, g.b.size());
    EXPECT_EQ(g.b, Write(path));

    const auto read = std::dynamic_pointer_cast<CameraAnimationPreset>(ReadPresetBuffer(g.b));
    ASSERT_TRUE(read);
    ASSERT_EQ(2u, read->keyFrames.size());
    EXPECT_EQ(2451546.0, read->keyFrames[0].julianDay);  // ten zero bytes on the way
    EXPECT_EQ(2451547.5, read->keyFrames[1].julianDay);
    EXPECT_EQ(1.5, read->keyFrames[1].time);
    EXPECT_EQ(-1, read->keyFrames[1].mark);
    EXPECT_EQ(g.b, Write(*read));
}

TEST(PresetBuffer, KeyFramePresetHoldingThreeViewsGolden) {
    for (const int32_t kind : {2, 3}) {
        std::shared_ptr<Preset> p = CreateEmptyPreset(kind);
        auto& animation = dynamic_cast<CameraKeyAnimationPreset&>(*p);
        animation.id = kId;
        animation.name = L"Path1";
        animation.mark = -1;
        animation.keyFrames = {KeyFrame(0, 2451546.0, 0)};
        animation.viewPresets = {HallView(), HallView(), HallView()};
        animation.viewPresets[1].name = L"Stair";
        Bytes g;
        g.I32(kind).S(kIdUtf8).I32(1).S("Path1").I32(0).E(kZero).E(kZero).E(kZero).E(kZero).I32(-1).S("");
        g.I32(1).Append(KeyFrameRecord(kZero, kZero, 0));
        std::vector<uint8_t> stair = HallRecord();
        stair[47] = 5;  // the name's count, after kind, id and editable
        stair.insert(stair.begin() + 51, {'S', 't', 'a', 'i', 'r'});
        stair.erase(stair.begin() + 56, stair.begin() + 60);
        g.I32(3).Append(HallRecord()).Append(stair).Append(HallRecord());
        EXPECT_EQ(g.b, Write(animation)) << kind;

        const auto read = std::dynamic_pointer_cast<CameraKeyAnimationPreset>(ReadPresetBuffer(g.b));
        ASSERT_TRUE(read);
        EXPECT_EQ(static_cast<PresetKind>(kind), read->kind);
        ASSERT_EQ(3u, read->viewPresets.size());
        EXPECT_EQ(L"Stair", read->viewPresets[1].name);
        EXPECT_EQ(PresetKind::View, read->viewPresets[2].kind);
        EXPECT_EQ(g.b, Write(*read));
    }
}

TEST(PresetBuffer, RoundTripsOfBuiltPresetsAreByteIdentical) {
    std::vector<ViewPreset> views;
    for (int i = 0; i < 4; ++i) {
        views.emplace_back(L"View \u00e9\u4e2d" + std::to_wstring(i),
                           Eigen::Vector3f(100.0f * i, 3.25f * i, 70),
                           Eigen::Quaternionf(Eigen::AngleAxisf(0.4f * i, Eigen::Vector3f::UnitZ())),
                           i % 2 == 0, i, 0.7f, 0, 65.5f, 2451545.0 + i * 0.37, 47.3, 8.5, 12.5f);
    }
    views[1].extra = L"extra";
    views[2].editable = false;
    const std::shared_ptr<Preset> presets[] = {
        std::make_shared<ViewPreset>(views[0]),
        std::make_shared<CameraKeyAnimationPreset>(views, L"Key", true, -1, 200, 2451545.5, 47.3, 8.5, 0, 1,
                                                   1),
        std::make_shared<TourAnimationPreset>(views, L"Tour", false, -1, 0, 0, 0, 0, 1, 1, 2, 2),
    };
    for (const auto& p : presets) {
        const std::vector<uint8_t> first = Write(*p);
        const std::shared_ptr<Preset> read = ReadPresetBuffer(first);
        ASSERT_TRUE(read);
        EXPECT_EQ(first, Write(*read)) << static_cast<int>(p->kind);
    }
}

TEST(PresetBuffer, HostileAndTruncatedBuffersAreSkipped) {
    const std::vector<uint8_t> golden = HallRecord();
    // Every proper prefix, from empty and 1 to 3 bytes (no kind) up to one byte short.
    for (size_t n = 0; n < golden.size(); ++n)
        EXPECT_FALSE(ReadPresetBuffer(golden.data(), n)) << n;

    const std::vector<uint8_t> afterKind(golden.begin() + 4, golden.end());
    const auto withoutLastCount = [](const Preset& p) {
        const std::vector<uint8_t> bytes = Write(p);
        return Bytes{
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size()) - 4)};
    };
    CameraKeyAnimationPreset noViews;
    noViews.id = kId;
    std::vector<uint8_t> notUtf8 = golden;
    notUtf8[51] = 0xFF;  // first byte of "Hall"
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"kind 4", Bytes().I32(4).Append(afterKind).b},
        {"kind -1", Bytes().I32(-1).Append(afterKind).b},
        {"2 GB id in 8 bytes", Bytes().I32(0).I32(0x80000000LL).b},
        {"id count past the end", Bytes().I32(0).I32(36).Append(std::vector<uint8_t>(35, 'A')).b},
        {"key-frame count past the end", withoutLastCount(CameraAnimationPreset(L"p", false, -1, 0, 0, 0, 0))
                                             .I32(0x7FFFFFFF)
                                             .Append(KeyFrameRecord(kZero, kZero, 0))
                                             .b},
        {"view count past the end", withoutLastCount(noViews).I32(2).Append(HallRecord()).b},
        {"name not UTF-8", notUtf8},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ReadPresetBuffer(c.bytes)) << c.what;
}

// NaN and the infinities in any number of a stored preset, and values too large for a float field,
// refuse the buffer with a log line: nothing of it reaches a camera or a movie's frame count.
TEST(PresetBuffer, NonFiniteNumbersAreRefusedWithALogLine) {
    constexpr Ext kNaN{0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
    constexpr Ext kInfinity{0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    constexpr Ext kMinusInfinity{0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    constexpr Ext kTwoTo200{0x40, 0xC7, 0x80, 0, 0, 0, 0, 0, 0, 0};  // exponent 16383 + 200
    // Offsets of the view record's ext80 fields after the kind (4), id (39), editable (4), name (8)
    // and useTime (4): date, latitude, longitude, azimuth, then (after mark, extra and noCamera, 12)
    // position, orientation, field of view and (after viewMark) eye height.
    const struct {
        const char* what;
        size_t offset;
    } viewFields[] = {{"date", 59},           {"latitude", 69},       {"longitude", 79},
                      {"azimuth", 89},        {"position x", 111},    {"position z", 131},
                      {"orientation w", 171}, {"field of view", 181}, {"eye height", 195}};
    const std::vector<uint8_t> golden = HallRecord();
    ASSERT_TRUE(ReadPresetBuffer(golden));
    for (const auto& field : viewFields)
        for (const Ext& bad : {kNaN, kInfinity, kMinusInfinity}) {
            std::vector<uint8_t> bytes = golden;
            std::memcpy(&bytes[field.offset], bad.data(), bad.size());
            testing::internal::CaptureStderr();
            EXPECT_FALSE(ReadPresetBuffer(bytes)) << field.what;
            EXPECT_NE(testing::internal::GetCapturedStderr().find("not finite"), std::string::npos)
                << field.what;
        }
    // 2^200 is a double but no float: refused where a float holds it, taken where a double does.
    const struct {
        const char* what;
        size_t offset;
        bool taken;
    } wide[] = {
        {"date", 59, true}, {"azimuth", 89, false}, {"position x", 111, false}, {"eye height", 195, false}};
    for (const auto& field : wide) {
        std::vector<uint8_t> bytes = golden;
        std::memcpy(&bytes[field.offset], kTwoTo200.data(), kTwoTo200.size());
        EXPECT_EQ(field.taken, ReadPresetBuffer(bytes) != nullptr) << field.what;
    }

    // A camera path whose second key frame's time is infinite (a movie of it would count 2^32 - 1
    // frames) or whose date is NaN.
    CameraAnimationPreset empty(L"p", false, -1, 0, 0, 0, 0);
    empty.id = kId;
    const std::vector<uint8_t> noKeys = Write(empty);
    const auto pathWith = [&](const Ext& time, const Ext& date) {
        Bytes g{std::vector<uint8_t>(noKeys.begin(), noKeys.end() - 4)};
        return g.I32(2).Append(KeyFrameRecord(kZero, kZero, 0)).Append(KeyFrameRecord(time, date, 0)).b;
    };
    EXPECT_TRUE(ReadPresetBuffer(pathWith(kOne, kZero)));
    EXPECT_FALSE(ReadPresetBuffer(pathWith(kInfinity, kZero)));
    EXPECT_FALSE(ReadPresetBuffer(pathWith(kOne, kNaN)));
}

TEST(PresetBuffer, Bool32ReadsTrueOnlyAboveZero) {
    const struct {
        int32_t stored;
        bool editable;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, false}, {0x7FFFFFFF, true}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = HallRecord();
        Bytes stored;
        stored.I32(c.stored);
        std::memcpy(&bytes[43], stored.b.data(), 4);  // editable follows kind (4) and id (4 + 35)
        const std::shared_ptr<Preset> p = ReadPresetBuffer(bytes);
        ASSERT_TRUE(p);
        EXPECT_EQ(c.editable, p->editable) << c.stored;
    }
}

TEST(PresetBuffer, StoredIdsOfAnotherFormGetAFreshId) {
    const std::string badIds[] = {
        "01234567-89ab-cdef-0123456789abcdef",  // lower case
        "../../etc/passwd-00000000000000000",   // 35 characters, not hex
        "",
        "01234567-89AB-CDEF-0123456789ABCDEF0",  // 36
        "0123456789AB-CDEF-0123456789ABCDEF",    // dash misplaced
    };
    for (const std::string& bad : badIds) {
        std::vector<uint8_t> bytes = HallRecord();
        Bytes replaced;
        replaced.I32(0).S(bad).Append(std::vector<uint8_t>(bytes.begin() + 43, bytes.end()));
        const std::shared_ptr<Preset> p = ReadPresetBuffer(replaced.b);
        ASSERT_TRUE(p) << bad;
        EXPECT_TRUE(IsPresetId(p->id)) << bad;
        EXPECT_EQ(L"Hall", p->name);
    }
    EXPECT_TRUE(IsPresetId(kId));
}

}  // namespace
}  // namespace presets
