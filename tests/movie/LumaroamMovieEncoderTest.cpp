/*
 * Exercises LumaroamMovieEncoder from Create through Start and EncodeOneFrame to Stop or Finish.
 * It checks output with ProbeMovie: an isom container holding h264 with the expected frame times
 * and centre colours. EncodeOneFrame answers NotReady, Appended or Failed, and helpers retry
 * NotReady until a deadline. Movies are written beside their destination and replace it only once
 * complete, so failed, refused or unstarted movies must leave the old file and nothing else. Child
 * processes with file-size or address-space limits stand in for a full disk and a lack of memory.
 * The last tests drive MovieFrameLoop over the real encoder with a MainQueue standing in for the
 * GUI thread.
 */
#include "movie/LumaroamMovieEncoder.h"
#include "movie/MovieFrameLoop.h"

#include "../base/TempFolder.h"
#include "MovieProbe.h"
#include "MovieTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace movie;
namespace fs = std::filesystem;

namespace {

// Defaults to 64 x 48 at 30 frames a second; every other setting is left as MovieEncoderSettings
// makes it.
MovieEncoderSettings Tiny(int width = 64, int height = 48, int frameRate = 30) {
    MovieEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frameRate = frameRate;
    return settings;
}

// Appends frames 0 .. count - 1 (camera k for frame k), waiting out a busy encoder.
void AppendFrames(LumaroamMovieEncoder& encoder, int count) {
    for (int k = 0; k < count; ++k) {
        const MovieFrame frame = MakeFrame(k, encoder.width(), encoder.height());
        // Each frame gets its own 30 seconds; if the encoder never accepts it, result is still
        // NotReady and the assertion below fails rather than the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        AppendResult result;
        while ((result = encoder.EncodeOneFrame(frame.pixels)) == AppendResult::NotReady &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(result, AppendResult::Appended) << "frame " << k;
    }
}

// At 30 frames a second, frame 3 must start at 0.1 s, and 6 frames must last 0.2 s. The colour
// tolerance of 12 per channel leaves room for lossy compression.
void ExpectMovie(const std::string& path, int width, int height, int frameRate, int frames) {
    const ProbedMovie movie = ProbeMovie(path);
    ASSERT_TRUE(movie.opened) << path;
    EXPECT_EQ(movie.majorBrand, "isom");
    EXPECT_EQ(movie.codec, "h264");
    EXPECT_EQ(movie.width, width);
    EXPECT_EQ(movie.height, height);
    ASSERT_EQ(movie.packetTimes.size(), size_t(frames));
    for (int k = 0; k < frames; ++k)
        EXPECT_NEAR(movie.packetTimes[size_t(k)], double(k) / frameRate, 1e-6) << "frame " << k;
    EXPECT_NEAR(movie.duration, double(frames) / frameRate, 1e-6);
    ASSERT_EQ(movie.centreColours.size(), size_t(frames));
    for (int k = 0; k < frames; ++k) {
        const auto expected = CameraColour(k);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(movie.centreColours[size_t(k)][size_t(c)], expected[size_t(c)], 12)
                << "frame " << k << " channel " << c;
    }
}

// For a death test's child: with the file size limited to 8 KiB as a full disk would refuse writes,
// feeds a 256 x 256 movie at `path` with noise (which does not compress) until a frame fails or 60
// are in. Returns what Stop() says; ends the child with status 2 when the movie does not start.
bool WriteNoiseUntilRefused(const std::string& path, uint32_t seed) {
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
    // child, so the encoder sees the refusal.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto encoder = LumaroamMovieEncoder::Create(path, Tiny(256, 256), nullptr);
    if (!encoder || !encoder->Start())
        std::_Exit(2);
    // 256 x 256 RGB, so each row is 768 bytes.
    std::vector<uint8_t> noise(256 * 256 * 3);
    uint32_t state = seed;
    for (int k = 0; k < 60; ++k) {
        for (uint8_t& byte : noise) {
            // A seeded linear congruential generator, keeping each run's noise the same; the top
            // byte of the state is used.
            state = state * 1664525u + 1013904223u;
            byte = uint8_t(state >> 24);
        }
        AppendResult result;
        while ((result = encoder->EncodeOneFrame({noise.data(), 256, 256, 256 * 3})) ==
               AppendResult::NotReady)
            std::this_thread::yield();
        // The first failed frame ends feeding; Stop then reports the outcome of the whole movie.
        if (result == AppendResult::Failed)
            break;
    }
    return encoder->Stop();
}

}  // namespace

// The probe must find an isom container with h264 in each case, though the extensions are .mp4,
// .mov and .m4v.
TEST(LumaroamMovieEncoder, WritesH264InMpeg4WhateverTheExtension) {
    struct Case {
        const char* name;
        int width, height, frameRate, frames;
        bool defaultBitRate;
        int bitRate;
        // Looked for as a substring of the encoder settings string that ProbeMovie reads back.
        const char* rateControl;  // as x264 reports it
    };
    const Case cases[] = {
        {"default.mp4", 64, 48, 30, 6, true, 1500, "rc=crf"},
        {"rate.mov", 64, 48, 25, 5, false, 2000, "bitrate=2048 "},  // 2000 x 1024 bit/s
        {"other.m4v", 96, 64, 24, 4, true, 1500, "rc=crf"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieEncoderSettings settings = Tiny(c.width, c.height, c.frameRate);
        // With the default bit rate the encoder is expected to use constant-quality (crf) control,
        // ignoring bitRate.
        settings.shouldUseDefaultBitRate = c.defaultBitRate;
        settings.bitRate = c.bitRate;
        const std::string path = folder.file(c.name);
        std::string error;
        auto encoder = LumaroamMovieEncoder::Create(path, settings, &error);
        ASSERT_TRUE(encoder) << error;
        ASSERT_TRUE(encoder->Start());
        AppendFrames(*encoder, c.frames);
        EXPECT_EQ(encoder->frameCount(), c.frames);
        ASSERT_TRUE(encoder->Stop());
        ExpectMovie(path, c.width, c.height, c.frameRate, c.frames);
        EXPECT_NE(ProbeMovie(path).encoderSettings.find(c.rateControl), std::string::npos)
            << ProbeMovie(path).encoderSettings;
    }
}

// Each movie replaces whatever is at the path: first a plain file, then a symbolic link whose
// target must survive untouched.
TEST(LumaroamMovieEncoder, ReplacesTheFileOrLinkAtThePath) {
    TempFolder folder;
    const std::string path = folder.file("movie.mp4");
    std::ofstream(path) << "an older file";
    const std::string target = folder.file("target.txt");
    std::ofstream(target) << "keep me";
    const std::string link = folder.file("link.mp4");
    fs::create_symlink(target, link);

    for (const std::string& p : {path, link}) {
        auto encoder = LumaroamMovieEncoder::Create(p, Tiny(), nullptr);
        ASSERT_TRUE(encoder);
        ASSERT_TRUE(encoder->Start());
        AppendFrames(*encoder, 2);
        ASSERT_TRUE(encoder->Stop());
        ExpectMovie(p, 64, 48, 30, 2);
    }
    // The link itself was replaced by a regular file, not written through.
    EXPECT_FALSE(fs::is_symlink(link));
    std::string kept;
    std::getline(std::ifstream(target), kept);
    EXPECT_EQ(kept, "keep me");
}

TEST(LumaroamMovieEncoder, UnwritableDestinationGivesNoEncoderAndNoFile) {
    TempFolder folder;
    fs::create_directory(folder.path() / "a folder");
    std::ofstream(folder.file("plain")) << "x";
    // A missing parent folder, an existing folder at the path, and a regular file used as a
    // parent.
    const std::string destinations[] = {
        folder.file("missing/movie.mp4"),
        folder.file("a folder"),
        folder.file("plain/movie.mp4"),
    };
    for (const std::string& path : destinations) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(LumaroamMovieEncoder::Create(path, Tiny(), &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(fs::is_directory(folder.path() / "a folder"));
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
    // Only "a folder" and "plain" remain, so no failed Create left a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

TEST(LumaroamMovieEncoder, RefusesInvalidSettings) {
    struct Case {
        const char* what;
        MovieEncoderSettings settings;
    };
    MovieEncoderSettings noRate = Tiny();
    noRate.shouldUseDefaultBitRate = false;
    noRate.bitRate = 0;
    MovieEncoderSettings hugeRate = noRate;
    hugeRate.bitRate = 500001;
    // Width and height must be even; 14 is rejected while 16 is accepted. Frame rates 0 and 121
    // are rejected and 1 accepted. A bit rate of 0 or 500001 is rejected when the default is off.
    const Case cases[] = {
        {"odd width", Tiny(65, 48)},        {"odd height", Tiny(64, 47)},    {"too narrow", Tiny(14, 48)},
        {"too tall", Tiny(64, 8194)},       {"no size", Tiny(0, 0)},         {"negative", Tiny(-64, 48)},
        {"no frame rate", Tiny(64, 48, 0)}, {"too fast", Tiny(64, 48, 121)}, {"no bit rate", noRate},
        {"huge bit rate", hugeRate},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(LumaroamMovieEncoder::Create(folder.file("movie.mp4"), c.settings, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(fs::exists(folder.file("movie.mp4"))) << c.what;
    }
    // The limits themselves are accepted.
    EXPECT_TRUE(LumaroamMovieEncoder::Create(folder.file("small.mp4"), Tiny(16, 16, 1), nullptr));
}

// Each bad frame comes after two good ones. From then on even a good frame fails, Stop reports
// false, and the file is gone before and after the encoder is destroyed.
TEST(LumaroamMovieEncoder, FrameOfAnotherSizeEndsTheMovieAndRemovesTheFile) {
    const MovieFrame good = MakeFrame(0, 64, 48);
    struct Case {
        const char* what;
        RgbFrame frame;
    };
    const Case cases[] = {
        {"wider", MakeFrame(0, 66, 48).pixels},
        {"shorter", MakeFrame(0, 64, 46).pixels},
        {"rows too short", RgbFrame{good.pixels.pixels, 64, 48, 64 * 3 - 1}},
        {"no pixels", RgbFrame{nullptr, 64, 48, 64 * 3}},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.file("movie.mp4");
        auto encoder = LumaroamMovieEncoder::Create(path, Tiny(), nullptr);
        ASSERT_TRUE(encoder);
        // Atomic because the handler can be called from the encoder's thread.
        std::atomic<int> announced{0};
        encoder->SetReadyHandler([&] { ++announced; });
        ASSERT_TRUE(encoder->Start());
        AppendFrames(*encoder, 2);
        EXPECT_EQ(encoder->EncodeOneFrame(c.frame), AppendResult::Failed);
        EXPECT_EQ(encoder->EncodeOneFrame(good.pixels), AppendResult::Failed);
        EXPECT_TRUE(encoder->HasFailed());
        EXPECT_FALSE(encoder->Stop());
        EXPECT_EQ(announced.load(), 1);
        EXPECT_FALSE(fs::exists(path));
        encoder.reset();
        EXPECT_FALSE(fs::exists(path));
    }
}

// A write that the file system refuses (here the file-size limit, like a full disk) fails the movie
// and leaves no partial file.
TEST(LumaroamMovieEncoder, FailedWriteRemovesThePartialFile) {
    TempFolder folder;
    const std::string path = folder.file("movie.mp4");
    auto writeUntilRefused = [&] {
        // _Exit skips every destructor in the child. The exit code is 0 only when Stop reported
        // failure and no file remains.
        std::_Exit(!WriteNoiseUntilRefused(path, 12345) && !fs::exists(path) ? 0 : 1);
    };
    EXPECT_EXIT(writeUntilRefused(), testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(path));
}

// Out of address space for the encoder's thread, Create reports it and leaves no file; it used to
// let the thread's exception through to the caller.
TEST(LumaroamMovieEncoder, NoThreadForTheEncoderIsAnErrorNotAnException) {
    // Under the threadsafe style the child re-runs the test binary from the start, so it reaches
    // this body on its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempFolder folder;
    const std::string path = folder.file("movie.mp4");
    const auto starved = [&] {
        // Reads the process's current virtual size in kB from the Linux status file.
        long long kilobytes = 0;
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (std::sscanf(line.c_str(), "VmSize: %lld kB", &kilobytes) == 1)
                break;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // With a VmSize of 200000 kB, the limit becomes 201024 kB in bytes: 1 MiB of headroom.
        limit.rlim_cur = rlim_t(kilobytes + 1024) * 1024;  // less than a thread's stack
        setrlimit(RLIMIT_AS, &limit);
        std::string error;
        const bool created = LumaroamMovieEncoder::Create(path, Tiny(), &error) != nullptr;
        const bool refused = !created && !error.empty() && !fs::exists(path);
        // The threadsafe style runs the test again in the child, which made a folder of its own
        // above; _Exit would leave it behind.
        std::error_code ignored;
        fs::remove_all(folder.path(), ignored);
        std::_Exit(refused ? 0 : 1);
    };
    EXPECT_EXIT(starved(), testing::ExitedWithCode(0), "");
    // The child removed its own folder, and the parent's is empty because Create left nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 0);
}

// An encoder destroyed after Start still completes its file with 3 frames. One never started must
// leave nothing at its path once destroyed.
TEST(LumaroamMovieEncoder, DestroyedStartedMovieIsCompleteAndUnstartedOneIsGone) {
    TempFolder folder;
    const std::string started = folder.file("started.mp4");
    const std::string unstarted = folder.file("unstarted.mp4");
    {
        auto encoder = LumaroamMovieEncoder::Create(started, Tiny(), nullptr);
        ASSERT_TRUE(encoder && encoder->Start());
        AppendFrames(*encoder, 3);
    }
    ExpectMovie(started, 64, 48, 30, 3);
    {
        auto encoder = LumaroamMovieEncoder::Create(unstarted, Tiny(), nullptr);
        ASSERT_TRUE(encoder);
        // Written beside the destination until it is complete.
        EXPECT_FALSE(fs::exists(unstarted));
        // started.mp4 plus the unstarted movie's file beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
    }
    EXPECT_FALSE(fs::exists(unstarted));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

// A movie that fails (a frame of another size, a write the file system refuses as a full disk
// would, a movie never started) leaves the file that was at its path as it was, and nothing else.
TEST(LumaroamMovieEncoder, FailedMovieKeepsTheFileItWouldReplace) {
    TempFolder folder;
    const std::string path = folder.file("movie.mp4");
    auto expectOldFileOnly = [&](const char* what) {
        std::string kept;
        std::getline(std::ifstream(path), kept);
        EXPECT_EQ(kept, "an older movie") << what;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1) << what;
    };
    std::ofstream(path) << "an older movie";

    {
        auto encoder = LumaroamMovieEncoder::Create(path, Tiny(), nullptr);
        ASSERT_TRUE(encoder && encoder->Start());
        AppendFrames(*encoder, 2);
        EXPECT_EQ(encoder->EncodeOneFrame(MakeFrame(0, 66, 48).pixels), AppendResult::Failed);
        EXPECT_FALSE(encoder->Stop());
    }
    expectOldFileOnly("frame of another size");

    // Destroyed at once without Start.
    LumaroamMovieEncoder::Create(path, Tiny(), nullptr).reset();
    expectOldFileOnly("never started");

    // Exit code 0 only when Stop reports the refused movie as failed.
    auto writeUntilRefused = [&] { std::_Exit(WriteNoiseUntilRefused(path, 777) ? 1 : 0); };
    EXPECT_EXIT(writeUntilRefused(), testing::ExitedWithCode(0), "");
    expectOldFileOnly("full disk");
}

// The frame loop over the real encoder: the renderer delivers at once, so the encoder's slots fill
// and the loop must wait for its ready announcements (handed to the test's thread as the
// application hands them to the GUI thread).
class MovieWithEncoder : public testing::Test {
protected:
    // cameraBeforeFrame must be at least frames (1000 below) for no cancellation; otherwise Cancel
    // runs when that camera is requested.
    void Run(int frames, int cancelBeforeFrame) {
        std::vector<int> cameras;
        for (int k = 0; k < frames; ++k)
            cameras.push_back(k);
        FakeMoviePath path(cameras, uint32_t(frames));
        auto encoder = LumaroamMovieEncoder::Create(path_, Tiny(), nullptr);
        ASSERT_TRUE(encoder && encoder->Start());
        std::optional<MovieEnd> end;
        MovieFrameLoop loop(path, *encoder, nullptr, [&](MovieEnd e) { end = e; });
        // SinkBecameReady is posted to main_ so the loop is only touched on the test's thread.
        encoder->SetReadyHandler([&] { main_.Post([&] { loop.SinkBecameReady(); }); });
        int waits = 0;
        // Runs on each pass of RunUntil: it counts passes in which the loop waits for the encoder
        // and answers at most one render request per pass.
        auto deliver = [&] {
            if (loop.IsWaitingForSink())
                ++waits;
            if (auto camera = path.TakeRequest()) {
                if (*camera == cancelBeforeFrame)
                    loop.Cancel();
                // camera is captured by value because the posted task runs after this pass
                // returns.
                main_.Post([&, camera] { loop.DidRenderFrame(MakeFrame(*camera, 64, 48)); });
            }
        };
        loop.Start();
        ASSERT_TRUE(main_.RunUntil([&] {
            deliver();
            return end.has_value();
        }));
        EXPECT_EQ(*end, cancelBeforeFrame < frames ? MovieEnd::Cancelled : MovieEnd::Completed);
        ASSERT_TRUE(encoder->Stop());
        // Reports how often the encoder's slots were full; nothing is asserted on it.
        std::printf("%d frames, the loop waited for the encoder %d times\n", frames, waits);
    }

    TempFolder folder_;
    std::string path_ = folder_.file("loop.mp4");
    MainQueue main_;
};

TEST_F(MovieWithEncoder, KeepsEveryFrameInOrder) {
    Run(24, 1000);
    ExpectMovie(path_, 64, 48, 30, 24);
}

TEST_F(MovieWithEncoder, CancelLeavesACompleteShorterMovie) {
    // Cancelled while frame 10 renders: frame 10 is still written, then the movie ends.
    Run(40, 10);
    ExpectMovie(path_, 64, 48, 30, 11);
}

// The application finishes without waiting on the GUI thread: the result arrives on the encoder's
// thread, after the file is complete.
TEST(LumaroamMovieEncoder, FinishReportsOnceTheFileIsComplete) {
    TempFolder folder;
    const std::string path = folder.file("finish.mp4");
    auto encoder = LumaroamMovieEncoder::Create(path, Tiny(), nullptr);
    ASSERT_TRUE(encoder && encoder->Start());
    AppendFrames(*encoder, 4);
    MainQueue main;
    std::optional<bool> finished;
    // The callback posts its result to main, so finished is only written on this thread.
    encoder->Finish([&](bool ok) { main.Post([&, ok] { finished = ok; }); });
    ASSERT_TRUE(main.RunUntil([&] { return finished.has_value(); }));
    EXPECT_TRUE(*finished);
    ExpectMovie(path, 64, 48, 30, 4);
    // After Finish, frames are refused, yet Stop still reports the completed movie as a success.
    EXPECT_EQ(encoder->EncodeOneFrame(MakeFrame(0, 64, 48).pixels), AppendResult::Failed);
    EXPECT_TRUE(encoder->Stop());
}
