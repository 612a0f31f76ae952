// Hands arbitrary bytes to the service as a plug-in's sealed upload call would: the faces and the
// vertices each in a memfd, sealed as the first byte says, with counts that may not match the
// sizes. The descriptors are checked as the service checks them; only checked ones are read.
#include <QString>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "records/ModelRecords.h"
#include "service/SceneInputCheck.h"
#include "service/SealedMemfd.h"

#include "../FuzzBytes.h"

namespace {

// A memfd holding the bytes, with the seals picked by the low four bits of `seals`.
int FilledMemfd(const uint8_t* data, size_t size, uint8_t seals) {
    const int fd = memfd_create("lumaroam-fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        __builtin_trap();
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            __builtin_trap();
        done += size_t(n);
    }
    int add = 0;
    if (seals & 1)
        add |= F_SEAL_SHRINK;
    if (seals & 2)
        add |= F_SEAL_GROW;
    if (seals & 4)
        add |= F_SEAL_WRITE;
    if (seals & 8)
        add |= F_SEAL_SEAL;
    if (add && fcntl(fd, F_ADD_SEALS, add) != 0)
        __builtin_trap();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const uint8_t seals = data[0];
    ++data, --size;
    // The faces memfd holds the announced faces' bytes (or what there is), the vertices one the rest.
    const FacesCallInput call = TakeFacesCall(data, size, sizeof(ModelFace), 0xffff);
    const uint32_t faceCount = call.faceCount, vertexCount = call.vertexCount;
    const int materialCount = call.materialCount;
    const size_t faceBytes = call.faceBytes;
    const int facesFd = FilledMemfd(call.faces, faceBytes, seals & 0xf);
    const int verticesFd = FilledMemfd(call.vertices, call.vertexBytes, seals >> 4);

    QString error;
    const bool facesOk = SealedMemfd::Check(facesFd, size_t(faceCount) * sizeof(ModelFace), &error);
    const bool verticesOk = SealedMemfd::Check(verticesFd, size_t(vertexCount) * sizeof(ModelVertex), &error);
    if (facesOk != (faceBytes == size_t(faceCount) * sizeof(ModelFace) && (seals & 0xf) == 0xf))
        __builtin_trap();
    if (facesOk && verticesOk) {
        const QString readError =
            CheckSealedFacesCall(facesFd, faceCount, verticesFd, vertexCount, materialCount);
        // The mapped bytes are the ones that were read, and the same checks agree on them.
        QString mapError;
        auto faces = SealedMemfd::Map(facesFd, size_t(faceCount) * sizeof(ModelFace), &mapError);
        auto vertices = SealedMemfd::Map(verticesFd, size_t(vertexCount) * sizeof(ModelVertex), &mapError);
        if (!faces || !vertices ||
            faces->bytes() !=
                QByteArray::fromRawData(reinterpret_cast<const char*>(call.faces), qsizetype(faceBytes)))
            __builtin_trap();
        if (CheckFacesCall(faces->bytes(), faceCount, vertices->bytes(), vertexCount, materialCount) !=
            readError)
            __builtin_trap();
    }
    close(facesFd);
    close(verticesFd);
    return 0;
}
