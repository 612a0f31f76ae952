// The preset buffer's primitives over wxWidgets' base data streams: little-endian int32 and uint32,
// ext80 (80-bit extended floats, big-endian 10-byte layout) for every float and double, bool32 (int32
// 0/1, read as true when greater than 0) and str (uint32 byte count, UTF-8 bytes, no terminator).
#pragma once

#include <Eigen/Geometry>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace presets {

class PresetWriter {
public:
    PresetWriter();
    ~PresetWriter();
    PresetWriter(const PresetWriter&) = delete;
    PresetWriter& operator=(const PresetWriter&) = delete;

    void Int32(int32_t value);
    void UInt32(uint32_t value);
    void Bool32(bool value);
    void Ext80(double value);
    void Str(const std::wstring& value);
    // A camera pose: position x, y, z then orientation x, y, z, w, each an ext80.
    void Pose(const Eigen::Vector3f& position, const Eigen::Quaternionf& orientation);

    // The bytes written so far.
    std::vector<uint8_t> Bytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Every read checks the bytes left first. After the first shortfall or bad value the reader is
// failed: later reads return zero values and read nothing, and the caller drops what it built.
class PresetReader {
public:
    // Reads from data[0, size); the bytes must outlive the reader.
    PresetReader(const uint8_t* data, size_t size);
    ~PresetReader();
    PresetReader(const PresetReader&) = delete;
    PresetReader& operator=(const PresetReader&) = delete;

    int32_t Int32();
    uint32_t UInt32();
    bool Bool32();
    // Fails on a value that is not finite: no stored NaN or infinity reaches a camera or a clock.
    double Ext80();
    // An ext80 for a float field; fails as well when it does not fit a float.
    float Float();
    // Fails on a count past the end or bytes that are not UTF-8.
    std::wstring Str();
    void Pose(Eigen::Vector3f& position, Eigen::Quaternionf& orientation);
    // A record count whose records take at least minRecordBytes each; fails when that many cannot
    // fit in the bytes left, so that nothing is allocated for a count the buffer cannot hold.
    uint32_t Count(size_t minRecordBytes);

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    size_t BytesLeft() const;
    void Fail(const std::string& why);

private:
    bool Take(size_t bytes, const char* what);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string error_;
};

// Byte sizes of the records, for count checks.
inline constexpr size_t kExt80Bytes = 10;
inline constexpr size_t kKeyFrameBytes = 134;
// A view record with empty strings, leading kind included: 68 common + 98 view bytes.
inline constexpr size_t kMinViewRecordBytes = 166;

}  // namespace presets
