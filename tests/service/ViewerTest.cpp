// The reference plug-in against the real viewer, both headless on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "ServiceTestHost.h"
#include "service/ServiceNames.h"

namespace {

QProcessEnvironment Headless(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CACHE_HOME", home.filePath("cache"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    return env;
}

TEST(ServiceViewer, PluginPushesModelsIntoTheViewer) {
    EnsureCoreApplication();
    QTemporaryDir home;
    QProcess viewer;
    viewer.setProcessEnvironment(Headless(home));
    viewer.start(QStringLiteral(LR_VIEWER_PATH), {});
    ASSERT_TRUE(viewer.waitForStarted(5000));
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return bus->isServiceRegistered(LRServiceName()).value() ||
                   viewer.state() == QProcess::NotRunning;
        },
        30000));
    ASSERT_EQ(viewer.state(), QProcess::Running) << viewer.readAllStandardError().toStdString();

    // A second viewer for the same user finds the service taken.
    QProcess second;
    second.setProcessEnvironment(Headless(home));
    second.start(QStringLiteral(LR_VIEWER_PATH), {});
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("taken"));

    // A peer that never answers sends thousands of handshakes: the viewer stays up and answers
    // another client within a second.
    {
        FakePlugin stuck(QStringLiteral("stuck"));
        stuck.silent = true;
        for (int i = 0; i < 3000; ++i)
            stuck.sendToServer(
                "modelInitRendererForClientVersion",
                {QStringLiteral("S%1").arg(i), QVariant::fromValue(QDBusObjectPath(stuck.objectPath)), 2u});
        FakePlugin other(QStringLiteral("other"));
        // The last of the stuck peer's calls has reached the viewer once this one is answered.
        EXPECT_EQ(stuck.callServer("modelShowMessage", {"S0", "ping"}).type(), QDBusMessage::ReplyMessage);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(other.callServer("modelShowMessage", {"none", "hello"}).type(), QDBusMessage::ReplyMessage);
        EXPECT_LT(timer.elapsed(), 1000);
        EXPECT_EQ(viewer.state(), QProcess::Running);
    }

    const QStringList models = {QString(),  // the sample house
                                "/usr/share/assimp/models/OBJ/WusonOBJ.obj",
                                "/usr/share/assimp/models/Collada/duck.dae",
                                "/usr/share/assimp/models/3DS/fels.3ds"};
    for (const QString& model : models) {
        if (!model.isEmpty() && !QFileInfo::exists(model))
            continue;
        QProcess plugin;
        plugin.setProcessEnvironment(Headless(home));
        QStringList arguments = {"--quit-after-upload"};
        if (!model.isEmpty())
            arguments << model;
        plugin.start(QStringLiteral(LR_PLUGIN_PATH), arguments);
        ASSERT_TRUE(WaitUntil([&] { return plugin.state() == QProcess::NotRunning; }, 120000))
            << model.toStdString();
        EXPECT_EQ(plugin.exitCode(), 0) << model.toStdString() << plugin.readAllStandardError().toStdString();
        EXPECT_TRUE(plugin.readAllStandardOutput().contains(", 0 refused")) << model.toStdString();
    }
    EXPECT_EQ(viewer.state(), QProcess::Running);
    viewer.terminate();
    if (!viewer.waitForFinished(10000))
        viewer.kill();
}

}  // namespace
