#include "app/AppDelegate.h"

#include <QApplication>
#include <QDBusConnection>
#include <QThreadPool>

#include <malloc.h>

#include <new>
#include <system_error>

#include "app/LRPreferencesController.h"
#include "app/LumaroamController.h"
#include "app/UserDefaults.h"
#include "base/Log.h"
#include "service/LRDocument.h"
#include "service/LRServerObject.h"

AppDelegate::AppDelegate(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    registerDefaults(defaults_);
    trimWork_.setMaxThreadCount(1);
    // Its thread goes soon after the trim: an idle viewer keeps no thread for it.
    trimWork_.setExpiryTimeout(1000);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::registerDefaults(UserDefaults& defaults) {
    defaults.registerDefaults(defaults::ApplicationDefaults());
    defaults.registerDefaults(defaults::WindowDefaults());
}

bool AppDelegate::applicationDidFinishLaunching(QString* error) {
    // The renderer's shared tables are made while the viewer waits for its first model.
    launchWork_.start([] { LumaroamRenderer::PrepareSharedTables(); });
    LRServerObject& server = LRServerObject::sharedServerObject();
    server.setDefaultSettings(LumaroamRenderer::DefaultSettings());
    server.setControllerFactory([this, &server](DocumentHandle document, const PluginSettings& settings) {
        const QString guid = document->modelGUID();
        std::unique_ptr<LumaroamController> controller;
        // A window that cannot get its memory or threads is refused; the others go on.
        try {
            controller = std::make_unique<LumaroamController>(std::move(document), settings, defaults_);
        } catch (const std::bad_alloc&) {
            Log("Error: no window for model %s: the viewer has no memory left for it", qPrintable(guid));
            return std::unique_ptr<ModelController>();
        } catch (const std::system_error& error) {
            Log("Error: no window for model %s: %s", qPrintable(guid), error.what());
            return std::unique_ptr<ModelController>();
        }
        connect(controller.get(), &LumaroamController::preferencesRequested, this,
                &AppDelegate::showPreferencesController);
        connect(controller.get(), &LumaroamController::windowDidClose, &server,
                [&server](const QString& guid) { server.closeDocument(guid); });
        // Once the window, its renderer and its model have gone.
        connect(controller.get(), &QObject::destroyed, this, &AppDelegate::returnFreedMemory);
        if (hook_)
            hook_(*controller);
        return std::unique_ptr<ModelController>(std::move(controller));
    });
    QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(&defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == defaults::kClosingLastWindowQuitsApp)
            QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    });
    return server.publish(QDBusConnection::sessionBus(), error);
}

void AppDelegate::returnFreedMemory() {
    // The C library keeps what the window's threads freed in its arenas for reuse, and gives back
    // only the top of each: without a trim every window opened and closed would stay resident.
    // A trim walks every arena and can take a while after a large model.
    if (trimQueued_.exchange(true))
        return;
    trimWork_.start([this] {
        trimQueued_ = false;
        malloc_trim(0);
    });
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    return defaults_.boolValue(defaults::kClosingLastWindowQuitsApp);
}

LRPreferencesController& AppDelegate::preferencesController() {
    if (!preferences_)
        preferences_ = std::make_unique<LRPreferencesController>(defaults_);
    return *preferences_;
}

void AppDelegate::showPreferencesController() {
    preferencesController().showCentred();
}
