#pragma once

// The model service: one object per process, exported at kServerObjectPath under the per-user
// bus name, offering exactly the operations of lumaroam-server.xml. Each operation names a model
// by its GUID. The service decodes and checks each call whole (records, bulk arrays, the caller),
// then hands it to one method of that model's controller; a bad call is answered with a D-Bus
// error, logged, and changes nothing. Only connections of the viewer's own user are served (each
// new connection is identified once, see DBusDispatchObject), and a model takes calls only from the
// connection that completed its handshake. Scene input and the prepare call are taken only while
// the model's scene is not built, within the model's budget and its process's (ModelBudgets).
//
// A sealed-array call is charged before its records are read, and keeps the charge when they are
// refused: reading them was its cost, so that a plug-in cannot have the viewer read bad arrays
// again and again for nothing. Its records are read on a queue that serves the processes by the
// bytes read for each (SealedScanQueue); the scans of a caller that leaves the bus are dropped with
// its descriptors.
//
// The handshake waits for the plug-in's settings without blocking: its reply is delayed until the
// plug-in has answered, while the event loop serves everyone else. One handshake per connection and
// a few in all may be in progress; more are refused. A connection whose handshake fails (its
// plug-in did not answer in time, or went) gets no slot again, so stuck plug-ins cannot hold the
// slots by asking anew.
//
// The places of the models open at once, and who gives way for whom, are the model table's
// (ModelTable). A model that gives way goes with its window, its reason is logged whatever the
// refusal log's allowance, and every later call of its connection for it is refused with it.
//
// Every limit is a field of ServiceLimits, set whole with setLimits.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/types.h>

#include "service/DBusDispatchObject.h"
#include "service/DocumentHandle.h"
#include "service/ModelBudgets.h"
#include "service/ModelController.h"
#include "service/ModelTable.h"
#include "service/ModelWindows.h"
#include "service/SealedScanQueue.h"
#include "service/ServiceLimits.h"
#include "service/TextureReports.h"

class LRDocument;

class LRServerObject : public DBusDispatchObject {
    Q_OBJECT
public:
    explicit LRServerObject(QObject* parent = nullptr);
    ~LRServerObject() override;

    // The process's server object, created on first use and never released.
    static LRServerObject& sharedServerObject();

    // The application installs the factory that creates a model's controller in the handshake, and
    // the settings that a window has when the plug-in does not answer.
    void setControllerFactory(ModelControllerFactory factory) { windows_.setFactory(std::move(factory)); }
    void setDefaultSettings(const PluginSettings& settings) { defaultSettings_ = settings; }

    // Exports the object and takes the bus name (LRServiceName() unless given). False with
    // *error set when the name is taken by another viewer or the bus refuses.
    bool publish(const QDBusConnection& connection, QString* error, const QString& serviceName = QString());
    // Gives the name and the object up again.
    void unpublish();

    // Every limit of the service (ServiceLimits::ForThisProcess() until set). Caps of models and
    // processes apply from their next handshake, reload or first holding on.
    void setLimits(const ServiceLimits& limits);
    const ServiceLimits& limits() const { return limits_; }
    // The user whose connections are served (this process's real user unless set).
    void setServedUser(uid_t uid);
    // Which connections count as one process, for every share (CallerIdentities::setProcessGroups):
    // a test's connections share the test's process, and some tests stand for several processes.
    void setProcessGroups(std::function<QString(const QString& connection)> groupOf) {
        DBusDispatchObject::setProcessGroups(std::move(groupOf));
    }

    // Removes the model's controller, then its document (local; not on the bus). The controller is
    // destroyed once control is back in the event loop, so a controller may call this from within
    // its own methods.
    void closeDocument(const LRDocument* document);
    void closeDocument(const QString& modelGUID);

    ModelController* controllerForModel(const QString& modelGUID) const {
        return windows_.controller(modelGUID);
    }
    // The model's controller, made now when the model has none yet (as its plug-in's first call
    // does); null for an unknown model or when the window cannot be made.
    ModelController* openController(const QString& modelGUID) { return windows_.open(modelGUID); }
    // The model's current document (null for an unknown model); keep the handle, not this.
    LRDocument* documentForModel(const QString& modelGUID) const { return windows_.document(modelGUID); }
    // Models with a window controller; documentCount() counts those waiting for their first call too.
    int modelCount() const { return windows_.controllerCount(); }
    // Closed controllers not destroyed yet.
    int closingCount() const { return windows_.closingCount(); }
    int documentCount() const { return windows_.documentCount(); }
    int pendingHandshakes() const { return int(pending_.size()); }

