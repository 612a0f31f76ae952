/*
 * Registers two D-Bus calls whose bulk arrays arrive as descriptors of sealed memfds. Each handler
 * maps its descriptors to the sizes its counts imply and checks the records with the
 * SceneInputCheck functions. It then passes pointers into the mapping to the model's SceneInput.
 * Each refusal is logged with the call's member and model name, and is answered as a D-Bus error
 * through Refuse.
 */
#include "service/SealedArrayCalls.h"

#include <QDBusUnixFileDescriptor>

#include <climits>
#include <optional>

#include "base/Log.h"
#include "service/LRServerObject.h"
#include "service/SceneInput.h"
#include "service/SceneInputCheck.h"
#include "service/SealedMemfd.h"
#include "service/WireRecords.h"

namespace {

DBusAnswer Refuse(const QDBusMessage& call, const QString& reason) {
    // Argument 0 is the model name in both calls, so Refuse reads it without knowing which call it
    // handles.
    const QString model = call.arguments().value(0).toString();
    Log("Refused %s for model %s: %s", qPrintable(call.member()), qPrintable(model), qPrintable(reason));
    return DBusAnswer::Error(reason);
}

int DescriptorOf(const QVariant& argument) {
    return argument.value<QDBusUnixFileDescriptor>().fileDescriptor();
}

// The mapped array of argument `index`, or nothing with *error naming the array.
std::optional<SealedMemfd> MapArgument(const QDBusMessage& call, int index, const char* what, size_t bytes,
                                       QString* error) {
    QString reason;
    auto mapped = SealedMemfd::Map(DescriptorOf(call.arguments()[index]), bytes, &reason);
    if (!mapped)
        *error = QStringLiteral("%1: %2").arg(QLatin1String(what), reason);
    return mapped;
}

// faces h, faceCount u, vertices h, vertexCount u
DBusAnswer AppendFaces(LRServerObject& server, const QDBusMessage& c) {
    const QVariantList args = c.arguments();
    ModelController* mc = server.controllerForModel(args[0].toString());
    // An unknown model gets an empty answer, not a refusal.
    if (!mc)
        return {};
    SceneInput* input = mc->sceneInput();
    if (input->isSceneBuilt())
        return Refuse(c, QStringLiteral("the model's scene is already built"));
    const uint32_t faceCount = args[2].toUInt();
    const uint32_t vertexCount = args[4].toUInt();
    // Counts are limited before mapping. The sizes given to Map, such as faceCount times 16 bytes,
    // then match what CheckFacesCall expects, and the counts fit the int the renderer takes.
    if (faceCount > INT_MAX || vertexCount > INT_MAX)
        return Refuse(c, QStringLiteral("count does not fit an int"));
    QString error;
    // The error names the argument that failed, as "faces: " followed by Map's reason.
    auto faces = MapArgument(c, 1, "faces", size_t(faceCount) * sizeof(wire::ModelFace), &error);
    if (!faces)
        return Refuse(c, error);
    auto vertices = MapArgument(c, 3, "vertices", size_t(vertexCount) * sizeof(wire::ModelVertex), &error);
    if (!vertices)
        return Refuse(c, error);
    // Material indices are checked against the materials appended so far, so materials must arrive
    // before the faces that name them.
    error = CheckFacesCall(faces->bytes(), faceCount, vertices->bytes(), vertexCount, input->materialCount());
    if (!error.isEmpty())
        return Refuse(c, error);
    // The mapping is page-aligned and sealed: the checked records are read in place.
    input->appendFaces(int(vertexCount), static_cast<const wire::ModelVertex*>(vertices->data()),
                       int(faceCount), static_cast<const wire::ModelFace*>(faces->data()));
    return {};
}

// color ay, triangleCount u, vertices h
DBusAnswer AppendLEMLight(LRServerObject& server, const QDBusMessage& c) {
    const QVariantList args = c.arguments();
    QString error;
    auto colour = wire::UnpackVec3(args[1].toByteArray(), "color", &error);
    if (!colour)
        return Refuse(c, error);
    const uint32_t triangleCount = args[2].toUInt();
    if (triangleCount > INT_MAX)
        return Refuse(c, QStringLiteral("count does not fit an int"));
    // The array is mapped and checked before the model is looked up, so a bad array is refused
    // even for an unknown model.
    auto vertices = MapArgument(c, 3, "vertices", size_t(triangleCount) * wire::kLEMTriangleSize, &error);
    if (!vertices)
        return Refuse(c, error);
    error = CheckLEMCall(vertices->bytes(), triangleCount);
    if (!error.isEmpty())
        return Refuse(c, error);
    ModelController* mc = server.controllerForModel(args[0].toString());
    // A missing controller, or blockSUInput, answers with nothing and appends nothing.
    if (!mc || mc->blockSUInput())
        return {};
    SceneInput* input = mc->sceneInput();
    if (input->isSceneBuilt())
        return Refuse(c, QStringLiteral("the model's scene is already built"));
    input->appendLEMLight(*colour, int(triangleCount), static_cast<const float*>(vertices->data()));
    return {};
}

}  // namespace

void InstallSealedArrayCalls(LRServerObject& server) {
    // The lambdas hold server by reference, so the server must outlive the handlers registered on
    // it.
    server.handle(QStringLiteral("modelAppendSealedFacesFaceCountVerticesVertexCount"),
                  [&server](const QDBusMessage& c) { return AppendFaces(server, c); });
    server.handle(QStringLiteral("modelAppendLEMLightWithColorTriangleCountSealedVertices"),
                  [&server](const QDBusMessage& c) { return AppendLEMLight(server, c); });
}
