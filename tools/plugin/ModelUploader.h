#pragma once

// Streams a model into the viewer in the order the service expects: materials, meshes,
// billboards, lights, background, name, prepare, show, first camera. Face runs are cut into
// calls below the chunk size, each call with only the vertices its faces use.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>

#include <deque>
#include <memory>

#include "PluginModel.h"

class ProgressLine;

// Below this a memfd costs more than copying the bytes into the message.
inline constexpr qsizetype kSealedArrayMinBytes = 64 * 1024;

struct UploadOptions {
    // Face calls of a few MiB, several in flight, keep the plug-in, the bus and the viewer busy
    // at once; a call stays well below the 32 MiB limit.
    qsizetype chunkBytes = 1024 * 1024;
    int arrayCallsInFlight = 4;
    // Calls in flight of any kind: a model of many small meshes sends several small calls per mesh,
    // and waiting for each answer in turn would make the upload as slow as the bus's round trips.
    // Well within the calls that the viewer lets one peer keep waiting.
    int callsInFlight = 32;
    // Array calls of kSealedArrayMinBytes or more travel as sealed memfds when the connection
    // passes descriptors, in calls of up to sealedChunkBytes; false: every array as `ay` chunks.
    bool sealedArrays = true;
    qsizetype sealedChunkBytes = 16 * 1024 * 1024;
    int exitAfterCalls = -1;  // misbehaviour: the process exits after this many calls
    QString malformed;        // misbehaviour: one malformed call of this kind during the upload
};

class ModelUploader {
public:
    ModelUploader(const QDBusConnection& connection, const QString& service, const QString& modelGUID,
                  UploadOptions options);
    ~ModelUploader();

    // The handshake's answer (1 accepted, 4 too old, 5 too new), or -1 when the viewer is not there
    // (viewerGone) or refused it. A viewer whose handshake slots are taken is asked again for a minute.
    int handshake(const QString& clientPath);
    // The whole model; false when the viewer went away or left a call unanswered. Refused calls are
    // reported and counted.
    bool upload(const PluginModel& model, bool showWindow);
    bool sendCamera(const wire::Camera& camera);

    int refusedCalls() const { return refused_; }
    int callCount() const { return calls_; }
    bool viewerGone() const { return viewerGone_; }
    // The viewer dropped the model (it gave its place to another): nothing more is sent, and the
    // viewer's reason is here.
    bool modelDropped() const { return !dropReason_.isEmpty(); }
    const QString& dropReason() const { return dropReason_; }
    // Calls of the last upload that the viewer refused, but for the malformed call sent on request:
    // the model in the viewer is incomplete unless this is 0.
    int uploadRefusals() const { return uploadRefusals_; }

private:
    // A call of the server; false when it failed (reported on stderr). Waits for the calls in
    // flight first.
    bool call(const char* member, const QVariantList& arguments, QDBusMessage* reply = nullptr);
    // A call whose answer is taken later, with at most callsInFlight unanswered, arrayCallsInFlight
    // of them large array calls (array true: sealed, or kSealedArrayMinBytes of bytes or more).
    void send(const char* member, const QVariantList& arguments, bool array = false);
    // Waits for every call in flight; false when one failed.
    bool settle();
    // Waits for the oldest call in flight; false when it failed.
    bool settleOldest();
    QDBusMessage message(const char* member, const QVariantList& arguments);
    bool check(const char* member, const QDBusMessage& answer);
    // The calls of upload, in order; false when the viewer went away.
    bool uploadCalls(const PluginModel& model, bool showWindow);
    bool sendFaces(const PluginMesh& mesh);
    // The sealed-array call of one run of faces or of a light's triangles; false when a memfd
    // could not be made (the caller then sends the bytes instead).
    template <class Faces, class Vertices>
    bool sendSealedFaces(Faces& faces, Vertices& vertices);
    bool sendSealedLEMLight(const PluginLEMLight& light);
    void sendMalformed();
    // The upload's progress line: the share of the model's faces sent, then the wait for the
    // viewer's answers; done said only when the whole model arrived and none of it was refused.
    void startProgress(const PluginModel& model);
    void progressFacesSent(size_t faces);
    void endProgress(bool whole);

    QDBusConnection connection_;
    QString service_;
    QString guid_;
    UploadOptions options_;
    int calls_ = 0;
    int refused_ = 0;
    int expectedRefusals_ = 0;  // of the malformed call
    int uploadRefusals_ = 0;
    bool sealed_ = false;  // arrays as sealed memfds
    bool viewerGone_ = false;
    QString dropReason_;
    bool malformedSent_ = false;
    struct InFlight {
        const char* member;
        QDBusMessage call;
        QDBusPendingCall pending;
        bool array;
    };
    std::deque<InFlight> inFlight_;
    int arraysInFlight_ = 0;
    std::unique_ptr<ProgressLine> progress_;
    double progressFaces_ = 0;
    double progressTotal_ = 0;
};
