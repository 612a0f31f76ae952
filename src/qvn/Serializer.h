// Binary persistence of a scene-graph object graph: little-endian values grouped by class, objects
// referred to as (class id, index), the whole in one gzip stream. Reading treats the stream as
// untrusted: the decompressed size is capped, every read is bounds-checked, and any malformed
// content makes Read answer false with no objects kept.
#pragma once

#include "qvn/ClassFactory.h"
#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include <array>
#include <bit>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace qvn {

class GzipReader;

static_assert(std::endian::native == std::endian::little, "the stored format is little-endian");

class Serializer {
public:
    static constexpr size_t kDefaultMaxBytes = size_t(1) << 30;

    // Writer over out.
    explicit Serializer(std::ostream& out);
    // Reader over in; a decompressed payload larger than maxBytes is refused.
    explicit Serializer(std::istream& in, size_t maxBytes = kDefaultMaxBytes);
    virtual ~Serializer();
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    // Registers root and everything it reaches. A null pointer does nothing.
    template <class T>
    void PreSerialize(const boost::shared_ptr<T>& object) {
        PreSerializeObject(object.get());
    }
    void PreSerializeObject(Serializable* object);
    // Gives a new object the next index of its class; true when it was not registered before.
    bool RegisterObject(Serializable* object);
    // Index of a registered object within its class, -1 when it is not registered.
    int32_t GetIndex(const Serializable* object) const;
    // Writes the registered objects as one complete gzip stream; false when the stream failed or an
    // object referred to something that was not registered.
    bool Write();

    bool Read();
    // An object created by Read, or null.
    SerializablePtr GetObject(int32_t classId, int32_t index) const;

    // Raw values in the format's byte order.
    void WriteBytes(const void* data, size_t size);
    bool ReadBytes(void* data, size_t size);

    // Marks the stream being read as malformed; every later read gives zeros.
    void Fail() { failed_ = true; }
    bool Failed() const { return failed_; }
    // Bytes of the stream being read that are not read yet.
    size_t Remaining() const;
    // Reads an int32 count and checks that count elements of at least elementBytes each fit in the
    // rest of the stream; fails (count 0) otherwise.
    int32_t ReadCount(size_t elementBytes);
    // Writes a container size as the format's int32 count.
    void WriteCount(size_t count);

    template <class T>
    requires std::is_arithmetic_v<T> Serializer& operator<<(T value) {
        WriteBytes(&value, sizeof value);
        return *this;
    }
    template <class T>
    requires std::is_arithmetic_v<T> Serializer& operator>>(T& value) {
        value = T();
        ReadBytes(&value, sizeof value);
        return *this;
    }

    // Flag bytes: 0 or 1 on writing, any non-zero byte is true on reading.
    Serializer& operator<<(bool value);
    Serializer& operator>>(bool& value);
    Serializer& operator<<(const std::wstring& s);
    Serializer& operator>>(std::wstring& s);
    Serializer& operator<<(const Vector3& v);
    Serializer& operator>>(Vector3& v);
    Serializer& operator<<(const Vector4& v);
    Serializer& operator>>(Vector4& v);
    Serializer& operator<<(const Quaternion& q);  // w first
    Serializer& operator>>(Quaternion& q);
    Serializer& operator<<(const Matrix3& m);  // column-major
    Serializer& operator>>(Matrix3& m);
    Serializer& operator<<(const Matrix4& m);
    Serializer& operator>>(Matrix4& m);

    template <class T>
    Serializer& operator<<(const boost::shared_ptr<T>& object) {
        WriteReference(object.get());
        return *this;
    }
    // A stored class id <= 0 gives null; an index out of range, or an object that is not a T,
    // fails the read.
    template <class T>
    Serializer& operator>>(boost::shared_ptr<T>& object) {
        object.reset();
        SerializablePtr p = ReadReference();
        if (p) {
            object = boost::dynamic_pointer_cast<T>(p);
            if (!object)
                Fail();
        }
        return *this;
    }

    template <class T>
    Serializer& operator<<(const std::vector<boost::shared_ptr<T>>& list) {
        WriteCount(list.size());
        for (const auto& p : list)
            WriteReference(p.get());
        return *this;
    }
    // Appends to what the list holds; a list never holds null, so a null element fails the read.
    template <class T>
    Serializer& operator>>(std::vector<boost::shared_ptr<T>>& list) {
        const int32_t n = ReadCount(8);
        for (int32_t i = 0; i < n && !failed_; ++i) {
            boost::shared_ptr<T> p;
            *this >> p;
            if (!p)
                Fail();
            if (!failed_)
                list.push_back(p);
        }
        return *this;
    }

private:
    struct GzipWriter;
    void WriteReference(const Serializable* object);
    void FlushStaging();
    SerializablePtr ReadReference();
    bool ReadTableAndBodies();

    ClassFactory factory_;
    std::ostream* out_ = nullptr;
    std::istream* in_ = nullptr;
    size_t maxBytes_ = kDefaultMaxBytes;
    bool failed_ = false;
    bool written_ = false;

    // Writing: per class, object -> index and the objects in index order.
    std::array<std::map<const Serializable*, int32_t>, kClassCount> indices_;
    std::array<std::vector<Serializable*>, kClassCount> registered_;

    // Reading: per class, the objects created for it.
    std::array<std::vector<SerializablePtr>, kClassCount> objects_;

    // Reading: the decompressing cursor. Writing: the compressing stream and the bytes staged for it.
    std::unique_ptr<GzipReader> reader_;
    std::unique_ptr<GzipWriter> writer_;
    std::string buffer_;
};

}  // namespace qvn
