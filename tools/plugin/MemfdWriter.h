#pragma once

// Bulk arrays for the viewer's sealed-array calls: a memfd holding a copy of the bytes, sealed
// against writing, resizing and further seal changes, ready to pass as a D-Bus descriptor.

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <cstddef>

// The sealed memfd; an invalid descriptor with *error set when the system refuses.
QDBusUnixFileDescriptor SealedMemfdWith(const void* data, size_t size, QString* error);
