#pragma once

// The viewer's handle on the plug-in that sent a model: every question and notice for the plug-in
// is one call on its client object. Calls are guarded: a failed or timed-out call logs
// "<qualified name>, caught exception: <error>" and answers the operation's default. When the
// plug-in's bus name goes away the document is disconnected for good, and every operation then
// answers the zero value of its result without a log line.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "service/DBusCallWait.h"
#include "service/LRScene.h"
#include "service/WireRecords.h"

class QDBusServiceWatcher;

class LRDocument : public QObject, public std::enable_shared_from_this<LRDocument> {
    Q_OBJECT
public:
    // clientService: the plug-in's unique bus name; clientPath: its client object's path.
    LRDocument(const QDBusConnection& connection, const QString& clientService, const QString& clientPath,
               const QString& modelGUID, QObject* parent = nullptr);
    ~LRDocument() override;

    bool isConnected() const { return connected_; }
    const QString& modelGUID() const { return modelGUID_; }
    void setModelGUID(const QString& guid) { modelGUID_ = guid; }
    const QString& clientService() const { return clientService_; }

    // How long a call waits for its answer (reload waits longer: the model comes again first).
    void setCallTimeout(int milliseconds) { timeoutMs_ = milliseconds; }

    void checkClient();
    float brightness();
    float contrast();
    void setBrightnessContrast(float brightness, float contrast);
    float gamma();
    void setGamma(float gamma);
    float eyeHeight();
    void setEyeHeight(float eyeHeight);
    // Filled by the plug-in; left as it was when the call fails or the answer is unusable.
    void getLightFactors(wire::LightFactors* factors);
    void setLightFactors(const wire::LightFactors& factors);
    int backgroundType();
    void setBackgroundType(int type);
    int backgroundTexture();
    void setBackgroundTexture(int index);
    void reload();
    // True with *camera filled when the plug-in answers with a usable camera; otherwise *camera
    // is kept.
    bool requestCamera(wire::Camera* camera);
    bool requestBackgroundSettings(wire::BackgroundSettings* settings);
    void cameraChanged(const wire::Camera& camera);
    void dateTimeChanged(const wire::DateTime& dateTime);
    void removeAttributeWithName(const QString& name);
    std::optional<QStringList> presetOrder();
    void setPresetOrder(const QStringList& order);
    // Nothing for a missing (empty) buffer or a failed call.
    std::optional<QByteArray> loadBufferWithName(const QString& name);
    void saveBufferWithName(const QByteArray& buffer, const QString& name);
    // Nothing when disconnected, on a failed call or when the data is not a scene archive.
    std::optional<std::vector<LRScene>> scenes();
    float meshSize();
    void setMeshSize(float meshSize);
    void quit();

signals:
    void disconnected();

private:
    // The reply's arguments, or nothing after logging (or silently once disconnected).
    std::optional<QVariantList> call(const char* qualifiedName, const char* member,
                                     const QVariantList& arguments, int timeoutMs = -1);
    // A float setting of the plug-in: 0 once disconnected, fallback when the call fails.
    float floatSetting(const char* qualifiedName, const char* member, float fallback);
    void connectionDidDie();
    void logFailure(const char* qualifiedName, const QString& error) const;

    QDBusConnection connection_;
    QString clientService_;
    QString clientPath_;
    QString modelGUID_;
    QDBusServiceWatcher* watcher_ = nullptr;
    bool connected_ = true;
    int timeoutMs_ = kDefaultCallTimeoutMs;
};
