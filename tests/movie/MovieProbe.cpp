/*
 * Reads a written movie back for the tests. ProbeMovie opens the file with libavformat and records
 * the container's major brand and the single stream's codec, size and duration. It then reads
 * every packet, keeping its presentation time and handing it to DecodeCentres, which converts each
 * decoded frame to RGB and keeps its centre pixel. A last call with a null packet drains the
 * frames the decoder still holds. After the libraries are closed, the raw file bytes are searched
 * for the encoder's settings text; an open failure, a stream-info failure or any stream count
 * other than one returns the result with opened still false.
 */
#include "MovieProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Sends one packet, or with null the end of input, then takes frames until the decoder has none
// ready; a rejected packet adds no colour.
void DecodeCentres(AVCodecContext* codec, AVPacket* packet, AVFrame* frame, ProbedMovie& movie) {
    if (avcodec_send_packet(codec, packet) < 0)
        return;
    while (avcodec_receive_frame(codec, frame) == 0) {
        // Back to RGB with the BT.709 limited-range matrix the stream is tagged with.
        SwsContext* toRgb =
            sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                           frame->height, AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Source range 0 is limited and destination range 1 is full; brightness 0 with contrast
        // and saturation of 1 << 16 (1.0 in 16.16 fixed point) leave levels otherwise unchanged.
        sws_setColorspaceDetails(toRgb, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
        // Spare bytes follow the packed pixels so the scaler's output never runs past the vector.
        std::vector<uint8_t> rgb(size_t(frame->width) * frame->height * 3 + AV_INPUT_BUFFER_PADDING_SIZE);
        uint8_t* planes[1] = {rgb.data()};
        // Rows are packed with no gap, so the centre offset below is (row * width + column) * 3.
        const int strides[1] = {frame->width * 3};
        sws_scale(toRgb, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(toRgb);
        // For 320 x 240 the centre is row 120, column 160: (120 * 320 + 160) * 3 = 115680.
        const uint8_t* centre =
            rgb.data() + (size_t(frame->height / 2) * frame->width + frame->width / 2) * 3;
        movie.centreColours.push_back({centre[0], centre[1], centre[2]});
        // Releases the frame's buffers so the next receive can refill the same AVFrame.
        av_frame_unref(frame);
    }
}

}  // namespace

ProbedMovie ProbeMovie(const std::string& path) {
    ProbedMovie movie;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return movie;
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams != 1) {
        avformat_close_input(&format);
        return movie;
    }
    movie.opened = true;
    if (const AVDictionaryEntry* brand = av_dict_get(format->metadata, "major_brand", nullptr, 0))
        movie.majorBrand = brand->value;
    AVStream* stream = format->streams[0];
    movie.codec = avcodec_get_name(stream->codecpar->codec_id);
    movie.width = stream->codecpar->width;
    movie.height = stream->codecpar->height;
    // Duration is counted in time_base units; 153600 units at 1/15360 s gives 10 s.
    movie.duration = double(stream->duration) * av_q2d(stream->time_base);

    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    while (av_read_frame(format, packet) == 0) {
        // Times are stored in read order, which may differ from presentation order, hence the sort
        // below.
        movie.packetTimes.push_back(double(packet->pts) * av_q2d(stream->time_base));
        DecodeCentres(codec, packet, frame, movie);
        av_packet_unref(packet);
    }
    // The null packet flushes the decoder so its held-back last frames are counted as well.
    DecodeCentres(codec, nullptr, frame, movie);
    std::sort(movie.packetTimes.begin(), movie.packetTimes.end());
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);

    // x264 leaves its settings as readable text in the first frame.
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t start = bytes.find("x264 - core");
    if (start != std::string::npos)
        movie.encoderSettings = bytes.substr(start, bytes.find('\0', start) - start);
    return movie;
}
