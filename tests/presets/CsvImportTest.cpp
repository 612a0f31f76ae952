// CSV camera paths: line endings, encodings, comments, the alerts with their line numbers, and the
// lines that cannot become a key frame.

#include <gtest/gtest.h>

#include "base/Geometry.h"
#include "presets/CsvImport.h"
#include "presets/RecordConversions.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class CsvFile {
public:
    explicit CsvFile(const std::string& bytes) {
        char name[] = "/tmp/lr-csv-XXXXXX.csv";
        const int fd = mkstemps(name, 4);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~CsvFile() { std::remove(path.c_str()); }
    std::string path;
};

presets::CsvImportResult Import(const std::string& bytes) {
    CsvFile file(bytes);
    return presets::ImportCsvPath(file.path, 0.75f);
}

// Every ASCII character as UTF-16 little-endian after a byte-order mark.
std::string Utf16LE(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string Utf16BE(const std::string& ascii) {
    std::string out = "\xFE\xFF";
    for (char c : ascii) {
        out.push_back('\0');
        out.push_back(c);
    }
    return out;
}

TEST(CsvImport, CommentsAndEmptyLinesCountInLineNumbersAndKeyFramesComeEveryHalfSecond) {
    const auto r = Import("# camera path\n\n0,0,0,-1,0,0\n10,0,0,9,0,0\n20,0,0,19,0,0\n20,0,0,x,0,0\n");
    ASSERT_EQ(r.keyFrames.size(), 3u);
    EXPECT_EQ(r.keyFrames[0].time, 0.0);
    EXPECT_EQ(r.keyFrames[1].time, 0.5);
    EXPECT_EQ(r.keyFrames[2].time, 1.0);
    EXPECT_EQ(r.keyFrames[2].position.x(), 20.0f);
    EXPECT_EQ(r.keyFrames[1].fieldOfView, 0.75f);
    EXPECT_EQ(r.keyFrames[1].mark, 0);
    EXPECT_EQ(r.keyFrames[1].julianDay, 0.0);
    EXPECT_EQ(r.lineAlert, "Cannot read a target at line 6.");
}

TEST(CsvImport, LineEndingsAndEncodingsGiveTheSameFramesAndLineNumbers) {
    const std::string lines[] = {"# a\n1,2,3,4,5,6\n7,8,9,10,11,12\n1,2\n",
                                 "# a\r1,2,3,4,5,6\r7,8,9,10,11,12\r1,2\r",
                                 "# a\r\n1,2,3,4,5,6\r\n7,8,9,10,11,12\r\n1,2\r\n"};
    for (const std::string& text : lines) {
        for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, Utf16LE(text), Utf16BE(text)}) {
            const auto r = Import(bytes);
            ASSERT_EQ(r.keyFrames.size(), 2u) << bytes;
            EXPECT_EQ(r.keyFrames[1].position, Eigen::Vector3f(7, 8, 9));
            EXPECT_EQ(r.lineAlert, "Invalid format at line 4.") << bytes;
        }
    }
}

TEST(CsvImport, FieldsAndTheirAlerts) {
    struct Case {
        const char* line;
        const char* alert;  // empty: one key frame at (1, 2, 3)
    };
    const Case cases[] = {
        {"1,2,3,4,5,6", ""},
        {"1\t2\t3\t4\t5\t6", ""},
        {"1, 2, 3, 4, 5, 6", ""},
        {"1,2,3,4,5,6,extra,fields", ""},
        {"1,2,3,4,5,6,,,", ""},
        {"1 ,2,3,4,5,6", "Cannot read a position at line 1."},
        {"1,2,3,4,5", "Invalid format at line 1."},
        {"1,2,3,4,5,", "Invalid format at line 1."},
        {"1,,2,3,4,5", "Cannot read a position at line 1."},
        {"   # not a comment", "Invalid format at line 1."},
        {"1,2,3,4,5,6x", "Cannot read a target at line 1."},
        {"1;2;3;4;5;6", "Invalid format at line 1."},
        {"1.5e0,2,3,4,5,6", ""},
        // Values that would make NaN key frames or no view direction.
        {"nan,2,3,4,5,6", "Cannot read a position at line 1."},
        {"1,2,inf,4,5,6", "Cannot read a position at line 1."},
        {"1,2,3,4,-inf,6", "Cannot read a target at line 1."},
        {"1e39,2,3,4,5,6", "Cannot read a position at line 1."},
        {"1,2,3,1,2,3", "Cannot read a target at line 1."},
        {"1,2,3,1,2,9", "Cannot read a target at line 1."},
        {"1,2,3,1,2,-9", "Cannot read a target at line 1."},
    };
    for (const Case& c : cases) {
        const auto r = Import(std::string(c.line) + "\n");
        EXPECT_EQ(r.lineAlert, c.alert) << c.line;
        if (*c.alert == '\0') {
            ASSERT_EQ(r.keyFrames.size(), 1u) << c.line;
            EXPECT_EQ(r.keyFrames[0].position.y(), 2.0f) << c.line;
        } else {
            EXPECT_TRUE(r.keyFrames.empty()) << c.line;
        }
    }
    // "1.5e0" is read with a "." decimal point.
    EXPECT_EQ(Import("1.5e0,2,3,4,5,6\n").keyFrames.at(0).position.x(), 1.5f);
}

