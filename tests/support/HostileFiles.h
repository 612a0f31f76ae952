#pragma once

// Files that a careless reader hangs on or over-allocates for: FIFOs under image names, and tiny
// images whose headers claim a huge size. Header-only, shared by the tests of several modules.

#include <FreeImage.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostile {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An honest 8 x 8 image saved in `format`, then read back as bytes.
inline std::vector<uint8_t> SmallImageBytes(const std::string& path, FREE_IMAGE_FORMAT format) {
    FIBITMAP* bitmap = FreeImage_Allocate(8, 8, 24);
    FreeImage_Save(format, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
    return ReadBytes(path);
}

inline void PutBigEndian16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 8), at[1] = uint8_t(value);
}

inline void PutBigEndian32(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24), at[1] = uint8_t(value >> 16), at[2] = uint8_t(value >> 8),
    at[3] = uint8_t(value);
}

// A JPEG of a few hundred bytes whose frame header claims width x height (at most 65535 each).
inline std::string WriteJpegClaiming(const std::string& path, uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = SmallImageBytes(path, FIF_JPEG);
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        // Start of frame (baseline or progressive): marker, length, precision, height, width.
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            PutBigEndian16(&bytes[i + 5], height);
            PutBigEndian16(&bytes[i + 7], width);
            break;
        }
    }
    WriteBytes(path, bytes);
    return path;
}

// A progressive JPEG of the image, its last scan repeated `repeats` more times before the end of
// the image: each repeat refines nothing, but a decoder reads the whole picture again for it.
inline std::vector<uint8_t> JpegWithRepeatedScan(FIBITMAP* image, const std::string& path, int repeats) {
    FreeImage_Save(FIF_JPEG, image, path.c_str(), JPEG_PROGRESSIVE | JPEG_QUALITYGOOD);
    std::vector<uint8_t> bytes = ReadBytes(path);
    size_t lastScan = 0;
    for (size_t i = 2; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA)
            lastScan = i;
    const size_t end = bytes.size() - 2;  // the end-of-image marker
    const std::vector<uint8_t> scan(bytes.begin() + long(lastScan), bytes.begin() + long(end));
    std::vector<uint8_t> out(bytes.begin(), bytes.begin() + long(end));
    for (int r = 0; r < repeats; ++r)
        out.insert(out.end(), scan.begin(), scan.end());
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// CRC-32 as PNG chunks use it (polynomial 0xEDB88320, bit by bit).
inline uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of a few dozen bytes whose header chunk claims width x height, with a valid checksum.
inline std::string WritePngClaiming(const std::string& path, uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = SmallImageBytes(path, FIF_PNG);
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ...; the CRC covers type and data.
    PutBigEndian32(&bytes[16], width);
    PutBigEndian32(&bytes[20], height);
    PutBigEndian32(&bytes[29], Crc32(&bytes[12], 17));
    WriteBytes(path, bytes);
    return path;
}

inline bool MakeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

// Runs work on a thread of its own and reports whether it ended within the deadline. When it did
// not, each FIFO gets a writer that closes at once, which ends any read blocked on it, so that
// the test fails instead of hanging.
inline bool EndsWithin(std::chrono::seconds deadline, const std::vector<std::string>& fifos,
                       const std::function<void()>& work) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    bool inTime;
    {
        std::unique_lock lock(mutex);
        inTime = ended.wait_for(lock, deadline, [&] { return done; });
    }
    if (!inTime) {
        std::unique_lock lock(mutex);
        while (!done) {
            lock.unlock();
            for (const std::string& fifo : fifos) {
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    close(writer);
            }
            lock.lock();
            ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
        }
    }
    worker.join();
    return inTime;
}

// Resident-memory high-water mark of this process in bytes ("VmHWM"), or -1.
inline int64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

// How far the resident memory rose above its level at the start while work ran, in bytes; -1 when
// the kernel does not let the high-water mark be reset.
inline int64_t PeakResidentGrowth(const std::function<void()>& work) {
    {
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush))
            return -1;
    }
    const int64_t start = StatusBytes("VmRSS");
    work();
    const int64_t peak = StatusBytes("VmHWM");
    return start < 0 || peak < 0 ? -1 : peak - start;
}

}  // namespace hostile
