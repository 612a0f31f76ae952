// The plug-in's progress line on its own: silent for a step within the quiet time; after it, each
// stage as it starts, its percentage while it has one, its name again while it has none, and the
// done line only for a step that ended well.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ProgressLine.h"

namespace {

using namespace std::chrono_literals;

// The lines a progress line says, kept for the test to wait on.
class Lines {
public:
    ProgressLine::Sink sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            added_.notify_all();
        };
    }

    // Waits for a line from `from` on that matches pattern; its index, or -1 at the deadline.
    int waitFor(const std::string& pattern, size_t from = 0) {
        const std::regex re(pattern);
        std::unique_lock lock(mutex_);
        int found = -1;
        added_.wait_for(lock, 20s, [&] {
            for (size_t i = from; i < lines_.size(); ++i)
                if (std::regex_match(lines_[i], re))
                    return (found = int(i)) >= 0;
            return false;
        });
        return found;
    }

    std::vector<std::string> all() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

const std::string kTime = R"(\d+\.\d s)";

TEST(ProgressLineTest, AStepWithinTheQuietTimeSaysNothing) {
    Lines lines;
    {
        ProgressLine progress("reading a.obj", "importing the file", lines.sink(), {1h, 1ms});
        progress.fraction(0.5);
        progress.stage("converting the meshes");
        progress.done();
    }
    EXPECT_TRUE(lines.all().empty());
}

TEST(ProgressLineTest, ALongStepSaysItsStagesAndPercentagesThenDone) {
    Lines lines;
    ProgressLine progress("reading big.obj", "importing the file", lines.sink(), {0ms, 5ms});
    const int stage = lines.waitFor("reading big\\.obj: " + kTime + ": importing the file");
    ASSERT_GE(stage, 0);
    progress.fraction(0.425);
    const int percent = lines.waitFor("reading big\\.obj: " + kTime + ": 42%", size_t(stage));
    ASSERT_GT(percent, stage);

    // A stage without a percentage is named again at each interval.
    progress.stage("building the scene");
    const int second = lines.waitFor("reading big\\.obj: " + kTime + ": building the scene", size_t(percent));
    ASSERT_GT(second, percent);
    ASSERT_GT(lines.waitFor("reading big\\.obj: " + kTime + ": building the scene", size_t(second) + 1),
              second);
    progress.fraction(1);
    ASSERT_GE(lines.waitFor("reading big\\.obj: " + kTime + ": 100%", size_t(second)), 0);

    progress.done();
    const std::vector<std::string> said = lines.all();
    EXPECT_TRUE(std::regex_match(said.back(), std::regex("reading big\\.obj: done after " + kTime)))
        << said.back();
    // No line after the done line.
    progress.stage("too late");
    EXPECT_EQ(lines.all().size(), said.size());
}

TEST(ProgressLineTest, AStepThatFailsEndsWithoutTheDoneLine) {
    Lines lines;
    {
        ProgressLine progress("uploading house", "sending the meshes", lines.sink(), {0ms, 1h});
        ASSERT_GE(lines.waitFor("uploading house: " + kTime + ": sending the meshes"), 0);
    }
    for (const std::string& line : lines.all())
        EXPECT_EQ(line.find("done"), std::string::npos) << line;
}

}  // namespace
