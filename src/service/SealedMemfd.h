#pragma once

// A bulk array that a plug-in passed as a descriptor. The descriptor is taken only when it is a memfd
// sealed against writing, shrinking, growing and further seal changes, and holds exactly the
// announced number of bytes: then its bytes cannot change or vanish after they were checked, and
// reading the mapping cannot fault. The mapping is read-only and page-aligned, so the records in
// it can be handed on in place.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "service/ServiceLimits.h"

class SealedMemfd {
public:
    // Checks the descriptor (still owned by the caller) and maps it. On failure returns nothing and
    // sets *error to the reason.
    static std::optional<SealedMemfd> Map(int fd, size_t expectedBytes, QString* error);
    // The same checks without the mapping, for a caller that reads the bytes with ReadAt: on a
    // machine where every newly mapped page costs a trap, copying through the kernel is faster.
    static bool Check(int fd, size_t expectedBytes, QString* error);
    // Reads `bytes` bytes from `offset` of a checked descriptor; false when the system refuses.
    static bool ReadAt(int fd, size_t offset, size_t bytes, void* out);
    // How many non-empty arrays Map has mapped in this process: shows that a refused call cost no
    // mapping.
    static uint64_t MappingCount();

    SealedMemfd(SealedMemfd&& other) noexcept;
    SealedMemfd& operator=(SealedMemfd&&) = delete;
    SealedMemfd(const SealedMemfd&) = delete;
    ~SealedMemfd();

    // Null when the array is empty.
    const void* data() const { return data_; }
    size_t size() const { return size_; }
    // The mapped bytes without a copy; valid while this object lives.
    QByteArray bytes() const;

private:
    SealedMemfd(const void* data, size_t size) : data_(data), size_(size) {}

    const void* data_ = nullptr;
    size_t size_ = 0;
};
