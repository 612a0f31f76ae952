#pragma once

// The model service: one object per process, exported at kServerObjectPath under the per-user
// bus name, offering exactly the operations of lumaroam-server.xml. Each operation names a model
// by its GUID. The service decodes and checks each call whole (records, bulk arrays, the caller),
// then hands it to one method of that model's controller; a bad call is answered with a D-Bus
// error, logged, and changes nothing. Only connections of the viewer's own user are served, and a
// model takes calls only from the connection that completed its handshake. Scene input and the
// prepare call are taken only while the model's scene is not built, within the model's budget and
// within its connection's (PeerBudget.h): open models, bytes, descriptors held.
//
// A sealed-array call is charged before its records are read, and keeps the charge when they are
// refused: reading them was its cost, so that a peer cannot have the viewer read bad arrays again
// and again for nothing. Its records are read on a queue that serves each process's calls in turn
// (SealedScanQueue); the scans of a caller that leaves the bus are dropped with its descriptors.
//
// The handshake waits for the plug-in's settings without blocking: its reply is delayed until the
// plug-in has answered, while the event loop serves everyone else. One handshake per connection and
// a few per process may be in progress; more are refused. A connection whose handshake fails (its
// plug-in did not answer in time, or went) gets no slot again, so stuck peers cannot hold the slots
// by asking anew.
//
// A model costs its document and its settings until its plug-in sends it something: the window
// controller, with its window and renderer, is made for the model's first call. The models open
// at once are bounded for all connections together (kMaxModels); with every place taken, a process
// holding fewer models than another takes the place of that one's oldest model that has sent no
// scene input yet, so that processes opening models they do not fill cannot lock a plug-in out. A
// model that sends no scene input within a while of its handshake (kUploadWaitMs) is dropped,
// window and all. Closed controllers go one per turn of the event loop, so that many models going
// at once (a plug-in with all its models dying) leave the loop free for everyone else between them.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QTimer>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sys/types.h>

#include "service/DBusDispatchObject.h"
#include "service/DocumentHandle.h"
#include "service/ModelController.h"
#include "service/PeerBudget.h"
#include "service/SceneInputBudget.h"
#include "service/SealedScanQueue.h"

class LRDocument;

class LRServerObject : public DBusDispatchObject {
    Q_OBJECT
public:
    static constexpr int kMaxPendingHandshakes = 16;
    // How long a plug-in may take to answer the handshake's questions: its slot is then free, and
    // that connection gets no other.
    static constexpr int kHandshakeTimeoutMs = 2000;
    // Models open at once, for every process together: two plug-ins each with a connection's worth
    // (PeerLimits::models).
    static constexpr int kMaxModels = 64;
    // How long a model may go without scene input after its handshake; the reference plug-in sends
    // its first right after the handshake.
    static constexpr int kUploadWaitMs = 30000;

    explicit LRServerObject(QObject* parent = nullptr);
    ~LRServerObject() override;

    // The process's server object, created on first use and never released.
    static LRServerObject& sharedServerObject();

    // The application installs the factory that creates a model's controller in the handshake, and
    // the settings that a window has when the plug-in does not answer.
    void setControllerFactory(ModelControllerFactory factory) { factory_ = std::move(factory); }
    void setDefaultSettings(const PluginSettings& settings) { defaultSettings_ = settings; }

    // Exports the object and takes the bus name (LRServiceName() unless given). False with
    // *error set when the name is taken by another viewer or the bus refuses.
    bool publish(const QDBusConnection& connection, QString* error, const QString& serviceName = QString());
    // Gives the name and the object up again.
    void unpublish();

    // Removes the model's controller, then its document (local; not on the bus). The controller is
    // destroyed once control is back in the event loop, so a controller may call this from within
    // its own methods.
    void closeDocument(const LRDocument* document);
    void closeDocument(const QString& modelGUID);

    ModelController* controllerForModel(const QString& modelGUID) const;
    // The model's controller, made now when the model has none yet (as its plug-in's first call
    // does); null for an unknown model or when the window cannot be made.
    ModelController* openController(const QString& modelGUID);
    // The model's current document (null for an unknown model); keep the handle, not this.
    LRDocument* documentForModel(const QString& modelGUID) const;
    // Models with a window controller; documentCount() counts those waiting for their first call too.
    int modelCount() const { return int(controllers_.size()); }
    // Closed controllers not destroyed yet.
    int closingCount() const { return int(closing_.size()); }
    int documentCount() const { return int(documents_.size()); }
    int pendingHandshakes() const { return int(pending_.size()); }

