// Real textures damaged as files are: entropy-coded data overwritten, markers and chunks cut,
// checksums wrong, files cut short. Each is named: shown as decoded with the damage in the messages
// when the decoder could read a picture of it, refused when it could not; the undamaged file
// decodes clean.

#include "DirectDecodeHarness.h"
#include "render/BoxMipLevels.h"

#include <cstring>
#include <functional>

using namespace decodetest;

namespace {

using Bytes = std::vector<uint8_t>;

int BigEndian16(const Bytes& bytes, size_t at) {
    return (bytes[at] << 8) | bytes[at + 1];
}

// Where a JPEG's scan-th start-of-scan marker (from 0) is.
size_t ScanMarker(const Bytes& bytes, int scan) {
    for (size_t i = 2; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0xFF || bytes[i + 1] == 0x00 || bytes[i + 1] == 0xFF)
            continue;
        if (bytes[i + 1] == 0xDA && scan-- == 0)
            return i;
        // Past marker segments; entropy-coded data has no 0xFF but stuffed ones and restarts.
        if (bytes[i + 1] != 0xDA && (bytes[i + 1] < 0xD0 || bytes[i + 1] > 0xD9))
            i += 1 + size_t(BigEndian16(bytes, i + 2));
    }
    ADD_FAILURE() << "no scan " << scan;
    return bytes.size();
}

// Where the entropy-coded data of a JPEG's scan-th scan starts, past its header.
size_t ScanData(const Bytes& bytes, int scan) {
    const size_t marker = ScanMarker(bytes, scan);
    return marker + 2 + size_t(BigEndian16(bytes, marker + 2));
}

