// The refusal log's shares of lines: per connection, per process and over all processes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "service/RefusalLog.h"

namespace {

struct Counted {
    int lines = 0, oneByOne = 0, summed = 0;
};

// The log's lines: those of single refusals, and the refusals that the summaries count.
Counted Count(const std::string& log) {
    Counted c;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        ++c.lines;
        if (line.find("refused one") != std::string::npos)
            ++c.oneByOne;
        if (const size_t at = line.find("Refused "); line.find(" more calls from ") != std::string::npos)
            c.summed += std::stoi(line.substr(at + 8));
    }
    return c;
}

}  // namespace

// 64 processes of one connection each, forty refusals apiece within one interval, used to write a
// line for nearly every refusal: all of them together have one share of lines, and every refusal
// is still counted, in a line of its own or in a summary.
TEST(RefusalLog, ManyProcessesTogetherShareOneAllowanceOfLines) {
    using namespace std::chrono_literals;
    RefusalLog log({.interval = 10s});
    const RefusalLog::Clock::time_point start{};
    constexpr int kProcesses = 64, kEach = 40;
    testing::internal::CaptureStderr();
    int firstHeldBack = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kEach; ++i)
            firstHeldBack +=
                log.log(QStringLiteral(":1.%1").arg(p), QStringLiteral("process %1").arg(p),
                        QStringLiteral("refused one"), start + 1s + std::chrono::milliseconds(p));
    const Counted during = Count(testing::internal::GetCapturedStderr());
    EXPECT_EQ(during.oneByOne, RefusalLogLimits{}.allLines);
    EXPECT_EQ(during.lines, during.oneByOne);
    EXPECT_GT(firstHeldBack, 0);

    testing::internal::CaptureStderr();
    // Summed up once the interval is over, then nothing waits any more.
    log.flush(start + 12s);
    EXPECT_FALSE(log.flush(start + 23s));
    EXPECT_EQ(log.heldBack(), 0);
    const Counted after = Count(testing::internal::GetCapturedStderr());
    EXPECT_EQ(during.oneByOne + after.summed, kProcesses * kEach);
    EXPECT_LE(after.lines, 8);

    // The next interval has its share again.
    testing::internal::CaptureStderr();
    log.log(QStringLiteral(":1.99"), QStringLiteral("process 99"), QStringLiteral("refused one"),
            start + 30s);
    EXPECT_EQ(Count(testing::internal::GetCapturedStderr()).oneByOne, 1);
}