    // Where the records of the sealed-array calls are read and checked, off the object's thread; the
    // caller's later calls wait meanwhile. A test may hold it.
    SealedScanQueue& sealedScans() { return *scans_; }

protected:
    DBusAnswer refuseCaller(const QDBusMessage& call, CallerVerdict verdict) override;

private:
    struct PendingHandshake {
        QString connection;
        QDBusMessage call;
        // The new connection's document until the handshake completes; null when the model's own
        // document asks (its first window could not be made).
        std::shared_ptr<LRDocument> candidate;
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
    DBusAnswer textureReport(const QDBusMessage& call);
    // The sealed faces call once its records were checked on the scan queue (scanned: why not).
    DBusAnswer appendCheckedFaces(const QDBusMessage& call, const QDBusUnixFileDescriptor& faces,
                                  uint32_t faceCount, const QDBusUnixFileDescriptor& vertices,
                                  uint32_t vertexCount, int materials, const SceneInputCost& cost,
                                  const std::weak_ptr<ModelBudget>& charged, const QString& scanned);
    // Queues a sealed call's scan in its caller's process and holds the caller until it is finished.
    void queueScan(const QDBusMessage& call, SealedScanQueue::Scan scan);
    // The same for a check read a piece at a time (SealedScanQueue::Stepwise); `finish` gets its
    // error (empty: passed) on this object's thread.
    template <class Check>
    void queueScan(const QDBusMessage& call, std::shared_ptr<Check> check,
                   std::function<void(const QString& error)> finish) {
        queueScan(call, SealedScanQueue::Stepwise(std::move(check), [this, finish](const QString& error) {
                      finishHere(finish, error);
                  }));
    }
    // Runs finish(error) on this object's thread, from the event loop.
    void finishHere(std::function<void(const QString&)> finish, const QString& error);

    // Answers the call with an error and logs why (rate-limited per connection and process).
    DBusAnswer
    refuse(const QDBusMessage& call, const QString& reason,
           const QString& errorName = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")) const;
    // A call past a cap of its model or its process.
    DBusAnswer refuseOverLimit(const QDBusMessage& call, const QString& reason) const;

    // The controller of the call's model when the caller owns it, made now if the model has none
    // yet; null (the call then has no effect) for an unknown model; a refusal for someone else's
    // model, for a model that gave way, or when the window cannot be made.
    ModelController* controllerOf(const QDBusMessage& call, std::optional<DBusAnswer>* refusal);
    // The checks every scene call passes first: its caller owns an open model that takes input and
    // whose scene is not built (owner set). An answer ends the call there (Done() for a dropped one).
    std::optional<DBusAnswer> openSceneInput(const QDBusMessage& call, bool dropWhileBlocked,
                                             ModelController** owner);
    // Scene input: owned, not blocked by a capture when dropWhileBlocked (then silently dropped),
    // scene not built, within the model's budget; then forward runs.
    DBusAnswer sceneCall(const QDBusMessage& call, const SceneInputCost& cost, bool dropWhileBlocked,
                         const std::function<DBusAnswer(ModelController&)>& forward);
    // The model's budget, charged to the caller's process too.
    const std::shared_ptr<ModelBudget>& budgetOf(const QDBusMessage& call, const SceneInput* input);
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
    // Closes the model with its window; a texture report waiting for it is answered with `why`.
    void closeModel(const QString& guid, const QString& why);
    // A model that gave way for another: closed, and its reason logged outside the refusal allowance.
    void dropModel(const ModelTable::Dropped& dropped);
    // The process of a caller, as every share counts it.
    QString processOf(const QString& connection) const { return identities().processOf(connection); }
    // The bus says that a name changed hands: a caller that left has its scans dropped.
    Q_SLOT void busNameChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
    void callerLeft(const QString& caller);

    ServiceLimits limits_;
    PluginSettings defaultSettings_;
    ModelWindows windows_;
    ModelTable table_;
    ModelBudgets budgets_;
    TextureReports reports_;
    std::map<QString, PendingHandshake> pending_;
    // Connections whose handshake failed: they do not hold a slot again.
    std::set<QString> failedConnections_;
    QDBusConnection connection_;
    QString serviceName_;
    bool published_ = false;
    // Callers that left the bus: their later sealed calls are not scanned.
    std::set<QString> goneCallers_;
    std::unique_ptr<SealedScanQueue> scans_;
};
