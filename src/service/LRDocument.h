#pragma once

// The viewer's handle on the plug-in that sent a model: every question and notice for the plug-in
// is one call on its client object. No call waits: each is sent at once and its answer, or the
// operation's default, goes to the given callback from the event loop (never when the callback's
// context object has gone). A call or an answer over kMaxMessageBytes fails like a refused call. A failed call logs "<qualified name>, caught exception: <error>" and
// answers the default. A call that times out, or finds the plug-in gone, disconnects the document
// for good, as does the plug-in's bus name going away; every operation then answers the zero value
// of its result without a log line.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "service/LRScene.h"
#include "service/PluginSettings.h"
#include "service/ServiceNames.h"
#include "service/WireRecords.h"

class QDBusServiceWatcher;

class LRDocument : public QObject, public std::enable_shared_from_this<LRDocument> {
    Q_OBJECT
public:
    template <class T>
    using Answer = std::function<void(T)>;

    // clientService: the plug-in's unique bus name; clientPath: its client object's path.
    LRDocument(const QDBusConnection& connection, const QString& clientService, const QString& clientPath,
               const QString& modelGUID, QObject* parent = nullptr);
    // A document with no plug-in behind it: disconnected from the start, it sends nothing.
    explicit LRDocument(const QString& modelGUID);
    ~LRDocument() override;

    bool isConnected() const { return connected_; }
    const QString& modelGUID() const { return modelGUID_; }
    void setModelGUID(const QString& guid) { modelGUID_ = guid; }
    const QString& clientService() const { return clientService_; }
    // The process behind the plug-in's connection, as the bus named it when the connection first
    // called: its pid, 0 when the bus did not say or the document has no plug-in. The service's
    // shares by process count this process; a restarted plug-in's document brings its own.
    int64_t process() const { return process_; }
    void setProcess(int64_t process) { process_ = process; }

    // How long a call waits for its answer (reload waits longer: the model comes again first).
    void setCallTimeout(int milliseconds) { timeoutMs_ = milliseconds; }
    // Answers of calls still outstanding.
    int pendingCalls() const { return pendingCalls_; }

    // Each answer goes to done within context (the document itself when context is null).
    void checkClient(std::function<void()> done = {}, QObject* context = nullptr);
    void brightness(Answer<float> done, QObject* context = nullptr);
    void contrast(Answer<float> done, QObject* context = nullptr);
    void gamma(Answer<float> done, QObject* context = nullptr);
    void eyeHeight(Answer<float> done, QObject* context = nullptr);
    void meshSize(Answer<float> done, QObject* context = nullptr);
    void backgroundType(Answer<int> done, QObject* context = nullptr);
    void backgroundTexture(Answer<int> done, QObject* context = nullptr);
    // The plug-in fills the factors; current comes back when the call fails or the answer is
    // unusable.
    void getLightFactors(const wire::LightFactors& current, Answer<wire::LightFactors> done,
                         QObject* context = nullptr);
    // The camera the plug-in fills, or nothing when it does not answer with a usable camera.
    void requestCamera(const wire::Camera& current, Answer<std::optional<wire::Camera>> done,
                       QObject* context = nullptr);
    void requestBackgroundSettings(const wire::BackgroundSettings& current,
                                   Answer<std::optional<wire::BackgroundSettings>> done,
                                   QObject* context = nullptr);
    // Nothing for a failed call.
    void presetOrder(Answer<std::optional<QStringList>> done, QObject* context = nullptr);
    // Nothing for a missing (empty) buffer, one over kMaxBufferBytes (logged) or a failed call.
    void loadBufferWithName(const QString& name, Answer<std::optional<QByteArray>> done,
                            QObject* context = nullptr);
    // Nothing when disconnected, on a failed call or when the data is not a scene archive.
    void scenes(Answer<std::optional<std::vector<LRScene>>> done, QObject* context = nullptr);
    // Answered once the plug-in has sent the model again.
    void reload(std::function<void()> done = {}, QObject* context = nullptr);

    // The settings a window starts from, all asked at once; each one the plug-in does not answer
    // keeps its value from defaults.
    void fetchSettings(const PluginSettings& defaults, Answer<PluginSettings> done,
                       QObject* context = nullptr);

    // Notices: sent without waiting; a failure is logged. A buffer over kMaxBufferBytes is not sent.
    void setBrightnessContrast(float brightness, float contrast);
    void setGamma(float gamma);
    void setEyeHeight(float eyeHeight);
    void setLightFactors(const wire::LightFactors& factors);
    void setBackgroundType(int type);
    void setBackgroundTexture(int index);
    void cameraChanged(const wire::Camera& camera);
    void dateTimeChanged(const wire::DateTime& dateTime);
    void removeAttributeWithName(const QString& name);
    void setPresetOrder(const QStringList& order);
    void saveBufferWithName(const QByteArray& buffer, const QString& name);
    void setMeshSize(float meshSize);
    void quit();

signals:
    void disconnected();

private:
    using Reply = std::optional<QVariantList>;
    // Sends the call; done gets the reply's arguments, or nothing after logging (or silently once
    // disconnected).
    void call(const char* qualifiedName, const char* member, const QVariantList& arguments,
              std::function<void(const Reply&)> done, QObject* context, int timeoutMs = -1);
    // A float setting of the plug-in: 0 once disconnected, fallback when the call fails.
    void floatSetting(const char* qualifiedName, const char* member, float fallback, Answer<float> done,
                      QObject* context);
    void connectionDidDie();
    void logFailure(const char* qualifiedName, const QString& error) const;

    QDBusConnection connection_;
    QString clientService_;
    QString clientPath_;
    QString modelGUID_;
    QDBusServiceWatcher* watcher_ = nullptr;
    int64_t process_ = 0;
    bool connected_ = true;
    int timeoutMs_ = kDefaultCallTimeoutMs;
    int pendingCalls_ = 0;
};
