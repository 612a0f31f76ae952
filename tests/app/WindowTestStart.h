#pragma once

// The common start of the capture and settings tests: a widgets application on a private session
// bus, user defaults in a temporary folder, and a recording plug-in that answers the model's
// background and eye height.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTemporaryDir>

#include <memory>

#include "WindowTestSupport.h"
#include "app/UserDefaults.h"

// backgroundType 8 (a texture; with no cube map chosen) keeps the sky out of tests that render.
inline void StartWindowTest(const QTemporaryDir& dir, std::unique_ptr<UserDefaults>& defaults,
                            FakePlugin& plugin, int backgroundType) {
    EnsureWidgetsApplication();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run on a session bus (dbus-run-session)";
    ASSERT_TRUE(dir.isValid());
    defaults = std::make_unique<UserDefaults>(dir.filePath(QStringLiteral("defaults.conf")));
    defaults->registerDefaults(defaults::ApplicationDefaults());
    defaults->registerDefaults(defaults::WindowDefaults());
    plugin.answerWith(QStringLiteral("backgroundType"), {backgroundType});
    plugin.answerWith(QStringLiteral("backgroundTexture"), {-1});
    plugin.answerWith(QStringLiteral("eyeHeight"), {70.0});
}