// Where a PNG's first chunk of type starts (its length field).
size_t Chunk(const Bytes& bytes, const char* type) {
    for (size_t at = 8; at + 12 <= bytes.size();) {
        if (std::memcmp(&bytes[at + 4], type, 4) == 0)
            return at;
        at += 12 + ((size_t(bytes[at]) << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return bytes.size();
}

size_t ChunkLength(const Bytes& bytes, size_t at) {
    return (size_t(bytes[at]) << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
}

Bytes Overwrite(Bytes bytes, size_t at, const Bytes& with) {
    std::copy(with.begin(), with.end(), bytes.begin() + long(at));
    return bytes;
}

Bytes Cut(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes Erase(Bytes bytes, size_t at, size_t count) {
    bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + count));
    return bytes;
}

// Bytes of no pattern, none 0xFF, so that no marker is made or broken.
Bytes Scramble(size_t count) {
    Bytes out;
    for (uint32_t x = 12345; out.size() < count;) {
        x = x * 1103515245u + 12345u;
        out.push_back(uint8_t(x >> 16) == 0xFF ? 0x5A : uint8_t(x >> 16));
    }
    return out;
}

// Stuffed 0xFF bytes: entropy-coded ones, a run of 1 bits that no Huffman code is.
Bytes AllOnes(size_t pairs) {
    Bytes out;
    for (size_t i = 0; i < pairs; ++i)
        out.insert(out.end(), {0xFF, 0x00});
    return out;
}

bool SameRow(const TextureLevel& a, const TextureLevel& b, int y) {
    return std::memcmp(Texel(a, 0, y), Texel(b, 0, y), size_t(a.width) * 4) == 0;
}

bool GreyRow(const TextureLevel& level, int y) {
    for (int x = 0; x < level.width; ++x)
        if (std::memcmp(Texel(level, x, y), "\x80\x80\x80\xFF", 4) != 0)
            return false;
    return true;
}

enum class Shown {
    Nothing,          // refused
    AsClean,          // the damage is in what the picture does not need: every texel as undamaged
    TopCleanEndGrey,  // the first row as undamaged, the last mid grey: the data broke off between
    Garbled,          // some of it differs from the undamaged picture
};

}  // namespace

TEST(DamagedTexture, EachDamageIsNamed) {
    if (!HaveModels())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const std::string tmp = testing::TempDir();
    // Baseline JPEG files, one with restart markers: a decoder that loses its way in damaged data
    // finds it again at the next one, so that what damage it can see is confined.
    const Bytes jpeg = hostile::ReadBytes(kModels + "IQM/Head.jpg");
    const Bytes restarts = hostile::ReadBytes(kModels + "OBJ/drkwood2.jpg");
    const Bytes progressive = hostile::ReadBytes(kModels + "MS3D/jeep1.jpg");
    const Bytes png = hostile::ReadBytes(kModels + "3DS/test.png");
    const Bytes interlaced = Resaved(kModels + "ReferenceImages/MappingModes/spherical.png",
                                     tmp + "/interlaced.png", PNG_INTERLACED, false);
    const size_t jpegData = ScanData(jpeg, 0), restartsData = ScanData(restarts, 0),
                 idat = Chunk(png, "IDAT");
    const size_t idatEnd = idat + 8 + ChunkLength(png, idat);

    const struct {
        const char* what;
        const Bytes& clean;
        std::function<Bytes(const Bytes&)> damage;
        DirectDecode expected;
        const char* named;
        Shown shown;
    } cases[] = {
        {"JPEG entropy-coded bytes overwritten mid-scan", jpeg,
         [&](const Bytes& b) { return Overwrite(b, (jpegData + b.size()) / 2, Scramble(64)); },
         DirectDecode::DecodedDamaged, "Corrupt JPEG data", Shown::Garbled},
        {"JPEG entropy-coded bytes no Huffman code reads", restarts,
         [&](const Bytes& b) { return Overwrite(b, (restartsData + b.size()) / 2, AllOnes(16)); },
         DirectDecode::DecodedDamaged, "bad Huffman code", Shown::Garbled},
        {"progressive JPEG, a later scan's data overwritten", progressive,
         [&](const Bytes& b) { return Overwrite(b, ScanData(b, 3) + 40, Scramble(200)); },
         DirectDecode::DecodedDamaged, "Corrupt JPEG data", Shown::Garbled},
        {"JPEG cut mid-scan", jpeg, [&](const Bytes& b) { return Cut(b, (jpegData + b.size()) / 2); },
         DirectDecode::DecodedDamaged, "Premature end of JPEG file", Shown::TopCleanEndGrey},
        {"JPEG end-of-image marker cut", jpeg, [](const Bytes& b) { return Cut(b, b.size() - 2); },
         DirectDecode::DecodedDamaged, "Premature end of JPEG file", Shown::AsClean},
        {"JPEG start-of-scan marker cut out", jpeg,
         [&](const Bytes& b) { return Erase(b, ScanMarker(b, 0), jpegData - ScanMarker(b, 0)); },
         DirectDecode::Damaged, "missing SOS marker", Shown::Nothing},
        {"JPEG cut in its header", jpeg, [&](const Bytes& b) { return Cut(b, jpegData / 2); },
         DirectDecode::Damaged, "Premature end of JPEG file", Shown::Nothing},
        {"PNG image data checksum wrong", png,
         [&](const Bytes& b) {
             return Overwrite(b, idatEnd, {0x12, 0x34, 0x56, 0x78});
         },
         DirectDecode::DecodedDamaged, "IDAT: CRC error", Shown::AsClean},
        {"PNG header checksum wrong", png,
         [](const Bytes& b) {
             return Overwrite(b, 8 + 8 + 13, {0, 0, 0, 0});
         },
         DirectDecode::DecodedDamaged, "IHDR: CRC error", Shown::AsClean},
        {"PNG image data chunk truncated, the file cut there", png,
         [&](const Bytes& b) { return Cut(b, idat + 8 + ChunkLength(b, idat) / 2); },
         DirectDecode::DecodedDamaged, "the file ends early", Shown::TopCleanEndGrey},
        {"PNG image data chunk shortened, the file going on", png,
         [&](const Bytes& b) { return Erase(b, idat + 8 + ChunkLength(b, idat) / 2, 200); },
         DirectDecode::DecodedDamaged, "breaks off", Shown::TopCleanEndGrey},
        {"PNG image data changed", png,
         [&](const Bytes& b) { return Overwrite(b, idat + 8 + ChunkLength(b, idat) / 2, Scramble(32)); },
         DirectDecode::DecodedDamaged, "breaks off", Shown::TopCleanEndGrey},
        {"PNG end chunk cut", png, [](const Bytes& b) { return Cut(b, b.size() - 12); },
         DirectDecode::DecodedDamaged, "the file ends early", Shown::AsClean},
        {"interlaced PNG cut short", interlaced, [](const Bytes& b) { return Cut(b, b.size() * 6 / 10); },
         DirectDecode::DecodedDamaged, "the file ends early", Shown::TopCleanEndGrey},
        {"PNG image data stream's header broken", png,
         [&](const Bytes& b) {
             return Overwrite(b, idat + 8, {0x00, 0x00});
         },
         DirectDecode::Damaged, "unknown compression method", Shown::Nothing},
        {"PNG cut in its header chunk", png, [](const Bytes& b) { return Cut(b, 8 + 8 + 6); },
         DirectDecode::Damaged, "the file ends early", Shown::Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageFileHeader header = HeaderOf(c.clean);
        const Decoded clean = DecodeBytes(c.clean, header.width, header.height, 0);
        ASSERT_EQ(clean.result, DirectDecode::Decoded) << clean.messages;
        EXPECT_EQ(clean.messages, "");

        const Decoded damaged = DecodeBytes(c.damage(c.clean), header.width, header.height, 0);
        EXPECT_EQ(damaged.result, c.expected) << damaged.messages;
        EXPECT_NE(damaged.messages.find(c.named), std::string::npos) << damaged.messages;
        EXPECT_NE(damaged.messages, "");
        if (c.shown == Shown::Nothing) {
            EXPECT_TRUE(damaged.levels.empty());
            continue;
        }
        ASSERT_FALSE(damaged.levels.empty());
        const TextureLevel& a = damaged.First();
        const TextureLevel& b = clean.First();
        int same = 0;
        for (int y = 0; y < a.height; ++y)
            same += SameRow(a, b, y);
        switch (c.shown) {
            case Shown::AsClean:
                EXPECT_EQ(same, a.height);
                break;
            case Shown::TopCleanEndGrey:
                EXPECT_TRUE(SameRow(a, b, 0));
                EXPECT_TRUE(GreyRow(a, a.height - 1));
                break;
            case Shown::Garbled:
                EXPECT_LT(same, a.height);
                break;
            case Shown::Nothing:
                break;
        }
    }
}

// A file broken off after its first rows is shown the same way at a reduced size: its rows as far
// as they go, the rest grey, reduced together.
TEST(DamagedTexture, AReducedDecodeOfAFileCutShortIsTheReducedCutPicture) {
    if (!HaveModels())
        GTEST_SKIP() << "assimp-testmodels is not installed";
    const Bytes png = hostile::ReadBytes(kModels + "3DS/test.png");
    const size_t idat = Chunk(png, "IDAT");
    const Bytes cut = Cut(png, idat + 8 + ChunkLength(png, idat) / 2);
    const Decoded full = DecodeBytes(cut, 512, 512, 0);
    const Decoded reduced = DecodeBytes(cut, 512, 512, 2);
    ASSERT_EQ(full.result, DirectDecode::DecodedDamaged);
    ASSERT_EQ(reduced.result, DirectDecode::DecodedDamaged);
    std::vector<TextureLevel> chain = Chain(512, 512);
    chain[0] = full.First();
    MakeExactBoxLevels(chain, 2);
    for (int y = 0; y < 128; ++y)
        ASSERT_TRUE(SameRow(reduced.First(), chain[2], y)) << "row " << y;
}