    // Call timeout of the documents created from now on.
    void setDocumentCallTimeout(int milliseconds) { documentTimeoutMs_ = milliseconds; }
    // Time for the handshake's questions (kHandshakeTimeoutMs unless set).
    void setHandshakeTimeout(int milliseconds) { handshakeTimeoutMs_ = milliseconds; }
    // Models open at once (kMaxModels unless set), from the next handshake on.
    void setModelLimit(int models) { modelLimit_ = models; }
    // How long a model may go without scene input after its handshake (kUploadWaitMs unless set),
    // for the handshakes from now on.
    void setUploadWait(std::chrono::milliseconds wait) { uploadWait_ = wait; }
    // Caps of every model's scene input from its next handshake or reload on.
    void setSceneInputLimits(const SceneInputLimits& limits) { limits_ = limits; }
    // Caps of each connection's holdings, for connections that hold nothing yet (derived from the
    // process's open-file limit when the object is made unless set).
    void setPeerLimits(const PeerLimits& limits) { peerLimits_ = limits; }
    const PeerLimits& peerLimits() const { return peerLimits_; }
    // The user whose connections are served (this process's real user unless set).
    void setServedUser(uid_t uid);
    // Where the records of the sealed-array calls are read and checked, off the object's thread; the
    // caller's later calls wait meanwhile. A test may hold it.
    SealedScanQueue& sealedScans() { return *scans_; }
    // Which callers count as one process: their scans share one turn of the scan queue, and their
    // models one share of the viewer's. By default those of one process, as the bus tells; a test
    // may group its connections otherwise.
    void setProcessGroups(std::function<QString(const QString& caller)> groupOf) {
        processOf_ = std::move(groupOf);
    }

protected:
    // The caller's user, asked of the bus daemon without waiting.
    void checkCaller(const QString& caller, const QDBusConnection& connection,
                     std::function<void(CallerVerdict)> done) override;
    DBusAnswer refuseCaller(const QDBusMessage& call, CallerVerdict verdict) override;

private:
    struct PendingHandshake {
        QString peer;
        QDBusMessage call;
        // The new connection's document until the handshake completes; null when the model's own
        // document asks (its first window could not be made).
        std::shared_ptr<LRDocument> candidate;
    };
    struct Budget {
        const SceneInput* input = nullptr;
        // Shared with the sealed calls charged to it, which look whether it is still the model's.
        std::shared_ptr<ModelBudget> budget;
    };
    using Handler = DBusAnswer (LRServerObject::*)(const QDBusMessage& call);
    struct Operation {
        const char* member;
        Handler handler;
    };
    static const Operation kOperations[];

    // One handler per operation of the protocol.
    DBusAnswer handshake(const QDBusMessage& call);
    DBusAnswer prepareRendering(const QDBusMessage& call);
    DBusAnswer showMessage(const QDBusMessage& call);
    DBusAnswer setProgress(const QDBusMessage& call);
    DBusAnswer showWindow(const QDBusMessage& call);
    DBusAnswer appendMaterial(const QDBusMessage& call);
    DBusAnswer appendMaterialTexturePath(const QDBusMessage& call);
    DBusAnswer appendFaces(const QDBusMessage& call);
    DBusAnswer setModelName(const QDBusMessage& call);
    DBusAnswer setBackgroundSettings(const QDBusMessage& call);
    DBusAnswer doRendering(const QDBusMessage& call);
    DBusAnswer startBillboard(const QDBusMessage& call);
    DBusAnswer endBillboard(const QDBusMessage& call);
    DBusAnswer appendOmniLight(const QDBusMessage& call);
    DBusAnswer appendSpotLight(const QDBusMessage& call);
    DBusAnswer appendLEMLight(const QDBusMessage& call);
    DBusAnswer startMesh(const QDBusMessage& call);
    DBusAnswer endMesh(const QDBusMessage& call);
    DBusAnswer appendSealedFaces(const QDBusMessage& call);
    DBusAnswer appendSealedLEMLight(const QDBusMessage& call);
    // The sealed faces call once its records were checked on the scan queue (scanned: why not).
    DBusAnswer appendCheckedFaces(const QDBusMessage& call, const QDBusUnixFileDescriptor& faces,
                                  uint32_t faceCount, const QDBusUnixFileDescriptor& vertices,
                                  uint32_t vertexCount, int materials, const SceneInputCost& cost,
                                  const std::weak_ptr<ModelBudget>& charged, const QString& scanned);
    // Queues a sealed call's scan in its caller's group and holds the caller until it is finished.
    void queueScan(const QDBusMessage& call, SealedScanQueue::Scan scan);

    // Answers the call with an error and logs why (rate-limited per peer).
    DBusAnswer
    refuse(const QDBusMessage& call, const QString& reason,
           const QString& errorName = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) const;
    // A call past a cap of its model or its connection.
    DBusAnswer refuseOverLimit(const QDBusMessage& call, const QString& reason) const;

