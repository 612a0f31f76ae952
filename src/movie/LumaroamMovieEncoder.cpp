/*
 * Encodes RGB frames into an H.264 MP4 with FFmpeg, writing a uniquely named temporary file beside
 * the destination and renaming it over the destination only when the movie completes. Create
 * validates the settings, constructs the encoder and runs Open, which creates the file and sets up
 * the muxer, codec, frame and RGB-to-YUV scaler. Start writes the header on the worker queue_.
 * EncodeOneFrame then copies each frame into a free slot and queues EncodeSlot, which converts,
 * frees the slot, encodes and writes. Stop or Finish flush the encoder and rename the file, while
 * FailOnWorker deletes it. mutex_ guards state_, slotBusy_, waiting_ and readyHandler_, and state_
 * moves from Created through Started and Finishing to Finished, or to Failed.
 */
#include "movie/LumaroamMovieEncoder.h"

#include "movie/MovieDefaults.h"

#include "base/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace movie {

namespace {

// Size of the write buffer handed to the custom AVIO context.
constexpr int kIoBufferSize = 1 << 16;

// The buffer is zero-filled, so the result is an empty string if av_strerror writes nothing.
std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string Failure(const char* what, int code) {
    return std::string(what) + ": " + AvError(code);
}

// Reports only the first bad setting. The bit rate is checked only when the default rate is not
// requested.
bool ValidSettings(const MovieEncoderSettings& s, std::string* error) {
    if (!IsValidMovieDimension(s.width) || !IsValidMovieDimension(s.height)) {
        *error = "the movie size must be even and from " + std::to_string(kMinMovieDimension) + " to " +
                 std::to_string(kMaxMovieDimension) + " pixels";
        return false;
    }
    if (!IsValidMovieFrameRate(s.frameRate)) {
        *error = "the frame rate must be from " + std::to_string(kMinMovieFrameRate) + " to " +
                 std::to_string(kMaxMovieFrameRate) + " frames per second";
        return false;
    }
    if (!s.shouldUseDefaultBitRate && !IsValidMovieBitRate(s.bitRate)) {
        *error = "the bit rate must be from " + std::to_string(kMinMovieBitRate) + " to " +
                 std::to_string(kMaxMovieBitRate) + " kbit/s";
        return false;
    }
    if (s.threads < 0 || s.threads > 64) {
        *error = "the thread count must be from 0 to 64";
        return false;
    }
    return true;
}

}  // namespace

