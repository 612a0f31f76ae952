// The cube-map folder scan and face files.

#include "CubeMapFixture.h"

#include "render/CubeMapFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

TEST(CubeMapFolders, SortedDirectoriesOnly) {
    TempResources resources;
    // Created out of order; a plain file and a broken folder name must not appear.
    for (const char* name : {"zebra", "asphalt_morning", "Alpine", "\xc3\xa9t\xc3\xa9", "bay"})
        std::filesystem::create_directories(resources.cubeMaps() / name);
    std::ofstream(resources.cubeMaps() / "notes.txt") << "not a cube map";
    std::filesystem::create_directories(resources.cubeMaps() / "bad\xff");

    const std::vector<std::wstring> names = ListCubeMapFolders(resources.cubeMaps().string());
    const std::vector<std::wstring> expected = {L"Alpine", L"asphalt_morning", L"bay", L"zebra",
                                                L"\u00e9t\u00e9"};
    ASSERT_EQ(names, expected);
    // A name turns back into its folder, non-ASCII included.
    EXPECT_EQ(CubeMapFolderPath(resources.root().string(), names[4]),
              (resources.cubeMaps() / "\xc3\xa9t\xc3\xa9").string());

    EXPECT_TRUE(ListCubeMapFolders((resources.root() / "missing").string()).empty());
}

TEST(CubeMapFolders, ChosenIndex) {
    const std::vector<std::wstring> withDefault = {L"Alpine", L"asphalt_morning", L"bay"};
    const std::vector<std::wstring> without = {L"Alpine", L"bay"};
    EXPECT_EQ(ChooseCubeMapIndex(withDefault, -1), 1);
    EXPECT_EQ(ChooseCubeMapIndex(without, -1), 0);
    EXPECT_EQ(ChooseCubeMapIndex({}, -1), 0);
    // A stored index stays, even beyond the list (loading then gives black faces).
    EXPECT_EQ(ChooseCubeMapIndex(withDefault, 0), 0);
    EXPECT_EQ(ChooseCubeMapIndex(withDefault, 3), 3);
}

TEST(CubeFaceFiles, LoadsBgraTopRowFirst) {
    TempResources resources;
    resources.AddCubeMap("full");
    const auto path = resources.cubeMaps() / "full" / "UP.jpg";  // PNG data under a .jpg name
    std::unique_ptr<uint8_t[]> face(LoadCubeFaceFile(path.string(), 1024, 1024));
    ASSERT_NE(face, nullptr);
    const auto at = [&](int column, int row) {
        const uint8_t* p = face.get() + (row * 1024 + column) * 4;
        EXPECT_EQ(p[3], 255);
        return Rgb{p[2], p[1], p[0]};
    };
    EXPECT_EQ(at(512, 512), FaceColour(CubeFaceUP));
    EXPECT_EQ(at(0, 0), MarkColour(CubeFaceUP, 0));
    EXPECT_EQ(at(1023, 0), MarkColour(CubeFaceUP, 1));
    EXPECT_EQ(at(0, 1023), MarkColour(CubeFaceUP, 2));
    EXPECT_EQ(at(1023, 1023), MarkColour(CubeFaceUP, 3));
}

TEST(CubeFaceFiles, WrongSizeIsRescaledAndBadFilesGiveNothing) {
    TempResources resources;
    resources.AddCubeMap("small", 64);
    std::unique_ptr<uint8_t[]> face(
        LoadCubeFaceFile((resources.cubeMaps() / "small" / "FR.jpg").string(), 1024, 1024));
    ASSERT_NE(face, nullptr);
    const uint8_t* centre = face.get() + (512 * 1024 + 512) * 4;
    EXPECT_EQ((Rgb{centre[2], centre[1], centre[0]}), FaceColour(CubeFaceFR));
    // The top-left mark grew with the face: its 16 of 64 pixels became 256 of 1024.
    const uint8_t* mark = face.get() + (100 * 1024 + 100) * 4;
    EXPECT_EQ((Rgb{mark[2], mark[1], mark[0]}), MarkColour(CubeFaceFR, 0));

    EXPECT_EQ(LoadCubeFaceFile((resources.cubeMaps() / "small" / "none.jpg").string(), 1024, 1024), nullptr);
    const auto garbage = resources.cubeMaps() / "garbage.jpg";
    std::ofstream(garbage) << "\xff\xd8\xff\xe0 truncated";
    EXPECT_EQ(LoadCubeFaceFile(garbage.string(), 1024, 1024), nullptr);
}
