/*
 * Streams a PluginModel to the viewer as D-Bus calls keyed by the model GUID: materials, each
 * mesh's faces in bounded chunks, lights, scene settings and last the camera. send queues calls
 * asynchronously and waits on the oldest once the in-flight limits are reached. call first settles
 * everything queued and then waits for its own reply, so replies are always checked in the order
 * the calls were made. check sorts each reply into success, a refusal counted in refused_, or a
 * lost viewer that stops all later calls. Large face and light arrays travel as sealed memfds when
 * the connection can pass descriptors, with inline byte arrays as the fallback.
 */
#include "ModelUploader.h"

#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "MemfdWriter.h"
#include "ProgressLine.h"
#include "service/DBusCallWait.h"
#include "service/ServiceNames.h"

namespace {

// Building the scene of a large model may take the viewer a while.
constexpr int kUploadTimeoutMs = 10 * 60 * 1000;

QByteArray Bytes(const void* data, size_t size) {
    return QByteArray(static_cast<const char*>(data), qsizetype(size));
}

// The records of one call as they are made. With `spill`, they pass through a small buffer into a
// memfd as soon as the buffer is full, so that a large call touches no memory but the memfd's;
// otherwise (or when the system refuses a memfd) they stay in memory.
template <class T>
class ChunkStream {
public:
    // The reserved capacity is what push compares the size against, so a spilling stream writes to
    // the memfd about every kBufferBytes and its buffer never reallocates.
    explicit ChunkStream(bool spill) : spill_(spill) {
        if (spill)
            buffer_.reserve(kBufferBytes / sizeof(T));
    }

    size_t count() const { return count_; }
    void push(const T& record) {
        buffer_.push_back(record);
        ++count_;
        if (spill_ && buffer_.size() == buffer_.capacity())
            spillBuffer();
    }
    // The whole call as bytes, for the byte-array call (also after seal, from the sealed memfd).
    QByteArray bytes() const {
        // After a successful seal, memfd_ is empty and the records are read back from the sealed
        // descriptor. This keeps the byte fallback working when the faces sealed but the vertices
        // did not.
        if (sealed_.isValid())
            return ReadAllOf(sealed_.fileDescriptor());
        return memfd_.readAll() + Bytes(buffer_.data(), buffer_.size() * sizeof(T));
    }
    // The whole call as a sealed memfd; invalid with *error set when the system refuses.
    QDBusUnixFileDescriptor seal(QString* error) {
        // spilled is taken before the append so that a partial write can be cut off again. On
        // failure the buffer still holds every unspilled record, and only the first spilled bytes
        // of the memfd are kept.
        const size_t spilled = memfd_.size();
        if (memfd_.append(buffer_.data(), buffer_.size() * sizeof(T), error)) {
            buffer_.clear();
            sealed_ = memfd_.seal(error);
            if (sealed_.isValid())
                return sealed_;
            // Here the append succeeded and cleared the buffer, so every record sits in the memfd
            // and all of it is read back.
            keepInMemory(memfd_.size());
            return {};
        }
        keepInMemory(spilled);
        return {};
    }
    void clear() {
        buffer_.clear();
        memfd_.reset();
        sealed_ = {};
        count_ = 0;
    }

private:
    static constexpr size_t kBufferBytes = 256 * 1024;

    void spillBuffer() {
        QString error;
        const size_t spilled = memfd_.size();
        if (memfd_.append(buffer_.data(), buffer_.size() * sizeof(T), &error)) {
            buffer_.clear();
            return;
        }
        // After a failed spill the stream stays in memory for the rest of its life, since clear
        // does not restore spill_; the call itself still goes out.
        std::fprintf(stderr, "lumaroam-plugin: keeping the faces in memory: %s\n", qPrintable(error));
        keepInMemory(spilled);
    }

    // The first `bytes` of the memfd (the records spilled before) back in front of the buffer,
    // which keeps the rest of the call too.
    void keepInMemory(size_t bytes) {
        // Cutting at bytes drops any partial record a failed write left behind the earlier spilled
        // ones.
        const QByteArray written = memfd_.readAll().left(qsizetype(bytes));
        const size_t spilled = size_t(written.size()) / sizeof(T);
        std::vector<T> all(spilled + buffer_.size());
        std::memcpy(all.data(), written.constData(), spilled * sizeof(T));
        std::copy(buffer_.begin(), buffer_.end(), all.begin() + ptrdiff_t(spilled));
        buffer_ = std::move(all);
        // With the memfd dropped and spill_ off, later pushes stay in the buffer, so the records
        // are never split between the two again.
        memfd_.reset();
        spill_ = false;
    }