// The container is written through our own descriptor, opened with O_EXCL and O_NOFOLLOW, so that
// nothing but the file we created is ever written or removed.
static int WriteToFile(void* opaque, uint8_t* buffer, int size) {
    // opaque points at the fd_ member, so each call reads its current value; Release frees io_
    // before fd_ is closed.
    const int fd = *static_cast<const int*>(opaque);
    int written = 0;
    // Short writes are continued and EINTR is retried. Any other error returns a negative AVERROR
    // code, so FFmpeg sees a failed write.
    while (written < size) {
        const ssize_t n = write(fd, buffer + written, size_t(size - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        written += int(n);
    }
    return size;
}

static int64_t SeekInFile(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<const int*>(opaque);
    // With AVSEEK_SIZE, FFmpeg asks for the file size, which fstat provides; the AVSEEK_FORCE bit
    // is masked off before lseek.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        if (fstat(fd, &info) != 0)
            return AVERROR(errno);
        return info.st_size;
    }
    const off_t position = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return position < 0 ? AVERROR(errno) : int64_t(position);
}

std::unique_ptr<LumaroamMovieEncoder> LumaroamMovieEncoder::Create(const std::string& path,
                                                                   const MovieEncoderSettings& settings,
                                                                   std::string* error) {
    // FFmpeg's own lines go to stderr; progress chatter would drown the log.
    static std::once_flag quiet;
    // The log level is set once per process, however many encoders are created.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    std::string ignored;
    // Callers may pass a null error; messages then go to a local string and are dropped.
    if (error == nullptr)
        error = &ignored;
    if (!ValidSettings(settings, error))
        return nullptr;
    if (path.empty()) {
        *error = "no file name";
        return nullptr;
    }
    // The movie replaces a file or a link (not what it points to) only once it is complete; a
    // folder is never replaced.
    struct stat existing {};
    // lstat does not follow a final link, so only an actual directory at the path is refused here.
    if (lstat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
        *error = "cannot replace " + path + ": " + std::strerror(EISDIR);
        return nullptr;
    }
    std::unique_ptr<LumaroamMovieEncoder> encoder;
    // Without the memory or the thread for an encoder there is no movie, reported like any other
    // failure to start one.
    try {
        encoder.reset(new LumaroamMovieEncoder(path, settings));
    } catch (const std::bad_alloc&) {
        *error = "no memory for the movie encoder";
        return nullptr;
    } catch (const std::system_error& failure) {
        *error = std::string("no thread for the movie encoder: ") + failure.what();
        return nullptr;
    }
    if (!encoder->Open(error)) {
        // The caller reports the error; this only takes the new file away again.
        encoder->queue_.sync([&] { encoder->FailOnWorker(""); });
        return nullptr;
    }
    return encoder;
}

LumaroamMovieEncoder::LumaroamMovieEncoder(std::string path, const MovieEncoderSettings& settings)
    : path_(std::move(path)), settings_(settings) {}

// A started movie is stopped and kept, and a never-started one is discarded. The last sync waits
// for any queued work before releasing.
LumaroamMovieEncoder::~LumaroamMovieEncoder() {
    State state;
    {
        std::lock_guard lock(mutex_);
        // The state is copied under the lock and acted on afterwards, because Stop and the queued
        // tasks take mutex_ themselves.
        state = state_;
    }
    if (state == State::Started)
        Stop();
    else if (state == State::Created)
        queue_.sync([this] { FailOnWorker(""); });
    // Waits for a Finish in progress too.
    queue_.sync([this] { Release(); });
}

bool LumaroamMovieEncoder::Open(std::string* error) {
    // The movie is written beside its destination under a fresh name, and renamed over it when it
    // is complete: a failed movie leaves the old file as it was.
    static std::atomic<uint32_t> serial{0};
    // Up to 100 names are tried. The suffix combines the process id, a serial number and a clock
    // reading, and O_EXCL guarantees the file is new. Only EEXIST leads to another try.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%d-%u-%u.part", int(getpid()), serial.fetch_add(1),
                      uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        temporaryPath_ = path_ + suffix;
        fd_ = open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        *error = "cannot create " + temporaryPath_ + ": " + std::strerror(errno);
        return false;
    }
    // From here on any failure unlinks temporaryPath_.
    ownsFile_ = true;

    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        *error = "the H.264 encoder libx264 is not available";
        return false;
    }
    // The MP4 muxer is chosen by name because there is no filename; output goes through the custom
    // AVIO context.
    int result = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr);
    if (result < 0 || format_ == nullptr) {
        *error = Failure("cannot create the MPEG-4 writer", result);
        return false;
    }
    // Once io_ exists, the buffer is freed through io_->buffer in Release. If the context cannot
    // be made, it is freed here.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer != nullptr)
        io_ = avio_alloc_context(buffer, kIoBufferSize, 1, &fd_, nullptr, &WriteToFile, &SeekInFile);
    if (io_ == nullptr) {
        av_free(buffer);
        *error = "out of memory";
        return false;
    }
    format_->pb = io_;
    // This flag stops avformat_free_context from closing pb; Release frees io_ itself.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;

    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(codec);
    if (stream_ == nullptr || codec_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    codec_->width = settings_.width;
    codec_->height = settings_.height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    // A time base of one frame period makes pts a frame counter: at 30 fps, frame 45 falls at 1.5
    // s.
    codec_->time_base = AVRational{1, settings_.frameRate};
    codec_->framerate = AVRational{settings_.frameRate, 1};
    codec_->sample_aspect_ratio = AVRational{1, 1};
    codec_->color_range = AVCOL_RANGE_MPEG;
    codec_->colorspace = AVCOL_SPC_BT709;
    codec_->color_primaries = AVCOL_PRI_BT709;
    codec_->color_trc = AVCOL_TRC_BT709;
    codec_->thread_count = settings_.threads;
    // Without a rate the codec keeps its own default (constant quality).
    if (!settings_.shouldUseDefaultBitRate)
        codec_->bit_rate = int64_t(settings_.bitRate) * 1024;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kX264Preset, 0);
    result = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        *error = Failure("cannot open the H.264 encoder", result);
        return false;
    }
    result = avcodec_parameters_from_context(stream_->codecpar, codec_);
    if (result < 0) {
        *error = Failure("cannot set the stream parameters", result);
        return false;
    }
    // The muxer may change the stream time base when the header is written, so packets are
    // rescaled in SendAndWrite.
    stream_->time_base = codec_->time_base;
    stream_->avg_frame_rate = codec_->framerate;

    yuv_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (yuv_ == nullptr || packet_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    yuv_->format = AV_PIX_FMT_YUV420P;
    yuv_->width = settings_.width;
    yuv_->height = settings_.height;
    yuv_->color_range = AVCOL_RANGE_MPEG;
    yuv_->colorspace = AVCOL_SPC_BT709;
    result = av_frame_get_buffer(yuv_, 0);
    if (result < 0) {
        *error = Failure("cannot allocate a frame", result);
        return false;
    }
    scaler_ = sws_getContext(settings_.width, settings_.height, AV_PIX_FMT_RGB24, settings_.width,
                             settings_.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) {
        *error = "cannot create the RGB to YUV conversion";
        return false;
    }
    // Full-range RGB in, limited-range BT.709 YUV out, as the stream is tagged.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The source range is full (1) and the destination range limited (0). Brightness is 0, and
    // contrast and saturation are 1 << 16, which is 1.0 in 16.16 fixed point.
    if (sws_setColorspaceDetails(scaler_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) {
        *error = "cannot set up the BT.709 conversion";
        return false;
    }
    // Slot rows are tightly packed at width * 3 bytes, matching the stride that EncodeSlot passes
    // to sws_scale.
    const size_t frameBytes = size_t(settings_.width) * size_t(settings_.height) * 3;
    // libswscale's vector loads read a little past the last pixel.
    for (auto& slot : slots_)
        slot.resize(frameBytes + AV_INPUT_BUFFER_PADDING_SIZE);
    return true;
}

void LumaroamMovieEncoder::SetReadyHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    readyHandler_ = std::move(handler);
}

