// Encoding the same RGB frames into an H.264 MP4, as a ratio to the ffmpeg command line in the same
// run: rawvideo RGB piped in, libx264 out with the same preset, bit rate, frame rate and thread
// count. Both sides are timed from the first frame handed over to the finished file, in interleaved
// rounds. 1920 x 1080; LR_BENCH_SMOKE=1 runs one round of a few 64 x 48 frames. Arguments are
// ignored.

#include "movie/LumaroamMovieEncoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Both sides get this count, as settings.threads for our encoder and as -threads for ffmpeg, so
// neither side has more workers.
constexpr int kThreads = 4;
constexpr int kFrameRate = 30;
// ffmpeg is given kBitRate * 1024 in bit/s, so 1500 becomes -b:v 1536000.
constexpr int kBitRate = 1500;  // units of 1024 bit/s, as the movie settings give it

// Wall-clock time on a monotonic clock whose epoch is arbitrary, so only differences between two
// calls mean anything; it also counts time spent in the ffmpeg child process and in encoder
// threads.
double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Frames with motion and some texture, so that the codec has real work: a moving gradient with a
// grid and low-amplitude noise.
std::vector<std::vector<uint8_t>> MakeFrames(int width, int height, int count) {
    std::vector<std::vector<uint8_t>> frames(static_cast<size_t>(count));
    // One generator state runs across all frames and pixels, seeded with 1, so every run makes the
    // same frames while no two frames share their noise.
    uint32_t state = 1;
    for (int k = 0; k < count; ++k) {
        auto& frame = frames[size_t(k)];
        frame.resize(size_t(width) * height * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                state = state * 1664525u + 1013904223u;
                // The top three bits give 0..7, so the noise lies in -4..3.
                const int noise = int(state >> 29) - 4;
                // Grid lines are 2 pixels wide every 64 columns and every 48 rows, and they move 3
                // pixels left and 1 pixel up per frame.
                const bool grid = ((x + 3 * k) % 64 < 2) || ((y + k) % 48 < 2);
                uint8_t* p = &frame[(size_t(y) * width + x) * 3];
                // The red ramp shifts 6 pixels per frame and saturates: at 1920 wide, x = 1919 in
                // frame 47 gives (1919 + 282) * 255 / 1920 = 292, clamped to 255.
                p[0] = uint8_t(std::clamp(((x + 6 * k) * 255 / width) + noise, 0, 255));
                p[1] = uint8_t(std::clamp(((y + 2 * k) * 255 / height) + noise, 0, 255));
                // Off the grid, blue is 96 plus twice the noise, so 88..102.
                p[2] = uint8_t(grid ? 240 : std::clamp(96 + noise * 2, 0, 255));
            }
    }
    return frames;
}

// Returns -1 when libavformat cannot open the file, otherwise the number of packets read across
// every stream in it.
int CountPackets(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int packets = 0;
    AVPacket* packet = av_packet_alloc();
    // av_read_frame returns a negative value both at the end and on error, so a damaged file
    // yields a short count rather than a failure; each packet is unreferenced before the next read
    // reuses it.
    while (av_read_frame(format, packet) == 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

double Ours(const std::vector<std::vector<uint8_t>>& frames, int width, int height, const std::string& path) {
    movie::MovieEncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.frameRate = kFrameRate;
    settings.bitRate = kBitRate;
    settings.shouldUseDefaultBitRate = false;
    settings.threads = kThreads;
    std::mutex mutex;
    std::condition_variable ready;
    // Set by the ready handler under the mutex and waited on by the frame loop.
    bool announced = false;

    // Timing starts before the encoder is created, as the ffmpeg side pays for starting its
    // process, and it ends only after Stop returns.
    const double start = Seconds();
    auto encoder = movie::LumaroamMovieEncoder::Create(path, settings, nullptr);
    if (!encoder || !encoder->Start())
        return -1.0;
    encoder->SetReadyHandler([&] {
        std::lock_guard lock(mutex);
        announced = true;
        ready.notify_one();
    });
    for (const auto& frame : frames) {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                // Cleared before the attempt and not after it: an announcement made while
                // EncodeOneFrame runs then survives, and the wait below returns at once instead of
                // sleeping.
                announced = false;
            }
            // The stride is width * 3 bytes of packed RGB, 5760 at 1920 wide.
            const auto result = encoder->EncodeOneFrame({frame.data(), width, height, width * 3});
            // Any result other than Appended or Failed means the same frame is tried again after
            // the wait.
            if (result == movie::AppendResult::Appended)
                break;
            if (result == movie::AppendResult::Failed)
                return -1.0;
            std::unique_lock lock(mutex);
            // The predicate makes a missed or spurious wake-up harmless; without an announcement
            // each retry waits at most 50 ms.
            ready.wait_for(lock, std::chrono::milliseconds(50), [&] { return announced; });
        }
    }
    if (!encoder->Stop())
        return -1.0;
    return Seconds() - start;
}

