#pragma once

// Streams a model into the viewer in the order the service expects: materials, meshes,
// billboards, lights, background, name, prepare, show, first camera. Face runs are cut into
// calls below the chunk size, each call with only the vertices its faces use.

#include <QDBusConnection>
#include <QDBusMessage>

#include "PluginModel.h"

struct UploadOptions {
    qsizetype chunkBytes = 32 * 1024 * 1024 - 64 * 1024;
    int exitAfterCalls = -1;  // misbehaviour: the process exits after this many calls
    QString malformed;        // misbehaviour: one malformed call of this kind during the upload
};

class ModelUploader {
public:
    ModelUploader(const QDBusConnection& connection, const QString& service, const QString& modelGUID,
                  UploadOptions options);

    // The handshake's answer (1 accepted, 4 too old, 5 too new), or -1 when the viewer is not there.
    int handshake(const QString& clientPath);
    // The whole model; false when the viewer went away. Refused calls are reported and counted.
    bool upload(const PluginModel& model, bool showWindow);
    bool sendCamera(const wire::Camera& camera);

    int refusedCalls() const { return refused_; }
    int callCount() const { return calls_; }

private:
    // A call of the server; false when it failed (reported on stderr).
    bool call(const char* member, const QVariantList& arguments, QDBusMessage* reply = nullptr);
    bool sendFaces(const PluginMesh& mesh);
    void sendMalformed();

    QDBusConnection connection_;
    QString service_;
    QString guid_;
    UploadOptions options_;
    int calls_ = 0;
    int refused_ = 0;
    bool viewerGone_ = false;
    bool malformedSent_ = false;
};