bool LumaroamMovieEncoder::Start() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Created)
            return false;
    }
    bool ok = false;
    // The header is written on the worker, like every other FFmpeg call after Open.
    queue_.sync([&] {
        const int result = avformat_write_header(format_, nullptr);
        if (result < 0) {
            FailOnWorker(Failure("cannot write the movie header", result));
            return;
        }
        std::lock_guard lock(mutex_);
        state_ = State::Started;
        ok = true;
    });
    return ok;
}

// Under the lock, this checks the state, the frame's shape and slot availability. A mismatched
// frame fails the whole movie. With every slot busy it returns NotReady and sets waiting_, so the
// next freed slot calls the ready handler. The copy happens outside the lock, because the slot is
// already marked busy.
AppendResult LumaroamMovieEncoder::EncodeOneFrame(const RgbFrame& frame) {
    int slot = -1;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Started)
            return AppendResult::Failed;
        const bool matches = frame.pixels != nullptr && frame.width == settings_.width &&
                             frame.height == settings_.height && frame.rowBytes >= 3 * frame.width;
        if (!matches) {
            state_ = State::Failed;
            const std::string reason =
                "refused a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                " pixels with " + std::to_string(frame.rowBytes) + " bytes per row" +
                (frame.pixels == nullptr ? " and no pixels" : "") + " for a movie of " +
                std::to_string(settings_.width) + " x " + std::to_string(settings_.height);
            queue_.async([this, reason] { FailOnWorker(reason); });
            return AppendResult::Failed;
        }
        for (int i = 0; i < kSlotCount && slot < 0; ++i)
            if (!slotBusy_[i])
                slot = i;
        if (slot < 0) {
            waiting_ = true;
            return AppendResult::NotReady;
        }
        slotBusy_[slot] = true;
    }
    const size_t rowBytes = size_t(frame.width) * 3;
    uint8_t* target = slots_[slot].data();
    // The copy goes row by row because the caller's rows may carry padding: for width 100 and
    // rowBytes 304, 300 of every 304 bytes are taken.
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(target + size_t(y) * rowBytes, frame.pixels + size_t(y) * size_t(frame.rowBytes),
                    rowBytes);
    const int64_t pts = frameCount_++;
    queue_.async([this, slot, pts] { EncodeSlot(slot, pts); });
    return AppendResult::Appended;
}