TEST(CsvImport, TheOrientationLooksFromThePositionToTheTarget) {
    // Straight along -x is the identity (the camera's forward is (-1, 0, 0)).
    const auto straight = Import("5,5,5,-5,5,5\n");
    ASSERT_EQ(straight.keyFrames.size(), 1u);
    const Eigen::Quaternionf q = straight.keyFrames[0].orientation;
    EXPECT_NEAR(std::abs(q.w()), 1.0f, 1e-6f);
    // Towards (3, 4, 0) from the origin, and somewhat up.
    const auto r = Import("0,0,0,3,4,5\n");
    ASSERT_EQ(r.keyFrames.size(), 1u);
    const Vec3 forward = QuaternionToDirection(presets::ToQuat(r.keyFrames[0].orientation));
    const float n = std::sqrt(50.0f);
    EXPECT_NEAR(forward.x, 3 / n, 1e-5f);
    EXPECT_NEAR(forward.y, 4 / n, 1e-5f);
    EXPECT_NEAR(forward.z, 5 / n, 1e-5f);
}

TEST(CsvImport, FilesThatCannotBeReadGiveNothing) {
    EXPECT_TRUE(presets::ImportCsvPath("/nonexistent/path.csv", 1.0f).keyFrames.empty());
    const auto dir = presets::ImportCsvPath("/tmp", 1.0f);
    EXPECT_TRUE(dir.keyFrames.empty());
    EXPECT_EQ(dir.lineAlert, "The file is not a regular file.");
    EXPECT_TRUE(Import("").keyFrames.empty());
}

// A NUL byte no longer ends the import in silence: its line gets the alert that line deserves.
TEST(CsvImport, NulBytesGiveTheLinesAlert) {
    using namespace std::string_literals;
    const struct {
        std::string bytes;
        size_t keyFrames;
        const char* alert;
    } cases[] = {
        {"1,2,3,4,5,6\n1,2\0,3,4,5,6\n7,8,9,1,2,3\n"s, 1, "Cannot read a position at line 2."},
        {"1,2,3,4,5,6\n1,2,3,4,5,\0\n"s, 1, "Cannot read a target at line 2."},
        {"\0\n1,2,3,4,5,6\n"s, 0, "Invalid format at line 1."},
        {"# a comment with \0 in it\n1,2,3,4,5,6\n"s, 1, ""},
        {"1,2,3,4,5,6,\0\n"s, 1, ""},
    };
    for (const auto& c : cases) {
        const auto r = Import(c.bytes);
        EXPECT_EQ(r.keyFrames.size(), c.keyFrames) << c.alert;
        EXPECT_EQ(r.lineAlert, c.alert);
    }
}

