/*
 * Writes and reads an object graph as one gzip stream. Writing first registers objects through
 * PreSerialize and RegisterObject, so each gets an index within its class. Write then emits a
 * class table and each class's bodies, with references stored as (class id, index) pairs. Reading
 * decompresses the input under a size cap and creates every object named by the table before any
 * body is read, so references in any direction resolve. failed_ makes every later read give zeros,
 * and any failure drops all created objects.
 */
#include "base/Check.h"
#include "qvn/Serializer.h"

#include "qvn/GzipReader.h"
#include "qvn/Strings.h"

// GCC 12 reports a false -Wrestrict inside boost's gzip header handling (a std::string
// back-inserter); the code is boost's, not ours. Clang has no such warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>

#include <limits>

namespace io = boost::iostreams;

namespace qvn {
namespace {

// Every object body holds at least a string length and one more int32, so a class table that
// announces more objects than the bytes left could hold is malformed; this bounds what a small
// hostile file can make the reader allocate.
constexpr size_t kMinBodyBytes = 8;
constexpr std::streamsize kGzipBufferSize = 4096;

// Bytes gathered before they go to the compressor; larger writes go straight through.
constexpr size_t kStagingBytes = size_t(1) << 20;

bool IsClassId(int32_t id) {
    // Zero is the null reference and kClassCount is past the end, so both are rejected.
    return id > kClassNone && id < kClassCount;
}

}  // namespace

struct Serializer::GzipWriter {
    io::filtering_ostream stream;
};

Serializer::Serializer(std::ostream& out) : out_(&out) {}

Serializer::Serializer(std::istream& in, size_t maxBytes) : in_(&in), maxBytes_(maxBytes) {}

Serializer::~Serializer() = default;

void Serializer::PreSerializeObject(Serializable* object) {
    if (!object)
        return;
    RegisterObject(object);
    object->PreSerialize(*this);
}

bool Serializer::RegisterObject(Serializable* object) {
    const int32_t id = object->GetClassId();
    LR_CHECK(IsClassId(id), "unknown class id");
    // try_emplace leaves an existing entry alone, so a repeated object keeps its first index; the
    // third distinct node registered gets index 2.
    auto [it, added] = indices_[id].try_emplace(object, static_cast<int32_t>(registered_[id].size()));
    if (added)
        registered_[id].push_back(object);
    return added;
}

int32_t Serializer::GetIndex(const Serializable* object) const {
    const int32_t id = object->GetClassId();
    if (!IsClassId(id))
        return -1;
    const auto it = indices_[id].find(object);
    return it == indices_[id].end() ? -1 : it->second;
}

void Serializer::WriteBytes(const void* data, size_t size) {
    // Staged bytes are flushed before a large write so the output keeps the order of the calls.
    if (writer_ && size >= kStagingBytes) {
        FlushStaging();
        writer_->stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        return;
    }
    // Before Write creates the compressor, bytes only collect here, and Write clears them first.
    buffer_.append(static_cast<const char*>(data), size);
    if (writer_ && buffer_.size() >= kStagingBytes)
        FlushStaging();
}

void Serializer::FlushStaging() {
    writer_->stream.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void Serializer::WriteCount(size_t count) {
    // A size that does not fit int32 marks the write failed and stores 0, so Write answers false.
    if (count > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        failed_ = true;
        count = 0;
    }
    *this << static_cast<int32_t>(count);
}

void Serializer::WriteReference(const Serializable* object) {
    if (!object) {
        *this << int32_t(0) << int32_t(0);
        return;
    }
    const int32_t index = GetIndex(object);
    // A reference to an object that was never registered cannot be read back.
    if (index < 0)
        failed_ = true;
    *this << object->GetClassId() << index;
}

bool Serializer::Write() {
    // A writer produces its stream once; a second call, or a call on a reader, answers false.
    if (!out_ || written_)
        return false;
    written_ = true;
    buffer_.clear();
    bool ok = false;
    try {
        // Fixed header: no name, no comment, time 0, so the same graph always gives the same bytes.
        writer_ = std::make_unique<GzipWriter>();
        writer_->stream.push(
            io::gzip_compressor(io::gzip_params(io::gzip::default_compression), kGzipBufferSize));
        writer_->stream.push(*out_);

        int32_t classes = 0;
        for (const auto& objects : registered_)
            classes += objects.empty() ? 0 : 1;
        *this << classes;
        // Class table: each used class id with its object count and a zero word, in ascending id
        // order.
        for (int32_t id = 1; id < kClassCount; ++id)
            if (!registered_[id].empty())
                *this << id << static_cast<int32_t>(registered_[id].size()) << int32_t(0);
        // Bodies follow in the same id order, and each group repeats its id and count so Read can
        // check them against the table.
        for (int32_t id = 1; id < kClassCount; ++id) {
            if (registered_[id].empty())
                continue;
            *this << id << static_cast<int32_t>(registered_[id].size());
            for (const Serializable* object : registered_[id])
                object->Serialize(*this);
        }
        FlushStaging();
        ok = !failed_ && writer_->stream.good();
        writer_->stream.reset();  // finishes the deflate stream and writes the trailer
    } catch (const std::exception&) {
        ok = false;
    }
    writer_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    out_->flush();
    return ok && out_->good();
}

bool Serializer::Read() {
    if (!in_)
        return false;
    failed_ = false;
    for (auto& objects : objects_)
        objects.clear();

    // The compressed bytes; deflate never grows data by more than a little, so a file larger than
    // the cap (plus room for headers) cannot be within it.
    const size_t rawCap =
        maxBytes_ > std::numeric_limits<size_t>::max() / 2 ? maxBytes_ : maxBytes_ + maxBytes_ / 1000 + 1024;
    // rawCap for maxBytes 1,000,000 is 1,000,000 + 1,000 + 1,024 = 1,002,024; a cap above half of
    // size_t's range is used as is so the sum cannot overflow.
    std::string raw;
    // A seekable stream tells its size, which saves regrowing the copy.
    const std::streampos start = in_->tellg();
    if (start != std::streampos(-1) && in_->seekg(0, std::ios::end)) {
        const std::streamoff size = in_->tellg() - start;
        if (size > 0)
            raw.reserve(std::min(static_cast<size_t>(size), rawCap));
    }
    // A failed seek to the end sets failbit; clearing it lets the seek back and the reads below
    // run on a stream that cannot seek.
    in_->clear(in_->rdstate() & ~std::ios::failbit);
    if (start != std::streampos(-1))
        in_->seekg(start);
    std::vector<char> chunk(1 << 16);
    // The last read stops short and sets eof and failbit, but gcount still gives the bytes it got,
    // so they are appended before the loop ends.
    while (*in_) {
        in_->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<size_t>(in_->gcount());
        if (raw.size() + n > rawCap)
            return false;
        raw.append(chunk.data(), n);
    }
    if (in_->bad())
        return false;

    reader_ = std::make_unique<GzipReader>();
    const bool ok = reader_->Open(std::move(raw), maxBytes_) && ReadTableAndBodies();
    reader_.reset();
    if (!ok)
        for (auto& objects : objects_)
            objects.clear();
    return ok;
}

bool Serializer::ReadTableAndBodies() {
    int32_t classes = 0;
    *this >> classes;
    // At most 16 classes can be present, one for each id from 1 to 16.
    if (failed_ || classes < 0 || classes >= kClassCount)
        return false;
    std::array<bool, kClassCount> present{};
    uint64_t total = 0;
    for (int32_t i = 0; i < classes; ++i) {
        int32_t id = 0, count = 0, unused = 0;
        *this >> id >> count >> unused;
        // present rejects a class listed twice.
        if (failed_ || !IsClassId(id) || present[id] || count < 0)
            return false;
        present[id] = true;
        total += static_cast<uint64_t>(count);
        // A table announcing 1000 objects with fewer than 8000 decompressed bytes left is refused
        // before any object is created.
        if (total * kMinBodyBytes > Remaining())
            return false;
        objects_[id].reserve(count);
        // Every object exists before any body is read, so a body can refer to any class and index.
        for (int32_t k = 0; k < count; ++k)
            objects_[id].push_back(factory_.Create(id));
    }
    for (int32_t id = 1; id < kClassCount; ++id) {
        if (!present[id])
            continue;
        int32_t storedId = 0, storedCount = 0;
        *this >> storedId >> storedCount;
        // The body group must repeat its table entry exactly.
        if (failed_ || storedId != id || storedCount != static_cast<int32_t>(objects_[id].size()))
            return false;
        for (const SerializablePtr& object : objects_[id]) {
            object->Deserialize(*this);
            if (failed_)
                return false;
        }
    }
    return !failed_ && reader_->Finish();
}

SerializablePtr Serializer::GetObject(int32_t classId, int32_t index) const {
    if (!IsClassId(classId) || index < 0 || static_cast<size_t>(index) >= objects_[classId].size())
        return nullptr;
    return objects_[classId][index];
}

size_t Serializer::Remaining() const {
    return failed_ || !reader_ ? 0 : reader_->Remaining();
}

bool Serializer::ReadBytes(void* data, size_t size) {
    if (size == 0)
        return !failed_;
    if (failed_ || !reader_ || !reader_->Read(data, size)) {
        failed_ = true;
        // Zeroing the target gives callers defined values after a failure, so they can keep
        // reading and check failed_ once.
        std::memset(data, 0, size);
        return false;
    }
    return true;
}

int32_t Serializer::ReadCount(size_t elementBytes) {
    int32_t count = 0;
    *this >> count;
    // ReadCount(8) for a list of references, each two int32s, needs 800 bytes left for a count of
    // 100.
    if (failed_ || count < 0 || static_cast<uint64_t>(count) * elementBytes > Remaining()) {
        failed_ = true;
        return 0;
    }
    return count;
}

SerializablePtr Serializer::ReadReference() {
    int32_t id = 0, index = 0;
    *this >> id >> index;
    // Class ids of zero or below stand for null and do not fail; a positive id must name a created
    // object.
    if (failed_ || id <= 0)
        return nullptr;
    SerializablePtr object = GetObject(id, index);
    if (!object)
        failed_ = true;
    return object;
}

Serializer& Serializer::operator<<(bool value) {
    return *this << static_cast<uint8_t>(value ? 1 : 0);
}

Serializer& Serializer::operator>>(bool& value) {
    uint8_t byte = 0;
    *this >> byte;
    value = byte != 0;
    return *this;
}

Serializer& Serializer::operator<<(const std::wstring& s) {
    const std::string utf8 = WStringToUTF8(s);
    WriteCount(utf8.size());
    WriteBytes(utf8.data(), utf8.size());
    return *this;
}

Serializer& Serializer::operator>>(std::wstring& s) {
    s.clear();
    const int32_t n = ReadCount(1);
    // The count was checked against the bytes left, so this allocation is bounded; after a failure
    // n is 0.
    std::string utf8(static_cast<size_t>(n), '\0');
    ReadBytes(utf8.data(), utf8.size());
    // Decoding is skipped once the stream has failed, since the bytes are then zeros.
    if (!failed_ && !UTF8ToWString(utf8, s))
        failed_ = true;
    return *this;
}

Serializer& Serializer::operator<<(const Vector3& v) {
    return *this << v.x() << v.y() << v.z();
}
Serializer& Serializer::operator>>(Vector3& v) {
    return *this >> v.x() >> v.y() >> v.z();
}
Serializer& Serializer::operator<<(const Vector4& v) {
    return *this << v.x() << v.y() << v.z() << v.w();
}
Serializer& Serializer::operator>>(Vector4& v) {
    return *this >> v.x() >> v.y() >> v.z() >> v.w();
}
Serializer& Serializer::operator<<(const Quaternion& q) {
    return *this << q.w() << q.x() << q.y() << q.z();
}
Serializer& Serializer::operator>>(Quaternion& q) {
    return *this >> q.w() >> q.x() >> q.y() >> q.z();
}

Serializer& Serializer::operator<<(const Matrix3& m) {
    WriteBytes(m.data(), sizeof(float) * 9);  // Eigen stores column-major
    return *this;
}
Serializer& Serializer::operator>>(Matrix3& m) {
    ReadBytes(m.data(), sizeof(float) * 9);
    return *this;
}
Serializer& Serializer::operator<<(const Matrix4& m) {
    WriteBytes(m.data(), sizeof(float) * 16);
    return *this;
}
Serializer& Serializer::operator>>(Matrix4& m) {
    ReadBytes(m.data(), sizeof(float) * 16);
    return *this;
}

}  // namespace qvn