bool LumaroamMovieEncoder::IsReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    if (state_ != State::Started)
        return false;
    for (bool busy : slotBusy_)
        if (!busy)
            return true;
    return false;
}

bool LumaroamMovieEncoder::HasFailed() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Failed;
}

// Converts the slot into yuv_ and frees the slot before the slower encode, so the caller can
// refill it. If the movie has already failed, the slot is only freed.
void LumaroamMovieEncoder::EncodeSlot(int slot, int64_t pts) {
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Failed) {
            slotBusy_[slot] = false;
            return;
        }
    }
    // Ensures yuv_ owns its buffers before sws_scale overwrites them.
    int result = av_frame_make_writable(yuv_);
    if (result < 0) {
        FailOnWorker(Failure("cannot reuse the frame", result));
        return;
    }
    const uint8_t* source[1] = {slots_[slot].data()};
    const int sourceStride[1] = {settings_.width * 3};
    result = sws_scale(scaler_, source, sourceStride, 0, settings_.height, yuv_->data, yuv_->linesize);
    {
        std::lock_guard lock(mutex_);
        slotBusy_[slot] = false;
        notify = waiting_;
        waiting_ = false;
    }
    // sws_scale returns the height of the output it wrote, so anything other than the full height
    // counts as a failure.
    if (result != settings_.height) {
        FailOnWorker(result < 0 ? Failure("cannot convert a frame to YUV", result)
                                : std::string("cannot convert a frame to YUV"));
        return;
    }
    // The slot is free again: let a waiting caller hand over the next frame while this one encodes.
    if (notify)
        NotifyReady();
    yuv_->pts = pts;
    std::string error;
    if (!SendAndWrite(yuv_, &error))
        FailOnWorker(error);
}

// A null frame flushes the encoder. Packets are drained until the encoder asks for input (EAGAIN)
// or has finished (EOF), and each packet is written as it arrives.
bool LumaroamMovieEncoder::SendAndWrite(AVFrame* frame, std::string* error) {
    int result = avcodec_send_frame(codec_, frame);
    if (result < 0) {
        *error = Failure("cannot encode a frame", result);
        return false;
    }
    for (;;) {
        result = avcodec_receive_packet(codec_, packet_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            *error = Failure("cannot encode a frame", result);
            return false;
        }
        // Every frame lasts one frame period, the last one too, so the movie lasts count / rate.
        if (packet_->duration == 0)
            packet_->duration = 1;
        // Packet times move from frame counts to the stream's time base.
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        result = av_interleaved_write_frame(format_, packet_);
        if (result < 0) {
            *error = Failure("cannot write to the movie file", result);
            return false;
        }
    }
}

// Blocks until the movie is complete or has failed, and returns whether it was kept. Calls made
// while Failed or Finishing just wait for the queue and report the outcome.
bool LumaroamMovieEncoder::Stop() {
    {
        std::unique_lock lock(mutex_);
        if (state_ == State::Finished)
            return true;
        if (state_ == State::Failed || state_ == State::Finishing) {
            lock.unlock();
            // Returns once a failed movie's file is gone, or a finish under way is done.
            queue_.sync([] {});
            lock.lock();
            return state_ == State::Finished;
        }
        if (state_ == State::Created) {
            // Never started: there is no movie to keep.
            state_ = State::Failed;
            // Queued rather than run inline, since FailOnWorker takes mutex_, which is held here.
            queue_.async([this] { FailOnWorker(""); });
            return false;
        }
        // Once Finishing is set, EncodeOneFrame refuses new frames.
        state_ = State::Finishing;
    }
    bool ok = false;
    // Queued behind any EncodeSlot tasks already waiting, so every accepted frame is encoded
    // before the flush.
    queue_.sync([&] { ok = FinishOnWorker(); });
    return ok;
}

