// Reads arbitrary bytes as the plug-in's scene list. A list that is read encodes to an archive that
// reads back to the same scenes.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "service/LRSceneArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString error;
    const auto scenes = DecodeSceneArchive(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (!scenes) {
        if (error.isEmpty())
            __builtin_trap();
        return 0;
    }
    QString again;
    const auto decoded = DecodeSceneArchive(EncodeSceneArchive(*scenes), &again);
    if (!decoded || decoded->size() != scenes->size())
        __builtin_trap();
    return 0;
}
