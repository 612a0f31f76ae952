/*
 * Implements the preset buffer format over wxWidgets data streams held in Impl structs. The writer
 * appends to a growing memory stream, and Bytes copies that stream out. The reader wraps
 * caller-owned bytes and keeps its own consumed count, so Take checks each read against the bytes
 * left before the stream is touched. The first failure is kept in error_ and turns every later
 * Take into a no-op returning zero values, so a caller can read a whole record and test Ok once.
 */
#include "presets/PresetStreams.h"

#include "qvn/Strings.h"

#include <wx/datstrm.h>
#include <wx/mstream.h>

#include <cmath>

namespace presets {

namespace {
// Little-endian integers, 80-bit extended floats; strings go as raw bytes with our own count so
// that no conversion of the library can allocate or fail on its own terms.
void Configure(wxDataOutputStream& s) {
    // Writer and reader must be configured alike; a different byte order or float width would
    // misread every value.
    s.BigEndianOrdered(false);
    s.UseExtendedPrecision();
}
void Configure(wxDataInputStream& s) {
    s.BigEndianOrdered(false);
    s.UseExtendedPrecision();
}
}  // namespace

struct PresetWriter::Impl {
    wxMemoryOutputStream memory;
    wxDataOutputStream data{memory, wxConvUTF8};
    Impl() { Configure(data); }
};

PresetWriter::PresetWriter() : impl_(std::make_unique<Impl>()) {}
PresetWriter::~PresetWriter() = default;

void PresetWriter::Int32(int32_t value) {
    // The cast keeps the bit pattern: -1 is written as 0xFFFFFFFF and read back as -1 by Int32.
    impl_->data.Write32(static_cast<wxUint32>(value));
}
void PresetWriter::UInt32(uint32_t value) {
    impl_->data.Write32(value);
}
void PresetWriter::Bool32(bool value) {
    Int32(value ? 1 : 0);
}
void PresetWriter::Ext80(double value) {
    impl_->data.WriteDouble(value);
}

void PresetWriter::Str(const std::wstring& value) {
    const std::string utf8 = qvn::WStringToUTF8(value);
    // The count is of UTF-8 bytes, not characters: L"é" is written as count 2 followed by two
    // bytes.
    impl_->data.Write32(static_cast<wxUint32>(utf8.size()));
    if (!utf8.empty())
        impl_->data.Write8(reinterpret_cast<const wxUint8*>(utf8.data()), utf8.size());
}

void PresetWriter::Pose(const Eigen::Vector3f& position, const Eigen::Quaternionf& orientation) {
    for (int i = 0; i < 3; ++i)
        Ext80(position[i]);
    Ext80(orientation.x());
    Ext80(orientation.y());
    Ext80(orientation.z());
    Ext80(orientation.w());
}

std::vector<uint8_t> PresetWriter::Bytes() const {
    // GetLength is everything written so far; an empty writer yields an empty vector without a
    // copy.
    const size_t size = impl_->memory.GetLength();
    std::vector<uint8_t> bytes(size);
    if (size > 0)
        impl_->memory.CopyTo(bytes.data(), size);
    return bytes;
}

struct PresetReader::Impl {
    wxMemoryInputStream memory;
    wxDataInputStream data{memory, wxConvUTF8};
    // size and consumed are kept beside the stream so that BytesLeft can be known without asking
    // the stream.
    size_t size;
    size_t consumed = 0;
    Impl(const uint8_t* bytes, size_t n) : memory(bytes, n), size(n) { Configure(data); }
};

PresetReader::PresetReader(const uint8_t* data, size_t size) : impl_(std::make_unique<Impl>(data, size)) {}
PresetReader::~PresetReader() = default;

size_t PresetReader::BytesLeft() const {
    return impl_->size - impl_->consumed;
}

void PresetReader::Fail(const std::string& why) {
    // Only the first reason is kept, since later failures usually follow from it.
    if (error_.empty())
        error_ = why;
}

bool PresetReader::Take(size_t bytes, const char* what) {
    if (!Ok())
        return false;
    if (bytes > BytesLeft()) {
        Fail(std::string(what) + " needs " + std::to_string(bytes) + " bytes, " +
             std::to_string(BytesLeft()) + " left");
        return false;
    }
    // consumed advances before the stream read, but only after the count is checked against the
    // bytes left, so the stream never reads past size.
    impl_->consumed += bytes;
    return true;
}

int32_t PresetReader::Int32() {
    return Take(4, "an int32") ? static_cast<int32_t>(impl_->data.Read32()) : 0;
}
uint32_t PresetReader::UInt32() {
    return Take(4, "a uint32") ? impl_->data.Read32() : 0;
}
bool PresetReader::Bool32() {
    // Any positive value is true; 0 and negative values read as false.
    return Int32() > 0;
}
double PresetReader::Ext80() {
    if (!Take(kExt80Bytes, "an ext80"))
        return 0.0;
    const double value = impl_->data.ReadDouble();
    if (!std::isfinite(value)) {
        Fail("a number is not finite");
        return 0.0;
    }
    return value;
}

float PresetReader::Float() {
    // A finite double beyond float range, e.g. 1e39, narrows to infinity and is caught here.
    const auto value = static_cast<float>(Ext80());
    if (!std::isfinite(value)) {
        Fail("a number is beyond the range of a float");
        return 0.0f;
    }
    return value;
}

std::wstring PresetReader::Str() {
    // If the count itself failed, it is 0 and Take(0) still returns false because the reader is no
    // longer Ok.
    const uint32_t count = UInt32();
    // The count is checked before the string is allocated, so a huge count in a short buffer fails
    // without allocating.
    if (!Take(count, "a string"))
        return {};
    std::string utf8(count, '\0');
    if (count > 0)
        impl_->data.Read8(reinterpret_cast<wxUint8*>(utf8.data()), count);
    std::wstring out;
    // Malformed UTF-8 fails the reader even though its bytes were consumed.
    if (!qvn::UTF8ToWString(utf8, out)) {
        Fail("a string is not UTF-8");
        return {};
    }
    return out;
}

void PresetReader::Pose(Eigen::Vector3f& position, Eigen::Quaternionf& orientation) {
    // Same order as PresetWriter::Pose; each value goes through Float, so one bad component fails
    // the reader.
    for (int i = 0; i < 3; ++i)
        position[i] = Float();
    orientation.x() = Float();
    orientation.y() = Float();
    orientation.z() = Float();
    orientation.w() = Float();
}

uint32_t PresetReader::Count(size_t minRecordBytes) {
    const uint32_t count = UInt32();
    if (!Ok())
        return 0;
    // Dividing avoids overflowing count * minRecordBytes: with 300 bytes left and
    // kMinViewRecordBytes 166, counts above 1 fail. A minRecordBytes of 0 skips the check.
    if (minRecordBytes > 0 && count > BytesLeft() / minRecordBytes) {
        Fail("a count of " + std::to_string(count) + " records cannot fit in " + std::to_string(BytesLeft()) +
             " bytes");
        return 0;
    }
    return count;
}

}  // namespace presets
