#pragma once

// Reads a written movie back with libavformat and libavcodec: container brand, stream, packet
// times and the decoded frames' centre colours.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct ProbedMovie {
    bool opened = false;
    std::string majorBrand;  // "isom" for MPEG-4
    std::string codec;       // "h264"
    int width = 0;
    int height = 0;
    double duration = 0.0;                          // seconds, of the video stream
    std::vector<double> packetTimes;                // presentation times in seconds, sorted
    std::vector<std::array<int, 3>> centreColours;  // RGB of each decoded frame's centre pixel
    std::string encoderSettings;                    // the encoder's settings text in the stream, if any
};

ProbedMovie ProbeMovie(const std::string& path);
