#include "app/AppDelegate.h"

#include <QApplication>
#include <QDBusConnection>

#include "app/LRPreferencesController.h"
#include "app/LumaroamController.h"
#include "app/UserDefaults.h"
#include "service/LRDocument.h"
#include "service/LRServerObject.h"

AppDelegate::AppDelegate(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults) {
    registerDefaults(defaults_);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::registerDefaults(UserDefaults& defaults) {
    defaults.registerDefaults(defaults::ApplicationDefaults());
    defaults.registerDefaults(defaults::WindowDefaults());
}

bool AppDelegate::applicationDidFinishLaunching(QString* error) {
    LRServerObject& server = LRServerObject::sharedServerObject();
    server.setDefaultSettings(LumaroamRenderer::DefaultSettings());
    server.setControllerFactory(
        [this, &server](std::shared_ptr<LRDocument> document, const PluginSettings& settings) {
            auto controller = std::make_unique<LumaroamController>(std::move(document), settings, defaults_);
            connect(controller.get(), &LumaroamController::preferencesRequested, this,
                    &AppDelegate::showPreferencesController);
            connect(controller.get(), &LumaroamController::windowDidClose, &server,
                    [&server](const QString& guid) { server.closeDocument(guid); });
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
