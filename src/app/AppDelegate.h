#pragma once

// The application's start-up duties: registered defaults, the model service published on the
// session bus with a factory that opens a model window per handshake, quitting after the last
// window when the user wants that, and the preferences window.

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

class LRPreferencesController;
class LumaroamController;
class UserDefaults;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(UserDefaults& defaults, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Registers the defaults of the application and its windows.
    static void registerDefaults(UserDefaults& defaults);

    // Publishes the model service. False with *error set when the name is taken (another viewer
    // of this user runs) or the session bus is not reachable.
    bool applicationDidFinishLaunching(QString* error);
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    LRPreferencesController& preferencesController();
    void showPreferencesController();

    // Called with every new model window (the demo's screenshot hook uses it).
    void setControllerCreatedHook(std::function<void(LumaroamController&)> hook) { hook_ = std::move(hook); }

private:
    // Hands the memory a closed window freed back to the system, off the event loop's thread.
    void returnFreedMemory();

    UserDefaults& defaults_;
    std::unique_ptr<LRPreferencesController> preferences_;
    std::function<void(LumaroamController&)> hook_;
    // The renderer's shared tables and the default sky's cloud shapes, made at launch. Late, so
    // that it goes before the rest: the delegate waits for them, since the sky's drawing must not meet the
    // process's exit (its OpenGL display goes then).
    QThreadPool launchWork_;
    // One trim at a time; a window closed while one waits to start needs no second. The pool
    // goes first, waiting for its trim.
    std::atomic<bool> trimQueued_{false};
    QThreadPool trimWork_;
};
