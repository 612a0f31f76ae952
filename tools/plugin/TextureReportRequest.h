#pragma once

// What became of the model's textures in the viewer, said by the plug-in: once the viewer shows the
// model it answers which files it showed smaller to fit its memory, which it found damaged and which
// it left off; the plug-in prints its summary and a line a file, naming the materials by the names
// the model gave them.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include "PluginModel.h"

class QDBusPendingCallWatcher;

class TextureReportRequest : public QObject {
    Q_OBJECT
public:
    TextureReportRequest(const QDBusConnection& connection, const QString& service, const QString& modelGUID,
                         const PluginModel& model, QObject* parent = nullptr);

    // Asks without waiting; finished follows the answer (printed), a refusal or the timeout.
    void start();

    // How long the viewer may take to show the model: its textures decode first.
    static constexpr int kTimeoutMs = 600'000;

signals:
    void finished();

private:
    void print(QDBusPendingCallWatcher* watcher) const;

    QDBusConnection connection_;
    QString service_, modelGUID_;
    const PluginModel& model_;
};
