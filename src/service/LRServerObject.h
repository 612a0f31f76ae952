#pragma once

// The model service: one object per process, exported at kServerObjectPath under the per-user
// bus name, offering exactly the operations of lumaroam-server.xml. Each operation names a model
// by its GUID and is forwarded to that model's controller and renderer object. Every record and
// bulk array is checked first; a bad call is answered with a D-Bus error, logged, and changes
// nothing. Scene input and the prepare call are taken only while the model's scene is not built.

#include <QDBusConnection>
#include <QHash>

#include <map>
#include <memory>

#include "service/DBusDispatchObject.h"
#include "service/ModelController.h"

class LRDocument;

class LRServerObject : public DBusDispatchObject {
    Q_OBJECT
public:
    explicit LRServerObject(QObject* parent = nullptr);
    ~LRServerObject() override;

    // The process's server object, created on first use and never released.
    static LRServerObject& sharedServerObject();

    // The application installs the factory that creates a model's controller in the handshake.
    void setControllerFactory(ModelControllerFactory factory) { factory_ = std::move(factory); }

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
    std::shared_ptr<LRDocument> documentForModel(const QString& modelGUID) const;
    int modelCount() const { return int(controllers_.size()); }

    // Call timeout of the documents created from now on.
    void setDocumentCallTimeout(int milliseconds) { documentTimeoutMs_ = milliseconds; }

private:
    void installHandlers();
    DBusAnswer handshake(const QDBusMessage& call);

    ModelControllerFactory factory_;
    std::map<QString, std::shared_ptr<LRDocument>> documents_;
    std::map<QString, std::unique_ptr<ModelController>> controllers_;
    QDBusConnection connection_;
    QString serviceName_;
    bool published_ = false;
    int documentTimeoutMs_;
};