    bool spill_;
    std::vector<T> buffer_;
    MemfdWriter memfd_;
    QDBusUnixFileDescriptor sealed_;
    size_t count_ = 0;
};

}  // namespace

// Sealed arrays are used only when they are asked for and the connection can pass Unix
// descriptors; otherwise every array goes inline.
ModelUploader::ModelUploader(const QDBusConnection& connection, const QString& service,
                             const QString& modelGUID, UploadOptions options)
    : connection_(connection)
    , service_(service)
    , guid_(modelGUID)
    , options_(std::move(options))
    , sealed_(options_.sealedArrays &&
              (connection_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {}

ModelUploader::~ModelUploader() = default;

QDBusMessage ModelUploader::message(const char* member, const QVariantList& arguments) {
    // This is a test hook. With exitAfterCalls = n, the process exits with status 3 just before
    // making call n + 1, with no destructors run; 0 exits before the first call.
    if (options_.exitAfterCalls >= 0 && calls_ >= options_.exitAfterCalls) {
        std::fprintf(stderr, "lumaroam-plugin: exiting after %d calls, as asked\n", calls_);
        std::fflush(stderr);
        std::_Exit(3);
    }
    ++calls_;
    return ServerMethodCall(service_, QLatin1String(member), arguments);
}

bool ModelUploader::check(const char* member, const QDBusMessage& answer) {
    if (answer.type() == QDBusMessage::ReplyMessage)
        return true;
    if (answer.errorName() == QLatin1String(kModelDroppedError)) {
        // Said once: every call still in flight is refused the same way.
        if (dropReason_.isEmpty()) {
            dropReason_ = answer.errorMessage();
            std::fprintf(stderr, "lumaroam-plugin: %s\n", qPrintable(dropReason_));
        }
        ++refused_;
        return false;
    }
    std::fprintf(stderr, "lumaroam-plugin: %s: %s: %s\n", member, qPrintable(answer.errorName()),
                 qPrintable(answer.errorMessage()));
    // Only these three errors mark the viewer as unreachable. Any other error is counted as a
    // refusal and the upload goes on.
    if (answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        viewerGone_ = true;
    else
        ++refused_;
    return false;
}

bool ModelUploader::settleOldest() {
    // Calls settle strictly in the order they were sent, whatever order their replies arrive in.
    InFlight oldest = std::move(inFlight_.front());
    inFlight_.pop_front();
    arraysInFlight_ -= oldest.array ? 1 : 0;
    return check(oldest.member, WaitForReply(oldest.pending, oldest.call, kUploadTimeoutMs));
}

bool ModelUploader::settle() {
    bool ok = true;
    while (!inFlight_.empty())
        ok = settleOldest() && ok;
    return ok;
}

void ModelUploader::send(const char* member, const QVariantList& arguments, bool array) {
    if (viewerGone_ || modelDropped())
        return;
    QDBusMessage call = message(member, arguments);
    inFlight_.push_back({member, call, connection_.asyncCall(call, kUploadTimeoutMs), array});
    arraysInFlight_ += array ? 1 : 0;
    // After this loop at most callsInFlight - 1 calls and arrayCallsInFlight - 1 array calls stay
    // pending, so the next send brings each up to its limit. With callsInFlight = 1 every send
    // waits for its own reply; with 8, up to 7 are left waiting. An array limit may also settle
    // older plain calls. Failures are only recorded, by check.
    while (!inFlight_.empty() && (int(inFlight_.size()) > std::max(0, options_.callsInFlight - 1) ||
                                  arraysInFlight_ > std::max(0, options_.arrayCallsInFlight - 1)))
        settleOldest();
}

bool ModelUploader::call(const char* member, const QVariantList& arguments, QDBusMessage* reply) {
    // Settling everything first keeps replies in call order and lets this call follow all earlier
    // ones. Failures among them stop it only through viewerGone_ or modelDropped().
    settle();
    if (viewerGone_ || modelDropped())
        return false;
    QDBusMessage call = message(member, arguments);
    const QDBusMessage answer = CallAndWait(connection_, call, kUploadTimeoutMs);
    if (reply)
        *reply = answer;
    return check(member, answer);
}

int ModelUploader::handshake(const QString& clientPath) {
    // A viewer whose handshake slots are all taken answers at once; the slots free within its
    // handshake timeout, so the handshake is asked again for a while.
    constexpr int kBusyRetryMs = 250;
    constexpr int kBusyGiveUpMs = 60000;
    const char* member = "modelInitRendererForClientVersion";
    const QVariantList arguments = {guid_, QVariant::fromValue(QDBusObjectPath(clientPath)),
                                    kProtocolVersion};
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    for (;;) {
        settle();
        if (viewerGone_)
            return -1;
        const QDBusMessage answer = CallAndWait(connection_, message(member, arguments), kUploadTimeoutMs);
        // Busy is recognised only by the text of the error message. After kBusyGiveUpMs, the busy
        // error itself goes through check and the handshake returns -1.
        const bool busy = answer.type() == QDBusMessage::ErrorMessage &&
                          answer.errorMessage().contains(QLatin1String("too many handshakes in progress"));
        if (!busy || waited.elapsed() > kBusyGiveUpMs) {
            if (!check(member, answer))
                return -1;
            // On success the result is the reply's first argument as an int.
            return answer.arguments().value(0).toInt();
        }
        if (!told)
            std::fprintf(stderr, "lumaroam-plugin: the viewer is busy, retrying\n");
        told = true;
        // The client object keeps answering the viewer meanwhile.
        QEventLoop pause;
        QTimer::singleShot(kBusyRetryMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

bool ModelUploader::sendFaces(const PluginMesh& mesh) {
    // remap maps an index into mesh.vertices to its index within the current chunk, and holds -1
    // while the chunk has not used it. touched lists the entries that were set, so flush resets
    // only those and each flush costs in proportion to the chunk, not the mesh.
    std::vector<int32_t> remap(mesh.vertices.size(), -1);
    std::vector<int32_t> touched;
    ChunkStream<wire::ModelVertex> vertices(sealed_);
    ChunkStream<wire::ModelFace> faces(sealed_);
    auto flush = [&] {
        if (faces.count() == 0)
            return true;
        const qsizetype bytes =
            qsizetype(faces.count() * sizeof(wire::ModelFace) + vertices.count() * sizeof(wire::ModelVertex));
        // A chunk under kSealedArrayMinBytes, or one whose sealing failed, goes inline as byte
        // arrays. It still counts against the array limit when it is at least that large.
        if (!(sealed_ && bytes >= kSealedArrayMinBytes && sendSealedFaces(faces, vertices)))
            send("modelAppendFacesFaceCountVerticesVertexCount",
                 {guid_, faces.bytes(), uint(faces.count()), vertices.bytes(), uint(vertices.count())},
                 bytes >= kSealedArrayMinBytes);
        // Progress counts faces as they are queued, not as the viewer confirms them.
        progressFacesSent(faces.count());
        for (int32_t original : touched)
            remap[size_t(original)] = -1;  // only what this chunk used
        touched.clear();
        vertices.clear();
        faces.clear();
        // Only a lost viewer stops the mesh. Refusals let it go on, and send itself skips calls
        // once modelDropped() holds.
        return !viewerGone_;
    };
    const qsizetype faceBytes = sizeof(wire::ModelFace);
    const qsizetype vertexBytes = sizeof(wire::ModelVertex);
    const qsizetype chunkBytes = sealed_ ? options_.sealedChunkBytes : options_.chunkBytes;
    for (const wire::ModelFace& face : mesh.faces) {
        // Flushes when this face plus a worst case of three new vertices would pass chunkBytes.
        // Flushing an empty chunk does nothing, so if chunkBytes is too small for one face, each
        // face goes out alone.
        if (qsizetype(faces.count() + 1) * faceBytes + qsizetype(vertices.count() + 3) * vertexBytes >
            chunkBytes)
            if (!flush())
                return false;
        wire::ModelFace out = face;
        // Example: the first face of a chunk, (7, 3, 9), becomes (0, 1, 2). A following face (3,
        // 9, 12) becomes (1, 2, 3) and adds only vertex 12, and a repeated index within one face
        // reuses its slot.
        for (int k = 0; k < 3; ++k) {
            int32_t& slot = remap[size_t(face.indices[k])];
            if (slot < 0) {
                slot = int32_t(vertices.count());
                touched.push_back(face.indices[k]);
                vertices.push(mesh.vertices[size_t(face.indices[k])]);
            }
            out.indices[k] = slot;
        }
        faces.push(out);
    }
    if (!flush())
        return false;
    // This is a test hook. The malformed call goes out at most once per uploader, after the first
    // mesh that gets this far.
    if (!options_.malformed.isEmpty() && !malformedSent_)
        sendMalformed();
    return !viewerGone_;
}

template <class Faces, class Vertices>
bool ModelUploader::sendSealedFaces(Faces& faces, Vertices& vertices) {
    QString error;
    const uint faceCount = uint(faces.count()), vertexCount = uint(vertices.count());
    // The vertices are sealed only if the faces sealed. If either fails, false sends the caller to
    // the byte call, which reads any faces already sealed back through bytes().
    QDBusUnixFileDescriptor f = faces.seal(&error);
    QDBusUnixFileDescriptor v = f.isValid() ? vertices.seal(&error) : QDBusUnixFileDescriptor();
    if (!v.isValid()) {
        std::fprintf(stderr, "lumaroam-plugin: sending the faces as bytes: %s\n", qPrintable(error));
        return false;
    }
    send("modelAppendSealedFacesFaceCountVerticesVertexCount",
         {guid_, QVariant::fromValue(f), faceCount, QVariant::fromValue(v), vertexCount}, true);
    return true;
}

bool ModelUploader::sendSealedLEMLight(const PluginLEMLight& l) {
    QString error;
    QDBusUnixFileDescriptor v = SealedMemfdWith(l.vertices.data(), l.vertices.size() * sizeof(float), &error);
    if (!v.isValid()) {
        std::fprintf(stderr, "lumaroam-plugin: sending the light's triangles as bytes: %s\n",
                     qPrintable(error));
        return false;
    }
    // l.vertices holds nine floats per triangle, three corners of three coordinates each, hence
    // size / 9. A refusal of this call is counted by check, and returning true still keeps the
    // inline call from being sent as well.
    call("modelAppendLEMLightWithColorTriangleCountSealedVertices",
         {guid_, wire::PackVec3(l.colour), uint(l.vertices.size() / 9), QVariant::fromValue(v)});
    return true;
}

void ModelUploader::sendMalformed() {
    malformedSent_ = true;
    // The mesh is a single triangle at (0,0,0), (1,0,0) and (0,1,0), broken in the way
    // options_.malformed names; an unknown kind sends it intact.
    std::vector<wire::ModelVertex> v(3);
    std::memset(v.data(), 0, v.size() * sizeof v[0]);
    v[1].position[0] = 1;
    v[2].position[1] = 1;
    std::vector<wire::ModelFace> f = {{{0, 1, 2}, 0}};
    const QString kind = options_.malformed;
    if (kind == QLatin1String("bad-index"))
        f[0].indices[2] = 7;
    if (kind == QLatin1String("nan-vertex"))
        v[0].position[2] = std::nanf("");
    QByteArray faces = Bytes(f.data(), 16);
    if (kind == QLatin1String("short-faces"))
        faces.chop(4);
    // Its refusal is the one asked for: the model is whole without it.
    settle();
    // Settling first leaves only this call's outcome between refusedBefore and refused_. The
    // refusals it caused become expected ones, and upload leaves them out.
    const int refusedBefore = refused_;
    if (kind == QLatin1String("short-material"))
        call("modelAppendMaterial", {guid_, QByteArray(60, '\0')});
    else
        call("modelAppendFacesFaceCountVerticesVertexCount", {guid_, faces, 1u, Bytes(v.data(), 120), 3u});
    expectedRefusals_ += refused_ - refusedBefore;
}

bool ModelUploader::sendCamera(const wire::Camera& c) {
    return call("modelDoRenderingWithPositionDirectionUpFovTarget",
                {guid_, wire::PackVec3(c.position), wire::PackVec3(c.direction), wire::PackVec3(c.up),
                 double(c.fov), wire::PackVec3(c.target)});
}

bool ModelUploader::upload(const PluginModel& model, bool showWindow) {
    // Refusals are measured net of expected ones. With refused_ = 2 and expectedRefusals_ = 1 the
    // base is 1. If the upload then meets the malformed refusal (3 and 2) and one real refusal
    // (4), uploadRefusals_ becomes 4 - 2 - 1 = 1.
    const int refusedBefore = refused_ - expectedRefusals_;
    uploadRefusals_ = 0;
    startProgress(model);
    const bool arrived = uploadCalls(model, showWindow);
    settle();
    uploadRefusals_ = refused_ - expectedRefusals_ - refusedBefore;
    endProgress(arrived && !viewerGone_ && uploadRefusals_ == 0);
    // The result says only that the calls went out and the viewer stayed. Refusals are left in
    // uploadRefusals_ and keep the progress line from being marked done.
    return arrived && !viewerGone_;
}

void ModelUploader::startProgress(const PluginModel& model) {
    progress_ = std::make_unique<ProgressLine>("uploading " + model.name.toStdString(), "sending the meshes");
    progressFaces_ = progressTotal_ = 0;
    for (const PluginMesh& mesh : model.meshes)
        progressTotal_ += double(mesh.faces.size());
}

void ModelUploader::progressFacesSent(size_t faces) {
    if (!progress_)
        return;
    progressFaces_ += double(faces);
    progress_->fraction(progressFaces_ / progressTotal_);
    // The rest is the viewer's: the calls in flight and the scene it builds.
    if (progressFaces_ >= progressTotal_)
        progress_->stage("waiting for the viewer");
}

void ModelUploader::endProgress(bool whole) {
    // An incomplete upload drops the line without marking it done.
    if (whole)
        progress_->done();
    progress_.reset();
}

bool ModelUploader::uploadCalls(const PluginModel& model, bool showWindow) {
    call("modelShowMessage", {guid_, QStringLiteral("Receiving %1...").arg(model.name)});
    for (const PluginMaterial& m : model.materials) {
        if (m.texturePath.isEmpty())
            send("modelAppendMaterial", {guid_, wire::Pack(m.info)});
        else
            send("modelAppendMaterialTexturePath", {guid_, wire::Pack(m.info), m.texturePath});
    }
    // Mesh progress runs to done / (meshes + 1), keeping the last step for after the scene
    // settings. With 3 meshes it reports 0.25, 0.5 and 0.75, and 1.0 only at the end.
    const double total = double(model.meshes.size()) + 1;
    int done = 0;
    for (int pass = 0; pass < 2; ++pass) {  // static meshes first, then billboards
        for (const PluginMesh& mesh : model.meshes) {
            if (mesh.billboard != (pass == 1))
                continue;
            send(mesh.billboard ? "startBillboardWithModel" : "startMeshWithModel", {guid_});
            if (!sendFaces(mesh))
                return false;
            if (mesh.billboard)
                send("modelEndBillboardOriginDirection",
                     {guid_, wire::PackVec3(mesh.origin), wire::PackVec3(mesh.direction)});
            else
                send("endMeshWithModel", {guid_});
            send("modelSetProgress", {guid_, ++done / total});
        }
    }
    // Lights and everything after them use call, so all pipelined mesh calls settle before the
    // first light, and each later call waits for its own reply.
    for (const auto& [colour, position] : model.omniLights)
        call("modelAppendOmniLightWithColorPosition",
             {guid_, wire::PackVec3(colour), wire::PackVec3(position)});
    for (const PluginSpotLight& s : model.spotLights)
        call("modelAppendSpotLightWithColorPositionDirectionInnerConeAngleOuterConeAngle",
             {guid_, wire::PackVec3(s.colour), wire::PackVec3(s.position), wire::PackVec3(s.direction),
              double(s.inner), double(s.outer)});
    for (const PluginLEMLight& l : model.lemLights)
        if (!(sealed_ && qsizetype(l.vertices.size() * sizeof(float)) >= kSealedArrayMinBytes &&
              sendSealedLEMLight(l)))
            call("modelAppendLEMLightWithColorTriangleCountVerticesVertexCount",
                 {guid_, wire::PackVec3(l.colour), uint(l.vertices.size() / 9),
                  Bytes(l.vertices.data(), l.vertices.size() * 4), uint(l.vertices.size() / 3)});
    call("modelSetBackgroundSettings", {guid_, wire::Pack(model.background)});
    call("modelSetModelName", {guid_, model.name});
    call("prepareRenderingWithModel", {guid_});
    call("modelSetProgress", {guid_, 1.0});
    call("modelShowMessage", {guid_, QString()});
    if (showWindow)
        call("showWindowForModel", {guid_});
    sendCamera(model.camera);
    // The camera call's result is not used; only a lost viewer makes the upload fail at this
    // point.
    return !viewerGone_;
}
