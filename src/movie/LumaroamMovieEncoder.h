#pragma once

// Writes an H.264 movie in an MPEG-4 container (whatever the file name's extension) from RGB
// frames, with libavformat, libavcodec (libx264) and libswscale.
//
// Frames are copied into a small set of slots and converted and encoded on the encoder's own
// thread, so that appending never waits for the codec or the disk. While every slot is busy the
// encoder is not ready: EncodeOneFrame refuses the frame, and the ready handler runs once a slot is
// free again. Frame k gets the presentation time k / frameRate.
//
// The movie is written to a new file beside the destination and renamed over it once complete, so
// that a file already there stays until then. Any failure (a refused frame, a failed conversion,
// encoding or write, a full disk) ends the movie: the partial file is removed, the destination left
// as it was, every later append and Stop report failure, and the ready handler runs so that a
// caller waiting for readiness learns of it.

#include "movie/MovieFrameSink.h"

#include "base/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace movie {

struct MovieEncoderSettings {
    int width = 320;  // even, 16 to 8192
    int height = 240;
    int frameRate = 30;                   // 1 to 120 frames per second
    int bitRate = 1500;                   // average, in units of 1024 bit/s (16 to 500000)
    bool shouldUseDefaultBitRate = true;  // leave the rate to the encoder (constant quality)
    int threads = 0;                      // codec threads; 0 lets the codec choose
};

class LumaroamMovieEncoder final : public MovieFrameSink {
public:
    // The x264 speed preset of every movie.
    static constexpr const char* kX264Preset = "medium";

    // Prepares a movie that will replace whatever regular file or link is at `path` once it is
    // complete. Returns null with a message in `error` when the settings are invalid, the path is a
    // folder, the new file cannot be created beside it, or the codec cannot be opened; no new file
    // is left then.
    static std::unique_ptr<LumaroamMovieEncoder>
    Create(const std::string& path, const MovieEncoderSettings& settings, std::string* error);

    // A started movie that was not stopped is finished (its file kept, complete); one that was
    // never started is removed.
    ~LumaroamMovieEncoder() override;

    LumaroamMovieEncoder(const LumaroamMovieEncoder&) = delete;
    LumaroamMovieEncoder& operator=(const LumaroamMovieEncoder&) = delete;

    // Called on the encoder's thread when a refused frame can now be appended, or when the movie
    // has failed. Set it before Start; it must not call back into the encoder synchronously.
    void SetReadyHandler(std::function<void()> handler);

    // Writes the container header; frame 0 starts at time 0. False (and the file removed) on failure.
    bool Start();

    // Appends one frame at presentation time frameCount() / frameRate(). A frame of another size
    // than the movie's is refused, which fails the movie. An append before Start or after Stop
    // answers Failed and changes nothing.
    AppendResult EncodeOneFrame(const RgbFrame& frame) override;

    bool IsReadyForMoreMediaData() const;
    bool HasFailed() const;

    // Encodes what is queued, drains the codec, writes the trailer and moves the file to the path:
    // the file is complete when it returns true. False when the movie failed (its file is then gone,
    // and what was at the path stays). Waits for the encoder's
    // thread; Finish is the same without waiting, `done` running on the encoder's thread.
    bool Stop();
    void Finish(std::function<void(bool ok)> done);

    int64_t frameCount() const { return frameCount_; }
    int frameRate() const { return settings_.frameRate; }
    int width() const { return settings_.width; }
    int height() const { return settings_.height; }
    const std::string& path() const { return path_; }

private:
    enum class State {
        Created,
        Started,
        Finishing,
        Finished,
        Failed
    };
    static constexpr int kSlotCount = 3;

    LumaroamMovieEncoder(std::string path, const MovieEncoderSettings& settings);

    bool Open(std::string* error);
    void EncodeSlot(int slot, int64_t pts);
    bool SendAndWrite(AVFrame* frame, std::string* error);
    bool FinishOnWorker();
    void FailOnWorker(const std::string& reason);
    void Release();
    void NotifyReady();

    const std::string path_;
    std::string temporaryPath_;  // where the movie is written until it is complete
    const MovieEncoderSettings settings_;
    int64_t frameCount_ = 0;  // caller's thread only

    // Owned by the encoder's thread once the movie is started.
    int fd_ = -1;
    bool ownsFile_ = false;  // the file at temporaryPath_ is ours to remove on failure
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* yuv_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scaler_ = nullptr;

    mutable std::mutex mutex_;
    State state_ = State::Created;
    bool slotBusy_[kSlotCount] = {};
    bool waiting_ = false;  // a frame was refused: announce the next free slot
    std::function<void()> readyHandler_;
    std::vector<uint8_t> slots_[kSlotCount];  // tight RGB rows; a busy slot belongs to the worker

    SerialQueue queue_{"movie-encoder"};  // last: its thread stops first
};

}  // namespace movie