double Reference(const std::vector<std::vector<uint8_t>>& frames, int width, int height,
                 const std::string& path) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " +
        std::to_string(width) + "x" + std::to_string(height) + " -r " + std::to_string(kFrameRate) +
        " -i pipe:0 -c:v libx264 -preset " + movie::LumaroamMovieEncoder::kX264Preset + " -b:v " +
        std::to_string(kBitRate * 1024) + " -threads " + std::to_string(kThreads) +
        " -pix_fmt yuv420p -f mp4 '" + path + "'";
    // This start includes launching ffmpeg and loading its libraries, which StartUp measures
    // separately.
    const double start = Seconds();
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr)
        return -1.0;
    for (const auto& frame : frames)
        if (std::fwrite(frame.data(), 1, frame.size(), pipe) != frame.size()) {
            pclose(pipe);
            return -1.0;
        }
    // pclose waits for ffmpeg to exit, so the time includes it finishing the MP4; a non-zero exit
    // status counts as a failure.
    if (pclose(pipe) != 0)
        return -1.0;
    return Seconds() - start;
}

// Starting the ffmpeg process and loading its libraries, which the reference pays on every run.
double StartUp() {
    const double start = Seconds();
    if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0)
        return -1.0;
    return Seconds() - start;
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    // Takes a copy, so the caller's order stays; with an even count this is the upper middle, so
    // with 4 values it is the third smallest.
    return times[times.size() / 2];
}

void Summary(const char* name, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    std::printf("%-8s min %.3f s  median %.3f s  max %.3f s\n", name, times.front(), times[times.size() / 2],
                times.back());
}

}  // namespace

int main() {
    // Any value of the variable, even 0, selects the small run.
    const bool smoke = std::getenv("LR_BENCH_SMOKE") != nullptr;
    const int width = smoke ? 64 : 1920;
    const int height = smoke ? 48 : 1080;
    const int frameCount = smoke ? 4 : 48;
    const int rounds = smoke ? 1 : 5;
    // Checked once before any frames are made, so a missing encoder costs nothing and exits with
    // 1.
    if (std::system("ffmpeg -hide_banner -loglevel error -h encoder=libx264 > /dev/null 2>&1") != 0) {
        std::printf("the ffmpeg command line with libx264 is missing: nothing measured\n");
        return 1;
    }
    const auto frames = MakeFrames(width, height, frameCount);
    // The process id in the folder name keeps runs that overlap from sharing files.
    const auto folder =
        std::filesystem::temp_directory_path() / ("lr-movie-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Both paths are rewritten every round, so the files inspected after the loop are those of the
    // last round.
    const std::string ourPath = (folder / "ours.mp4").string();
    const std::string referencePath = (folder / "ffmpeg.mp4").string();

    std::vector<double> ours, reference, startUp;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first, so that neither always meets a warm or a cold machine.
        for (int side = 0; side < 2; ++side) {
            // Round 0 runs ours and then ffmpeg, round 1 runs ffmpeg and then ours, and so on.
            const bool oursNow = (side == 0) == (r % 2 == 0);
            const double t = oursNow ? Ours(frames, width, height, ourPath)
                                     : Reference(frames, width, height, referencePath);
            if (t < 0) {
                std::printf("%s failed: nothing measured\n", oursNow ? "our encoder" : "ffmpeg");
                std::filesystem::remove_all(folder);
                return 1;
            }
            (oursNow ? ours : reference).push_back(t);
        }
        // Measured once per round, after both sides, to be subtracted from ffmpeg's median below.
        startUp.push_back(StartUp());
    }
    std::printf(
        "%d x %d, %d frames handed over, libx264 preset %s, %d kbit/s (x1024), %d threads, %d rounds\n",
        width, height, frameCount, movie::LumaroamMovieEncoder::kX264Preset, kBitRate, kThreads, rounds);
    // A file that cannot be opened shows as -1 frames.
    std::printf("frames in the files: ours %d, ffmpeg %d; sizes: ours %ju bytes, ffmpeg %ju bytes\n",
                CountPackets(ourPath), CountPackets(referencePath),
                uintmax_t(std::filesystem::file_size(ourPath)),
                uintmax_t(std::filesystem::file_size(referencePath)));
    Summary("ours", ours);
    Summary("ffmpeg", reference);
    Summary("start-up", startUp);
    // The median ratio and the min ratio each come from their own sorted lists, so they compare
    // whole distributions, not the two results of one round.
    std::printf(
        "ratio ours / ffmpeg: median %.3f, min %.3f (aim: at most 1.1)\n", Median(ours) / Median(reference),
        *std::min_element(ours.begin(), ours.end()) / *std::min_element(reference.begin(), reference.end()));
    // Removes ffmpeg's process start from its median; when start-up comes close to that median,
    // the divisor nears zero and this ratio grows large.
    std::printf("ratio ours / (ffmpeg - its start-up): median %.3f\n",
                Median(ours) / (Median(reference) - Median(startUp)));
    std::filesystem::remove_all(folder);
    return 0;
}
