// Identifiers, strings, clock, log and resource folder.
#include "base/CString.h"
#include "base/Log.h"
#include "base/ResourceFolder.h"
#include "base/SystemTime.h"
#include "base/UUIDString.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// The length is 35: groups of 8, 4 and 4 characters, then a final 16 with no hyphen before it,
// plus three hyphens. The version digit is 4, the next group starts with 8, 9, A or B, and hex
// digits are uppercase.
TEST(UUIDString, FormatAndUniqueness) {
    const std::wregex format(L"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{15}");
    std::set<std::wstring> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::wstring id = GenerateUUIDString();
        ASSERT_EQ(id.size(), 35u);
        ASSERT_TRUE(std::regex_match(id, format)) << std::string(id.begin(), id.end());
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// With size n, at most n−1 characters are copied, then a terminator: "hello" with size 5 gives
// "hell", and size 1 gives only the terminator. Prefilling with '#' exposes any write at or past
// the size. A null source gives an empty string, and every case returns 0.
TEST(CopyCString, CopiesAtMostSizeMinusOneAndTerminates) {
    struct Case {
        const char* source;
        size_t size;
        const char* result;
    };
    const Case cases[] = {{"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
                          {"hello", 1, ""},       {"", 8, ""},           {nullptr, 8, ""}};
    for (const auto& c : cases) {
        char buffer[20];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(CopyCString(buffer, c.size, c.source), 0);
        EXPECT_STREQ(buffer, c.result) << c.size;
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "wrote past the size at " << i;
    }
    // Size 0 writes nothing, not even a terminator.
    char untouched[4] = {'a', 'b', 'c', 'd'};
    CopyCString(untouched, 0, "xyz");
    EXPECT_EQ(untouched[0], 'a');
}

TEST(SystemTime, WallClockInSecondsAndSleep) {
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Seconds since the epoch as a double, within one second of the system clock.
    EXPECT_NEAR(GetTimeSeconds(), now, 1.0);

    // The steady clock is used so a wall-clock change cannot shorten the measured sleep.
    const auto start = std::chrono::steady_clock::now();
    SleepMilliseconds(5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

TEST(Log, TimestampedFormattedLinesStayWhole) {
    // Each line needs a millisecond timestamp, a name, a bracketed number and the message. The
    // 3000-character padding makes lines long enough that interleaved writes from the four threads
    // would break the match.
    const std::regex line(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[]+\[\d+\]: thread \d+ line \d+ x{3000})");
    const std::string padding(3000, 'x');
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < 50; ++i)
                Log("thread %d line %d %s\n", t, i, padding.c_str());
        });
    for (auto& thread : threads)
        thread.join();
    const std::string output = testing::internal::GetCapturedStderr();

    std::istringstream lines(output);
    std::string text;
    int count = 0;
    while (std::getline(lines, text)) {
        ++count;
        ASSERT_TRUE(std::regex_match(text, line)) << text.substr(0, 80);
    }
    // 4 threads × 50 lines each.
    EXPECT_EQ(count, 200);  // a trailing newline in the message is not doubled
}

TEST(ResourceFolder, LookupOrder) {
    TempFolder root;
    // From root/bin/lumaroam, the installed folder is found at the sibling path share/lumaroam.
    // Lookup order: argument, installed folder, source tree, then empty.
    const fs::path installed = root.path() / "share" / "lumaroam";
    const fs::path source = root.path() / "src" / "resources";
    fs::create_directories(root.path() / "bin");
    fs::create_directories(source);
    const std::string executable = (root.path() / "bin" / "lumaroam").string();

    // The environment wins, even over an installed folder.
    fs::create_directories(installed);
    EXPECT_EQ(FindResourceFolder("/custom/place", executable, source.string()), "/custom/place");
    // Unset or empty: the folder beside the executable.
    EXPECT_EQ(fs::path(FindResourceFolder(nullptr, executable, source.string())), installed);
    EXPECT_EQ(fs::path(FindResourceFolder("", executable, source.string())), installed);
    // Not installed: the source tree.
    fs::remove_all(root.path() / "share");
    EXPECT_EQ(FindResourceFolder(nullptr, executable, source.string()), source.string());
    // An empty executable path still falls back to the source tree.
    EXPECT_EQ(FindResourceFolder(nullptr, "", source.string()), source.string());
    // Nothing found.
    fs::remove_all(source);
    EXPECT_EQ(FindResourceFolder(nullptr, executable, source.string()), "");
}

TEST(ResourceFolder, UsesTheEnvironmentVariable) {
    // The variable is saved and restored so later tests see the environment unchanged; setenv's
    // final 1 overwrites any existing value.
    const char* old = std::getenv("LUMAROAM_RESOURCES");
    const std::string saved = old ? old : "";
    setenv("LUMAROAM_RESOURCES", "/from/environment", 1);
    EXPECT_EQ(ResourceFolder(), "/from/environment");
    unsetenv("LUMAROAM_RESOURCES");
    // The test binary is not installed, so the source tree's folder is the answer when it exists.
    const fs::path source = fs::path(LR_SOURCE_DIR) / "resources";
    // If the source tree has no resources folder, the answer is an empty path.
    EXPECT_EQ(fs::path(ResourceFolder()), fs::is_directory(source) ? source : fs::path());
    if (old)
        setenv("LUMAROAM_RESOURCES", saved.c_str(), 1);
}
