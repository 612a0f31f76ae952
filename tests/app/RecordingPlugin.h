#pragma once

// The plug-in's side for the window tests: a client object on its own bus connection that answers
// the viewer's questions from `answers` and records every call it receives, plus the model-window
// fixtures (an application, a tiny scene through the controller's scene input, waits).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "service/DBusDispatchObject.h"
#include "service/LRDocument.h"

class LumaroamController;

struct ReceivedCall {
    QString member;
    QVariantList arguments;
};

class RecordingPlugin {
public:
    explicit RecordingPlugin(const QString& connectionName = QStringLiteral("recording-plugin"));
    ~RecordingPlugin();

    QDBusConnection connection;
    QString objectPath = QStringLiteral("/org/lumaroam/TestPlugin");
    // Answers by member; a member without one echoes its record or answers 0.
    std::map<QString, QVariantList> answers;
    std::vector<ReceivedCall> received;

    // A document of the viewer's (session) connection addressing this plug-in.
    std::shared_ptr<LRDocument> makeDocument(const QString& modelGUID = QStringLiteral("model-1"));
    int count(const QString& member) const;
    const ReceivedCall* last(const QString& member) const;
    // Drops the connection: the viewer sees the plug-in go.
    void disconnect();

private:
    std::unique_ptr<DBusDispatchObject> object_;
    QString name_;
};

// A QApplication on the offscreen platform for the whole test binary.
void EnsureWidgetsApplication();
// Runs the event loop until done() or the timeout; true when done() became true.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// A floor of 200 x 200 units at z = 0 and a wall at x = 50, in two materials; then prepares
// rendering. The view is kept small so that frames are quick.
void UploadRoomAndPrepare(LumaroamController& controller);
