#pragma once

// Bulk arrays for the viewer's sealed-array calls: bytes appended to a memfd, which is then sealed
// against writing, resizing and further seal changes, ready to pass as a D-Bus descriptor.

#include <QByteArray>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <cstddef>

class MemfdWriter {
public:
    MemfdWriter() = default;
    MemfdWriter(const MemfdWriter&) = delete;
    MemfdWriter& operator=(const MemfdWriter&) = delete;
    ~MemfdWriter();

    bool isOpen() const { return fd_ >= 0; }
    size_t size() const { return size_; }
    // Appends the bytes, making the memfd first when there is none; false with *error set when the
    // system refuses (what was written stays).
    bool append(const void* data, size_t size, QString* error);
    // The bytes written so far (for a caller that falls back to sending them in the message).
    QByteArray readAll() const;
    // Seals the memfd and hands it over (the writer is empty then); an invalid descriptor with
    // *error set when the system refuses (the bytes stay).
    QDBusUnixFileDescriptor seal(QString* error);
    void reset();

private:
    int fd_ = -1;
    size_t size_ = 0;
};

// Every byte of the file behind the descriptor (empty when it cannot be read).
QByteArray ReadAllOf(int fd);

// The sealed memfd holding a copy of the bytes; an invalid descriptor with *error set when the
// system refuses.
QDBusUnixFileDescriptor SealedMemfdWith(const void* data, size_t size, QString* error);
