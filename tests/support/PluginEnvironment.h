#pragma once

// The environment a test or bench starts the reference plug-in in: its data and cache under a
// private home, so that a user's stored models play no part, and no display.

#include <QProcessEnvironment>
#include <QTemporaryDir>

inline QProcessEnvironment PluginEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}