// Links, FIFOs and files over the cap are not read (nothing blocks, nothing large is allocated),
// and the user is told why rather than that the path is too short; a missing file stays silent.
TEST(CsvImport, OnlyRegularFilesUpToTheCapAreRead) {
    const CsvFile good("1,2,3,4,5,6\n7,8,9,1,2,3\n");
    ASSERT_EQ(presets::ImportCsvPath(good.path, 1.0f).keyFrames.size(), 2u);

    const std::string link = good.path + ".link.csv";
    ASSERT_EQ(symlink(good.path.c_str(), link.c_str()), 0);
    // Without a writer, a blocking open of the FIFO would wait for ever.
    const std::string fifo = good.path + ".fifo.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse files around the cap: the one over it is refused with a log line.
    const CsvFile atCap("1,2,3,4,5,6\n7,8,9,1,2,3\n#");
    ASSERT_EQ(truncate(atCap.path.c_str(), off_t(64) << 20), 0);
    const CsvFile overCap("1,2,3,4,5,6\n7,8,9,1,2,3\n#");
    ASSERT_EQ(truncate(overCap.path.c_str(), (off_t(64) << 20) + 1), 0);

    const struct {
        std::string path;
        size_t keyFrames;
        const char* alert;
    } cases[] = {
        {atCap.path, 2, ""},
        {link, 0, "The file is a symbolic link: choose the file it points to."},
        {fifo, 0, "The file is not a regular file."},
        {overCap.path, 0, "The file holds 67108865 bytes: a camera path file may hold at most 64 MiB."},
        {good.path + ".missing.csv", 0, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const auto r = presets::ImportCsvPath(c.path, 1.0f);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.keyFrames.size(), c.keyFrames) << c.path;
        EXPECT_EQ(r.lineAlert, c.alert) << c.path;
        EXPECT_EQ(r.refused, *c.alert != 0) << c.path;
        EXPECT_EQ(log.find("more than the") != std::string::npos, c.path == overCap.path) << log;
    }
    std::remove(link.c_str());
    std::remove(fifo.c_str());
}

// A path of more key frames than the cap is refused as a whole, with the alert naming the first
// line beyond it; one of exactly the cap is read whole.
TEST(CsvImport, KeyFramesBeyondTheCapRefuseTheFile) {
    constexpr size_t kCap = presets::kCsvMaxKeyFrames;
    const struct {
        size_t lines;
        bool refused;
    } cases[] = {{kCap - 1, false}, {kCap, false}, {kCap + 1, true}, {kCap * 8, true}};
    for (const auto& c : cases) {
        std::string bytes = "# a comment first\n";
        bytes.reserve(c.lines * 12 + 32);
        for (size_t i = 0; i < c.lines; ++i)
            bytes += "0,0,0,1,0,0\n";
        const auto r = Import(bytes);
        EXPECT_EQ(r.refused, c.refused) << c.lines;
        if (c.refused) {
            EXPECT_TRUE(r.keyFrames.empty()) << c.lines;
            EXPECT_EQ(r.lineAlert, "Too many key frames at line " + std::to_string(kCap + 2) +
                                       ": a path holds at most " + std::to_string(kCap) + ".");
        } else {
            ASSERT_EQ(r.keyFrames.size(), c.lines);
            EXPECT_EQ(r.keyFrames.back().time, double(c.lines - 1) * presets::kCsvKeyFrameSpacing);
            EXPECT_TRUE(r.lineAlert.empty()) << c.lines;
        }
    }
}

// Numbers in the forms strtod reads beyond from_chars' own.
TEST(CsvImport, NumbersInEveryFormThatWasReadBefore) {
    const struct {
        const char* line;
        float x;
    } cases[] = {{"+1.5,2,3,4,5,6", 1.5f},
                 {"0x1p3,2,3,4,5,6", 8.0f},
                 {"  -2,2,3,4,5,6", -2.0f},
                 {".5,2,3,4,5,6", 0.5f},
                 {"1e2,2,3,4,5,6", 100.0f}};
    for (const auto& c : cases) {
        const auto r = Import(std::string(c.line) + "\n");
        ASSERT_EQ(r.keyFrames.size(), 1u) << c.line;
        EXPECT_EQ(r.keyFrames[0].position.x(), c.x) << c.line;
    }
    EXPECT_EQ(Import("+-1,2,3,4,5,6\n").lineAlert, "Cannot read a position at line 1.");
}

TEST(CsvImport, TheOpenPanelOffersFoldersAndCsvFiles) {
    EXPECT_TRUE(presets::IsCsvPathCandidate("/home/u/path.csv", false));
    EXPECT_TRUE(presets::IsCsvPathCandidate("/home/u/folder", true));
    EXPECT_FALSE(presets::IsCsvPathCandidate("/home/u/path.CSV", false));
    EXPECT_FALSE(presets::IsCsvPathCandidate("/home/u/path.csv.txt", false));
    EXPECT_FALSE(presets::IsCsvPathCandidate("/home/u.csv/path", false));
}

}  // namespace
