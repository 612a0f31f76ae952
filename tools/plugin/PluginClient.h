#pragma once

// The plug-in's client object: answers the viewer's questions from the side store and the model,
// re-sends the model on reload, follows camera and date notices, quits when the window closes,
// and can drive a scripted camera path while the camera is linked.

#include <QDBusConnection>
#include <QObject>
#include <QTimer>

#include "ModelUploader.h"
#include "PluginModel.h"
#include "SideStore.h"
#include "service/DBusDispatchObject.h"

class PluginClient : public QObject {
    Q_OBJECT
public:
    PluginClient(const QDBusConnection& connection, SideStore& store, PluginModel& model,
                 ModelUploader& uploader, QStringList failOn);

    // Exports the object at `path` on the connection.
    bool exportAt(const QString& path);
    const QString& path() const { return path_; }

    // Sends `steps` cameras along a circle around the model, one every intervalMs.
    void startCameraScript(int steps, int intervalMs);

signals:
    void quitRequested();
    // A reload's upload had calls refused (see ModelUploader::uploadRefusals).
    void uploadIncomplete();

private:
    void install();

    QDBusConnection connection_;
    SideStore& store_;
    PluginModel& model_;
    ModelUploader& uploader_;
    QStringList failOn_;
    DBusDispatchObject object_;
    QString path_;
    wire::Camera camera_;
    QTimer cameraTimer_;
    int cameraStep_ = 0, cameraSteps_ = 0;
};