    // The controller of the call's model when the caller owns it, made now if the model has none
    // yet; null (the call then has no effect) for an unknown model; a refusal for someone else's
    // model, or when the window cannot be made.
    ModelController* controllerOf(const QDBusMessage& call, std::optional<DBusAnswer>* refusal);
    // The checks every scene call passes first: its caller owns an open model that takes input and
    // whose scene is not built (owner set). An answer ends the call there (Done() for a dropped one).
    std::optional<DBusAnswer> openSceneInput(const QDBusMessage& call, bool dropWhileBlocked,
                                             ModelController** owner);
    // Scene input: owned, not blocked by a capture when dropWhileBlocked (then silently dropped),
    // scene not built, within the model's budget; then forward runs.
    DBusAnswer sceneCall(const QDBusMessage& call, const SceneInputCost& cost, bool dropWhileBlocked,
                         const std::function<DBusAnswer(ModelController&)>& forward);
    // The model's budget, charged to the caller's connection too.
    ModelBudget& budgetOf(const QDBusMessage& call, const SceneInput* input);
    // What the connection holds; kept while one of its models or descriptors needs it.
    std::shared_ptr<PeerUsage> usageOf(const QString& peer);
    // Models that the connection has open or in its handshake.
    int modelsOf(const QString& peer) const;
    // The process of a caller (the caller itself while the bus has not told).
    QString processOf(const QString& caller) const;
    // With every place taken, the caller's process gets the place of the oldest model that has sent
    // no scene input yet of the process holding the most models among those with such a model, when
    // that one holds at least two more than the caller's. True when a place is free.
    bool makeRoomFor(const QString& peer);
    // The same owner, state and budget checks as sceneCall, for a call whose payload is a
    // descriptor: an answer when the call stops here (then the descriptor was neither mapped nor
    // read), otherwise nothing and *owner set. With `charged`, the cost is taken now, before the
    // records are read, and the budget that took it is kept there.
    std::optional<DBusAnswer> admitSealedCall(const QDBusMessage& call, const SceneInputCost& cost,
                                              bool dropWhileBlocked, ModelController** owner,
                                              std::weak_ptr<ModelBudget>* charged = nullptr);
    // sceneCall for a sealed call whose cost was taken before its scan by `charged`: not charged
    // again while that is still the model's budget (a reload's fresh budget is charged).
    DBusAnswer sealedSceneCall(const QDBusMessage& call, const SceneInputCost& cost, bool dropWhileBlocked,
                               const std::weak_ptr<ModelBudget>& charged,
                               const std::function<DBusAnswer(ModelController&)>& forward);
    // A call that only tells the owned model's controller something: act runs when the caller owns
    // the model, nothing happens for an unknown model.
    DBusAnswer withModel(const QDBusMessage& call, const std::function<void(ModelController&)>& act);
    // Both material calls: the texture path is the call's third argument when textured.
    DBusAnswer appendMaterialCall(const QDBusMessage& call, bool textured);

    void startHandshake(const QDBusMessage& call, const QString& guid, std::shared_ptr<LRDocument> candidate);
    void finishHandshake(const QString& guid, const PluginSettings& settings);
    // Installs a document whose handshake completed, replacing a dead one for the same model; the
    // model's window then takes the new connection over.
    void adoptDocument(const QString& guid, std::shared_ptr<LRDocument> candidate,
                       const PluginSettings& settings);
    void documentDidDisconnect(const QString& guid, const LRDocument* document);
    // Drops the models whose wait for scene input is over, and sets the timer for the next one.
    void dropSilentModels();
    void scheduleSilentModels();
    // Destroys one closed controller, and comes back for the next on the loop's next turn.
    void destroyOneClosed();
    // The bus says that a name changed hands: a caller that left has its scans dropped.
    Q_SLOT void busNameChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void callerLeft(const QString& caller);

    ModelControllerFactory factory_;
    PluginSettings defaultSettings_;
    // The owner of each model's document: the window's parts hold the same handles.
    std::map<QString, DocumentHandle> documents_;
    std::map<QString, std::unique_ptr<ModelController>> controllers_;
    // What the plug-in reported in the handshake of a model that has no controller yet.
    std::map<QString, PluginSettings> awaitingSettings_;
    // Models whose window could not be made: their calls are refused until a handshake again.
    std::set<QString> windowless_;
    // When each model that has not sent scene input since its handshake is dropped.
    std::map<QString, std::chrono::steady_clock::time_point> uploadDeadlines_;
    QTimer silentModels_;
    std::deque<std::unique_ptr<ModelController>> closing_;
    QTimer closingTimer_;
    int modelLimit_ = kMaxModels;
    std::chrono::milliseconds uploadWait_{kUploadWaitMs};
    std::map<QString, PendingHandshake> pending_;
    std::map<QString, Budget> budgets_;
    std::map<QString, std::weak_ptr<PeerUsage>> peers_;
    PeerLimits peerLimits_ = PeerLimits::ForThisProcess();
    // Connections whose handshake failed: they do not hold a slot again.
    std::set<QString> failedPeers_;
    SceneInputLimits limits_;
    QDBusConnection connection_;
    QString serviceName_;
    bool published_ = false;
    int documentTimeoutMs_;
    int handshakeTimeoutMs_ = kHandshakeTimeoutMs;
    uid_t servedUser_;
    // The process of each checked caller, as the bus tells it: the group of its scans and models.
    std::map<QString, QString> callerGroups_;
    std::function<QString(const QString&)> processOf_;
    // Callers that left the bus: their later sealed calls are not scanned.
    std::set<QString> goneCallers_;
    std::unique_ptr<SealedScanQueue> scans_ = std::make_unique<SealedScanQueue>("sealed-scans");
};