// Non-blocking form of Stop. From Started, the finish runs on the worker and done is called there.
// In any other state the outcome comes from Stop, and done is still delivered through the queue.
void LumaroamMovieEncoder::Finish(std::function<void(bool ok)> done) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Started) {
            state_ = State::Finishing;
            queue_.async([this, done = std::move(done)] {
                const bool ok = FinishOnWorker();
                if (done)
                    done(ok);
            });
            return;
        }
    }
    const bool ok = Stop();
    queue_.async([done = std::move(done), ok] {
        if (done)
            done(ok);
    });
}

// Flushes the encoder, writes the trailer, checks AVIO for write errors, releases FFmpeg, syncs
// and closes the file, and renames it. Any step that fails goes through FailOnWorker and unlinks
// the partial file.
bool LumaroamMovieEncoder::FinishOnWorker() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Failed)
            return false;
    }
    std::string error;
    if (!SendAndWrite(nullptr, &error)) {
        FailOnWorker(error);
        return false;
    }
    int result = av_write_trailer(format_);
    if (result < 0) {
        FailOnWorker(Failure("cannot complete the movie file", result));
        return false;
    }
    avio_flush(io_);
    if (io_->error < 0) {
        FailOnWorker(Failure("cannot write to the movie file", io_->error));
        return false;
    }
    Release();
    // The bytes reach the disk before the name does; fsync and close report late write errors of
    // some file systems (a full disk among them).
    result = fsync(fd_);
    // The descriptor is closed even when fsync fails; result keeps the first failure.
    if (result == 0)
        result = close(fd_);
    else
        close(fd_);
    fd_ = -1;
    if (result != 0) {
        FailOnWorker(std::string("cannot complete the movie file: ") + std::strerror(errno));
        return false;
    }
    // rename replaces the destination in one step, including a link itself rather than its target.
    if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        FailOnWorker("cannot replace " + path_ + ": " + std::strerror(errno));
        return false;
    }
    // The file now lives under path_, so a later FailOnWorker must not unlink anything.
    ownsFile_ = false;
    std::lock_guard lock(mutex_);
    state_ = State::Finished;
    return true;
}

// Tears everything down and sets Failed. It can run more than once: fd_ and ownsFile_ are cleared
// as they are handled.
void LumaroamMovieEncoder::FailOnWorker(const std::string& reason) {
    if (!reason.empty())
        Log("Error saving the movie %s: %s", path_.c_str(), reason.c_str());
    Release();
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (ownsFile_) {
        unlink(temporaryPath_.c_str());
        ownsFile_ = false;
    }
    {
        std::lock_guard lock(mutex_);
        state_ = State::Failed;
        waiting_ = false;
    }
    // A movie dropped on purpose (never started) has nobody waiting for it.
    if (!reason.empty())
        NotifyReady();
}

// Each av_*_free(&p) call also nulls its pointer, and scaler_ is nulled by hand, so a second
// Release does nothing.
void LumaroamMovieEncoder::Release() {
    avcodec_free_context(&codec_);
    av_frame_free(&yuv_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
    scaler_ = nullptr;
    if (format_ != nullptr) {
        avformat_free_context(format_);
        format_ = nullptr;
        stream_ = nullptr;
    }
    if (io_ != nullptr) {
        // avio_context_free leaves the buffer to the caller, so it is freed first.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

// The handler is copied under the lock and called outside it, so it can call back into the encoder
// without deadlocking on mutex_.
void LumaroamMovieEncoder::NotifyReady() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        handler = readyHandler_;
    }
    if (handler)
        handler();
}

}  // namespace movie
