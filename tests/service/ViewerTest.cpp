// The reference plug-in against the real viewer, both headless on a private bus.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include "ServiceTestHost.h"
#include "ViewerProcess.h"
#include "service/ServiceNames.h"

namespace {

long long ProcessResidentBytes(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

int ProcessThreadCount(qint64 pid) {
    return int(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST(ServiceViewer, PluginPushesModelsIntoTheViewer) {
    QTemporaryDir home;
    QProcess viewer;
    QString why;
    ASSERT_TRUE(StartViewer(viewer, QStringLiteral(LR_VIEWER_PATH), home, &why)) << why.toStdString();

    // A second viewer for the same user finds the service taken.
    QProcess second;
    second.setProcessEnvironment(HeadlessViewerEnvironment(home));
    second.start(QStringLiteral(LR_VIEWER_PATH), {});
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_NE(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("taken"));

    // A peer that never answers sends thousands of handshakes: the viewer stays up and answers
    // another client.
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
        // Answered within a deadline that only a deaf viewer misses.
        EXPECT_EQ(other.callServer("modelShowMessage", {"none", "hello"}, 10000).type(),
                  QDBusMessage::ReplyMessage);
        EXPECT_EQ(viewer.state(), QProcess::Running);
    }

    // Two hundred handshakes abandoned by their peers and twenty uploads killed before prepare: the
    // viewer's memory and threads come back.
    {
        const long long rssBefore = ProcessResidentBytes(viewer.processId());
        const int threadsBefore = ProcessThreadCount(viewer.processId());
        for (int batch = 0; batch < 200 / 10; ++batch) {
            std::vector<std::unique_ptr<FakePlugin>> peers;
            for (int i = 0; i < 10; ++i) {
                peers.push_back(
                    std::make_unique<FakePlugin>(QStringLiteral("abandon%1x%2").arg(batch).arg(i)));
                peers.back()->silent = true;
                peers.back()->sendToServer("modelInitRendererForClientVersion",
                                           {QStringLiteral("H%1x%2").arg(batch).arg(i),
                                            QVariant::fromValue(QDBusObjectPath(peers.back()->objectPath)),
                                            2u});
            }
            // Each peer's handshake has reached the viewer once a later call of its own is answered.
            for (auto& p : peers)
                p->callServer("modelShowMessage", {"none", "x"});
        }
        std::vector<wire::ModelFace> faces(100000, wire::ModelFace{{0, 1, 2}, 0});
        const std::vector<wire::ModelVertex> vertices = TriangleVertices();
        for (int i = 0; i < 20; ++i) {
            FakePlugin p(QStringLiteral("killed%1").arg(i));
            const QString model = QStringLiteral("K%1").arg(i);
            ASSERT_EQ(p.handshake(model), 1);
            p.callServer("modelAppendMaterial", {model, wire::Pack(TestMaterial())});
            for (int chunk = 0; chunk < 3; ++chunk)
                p.callServer("modelAppendFacesFaceCountVerticesVertexCount",
                             {model, PackFaces(faces), uint(faces.size()), PackVertices(vertices),
                              uint(vertices.size())});
        }
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ProcessResidentBytes(viewer.processId()) - rssBefore < (50LL << 20) &&
                       ProcessThreadCount(viewer.processId()) <= threadsBefore;
            },
            20000))
            << "memory grew by " << (ProcessResidentBytes(viewer.processId()) - rssBefore)
            << " bytes, threads " << threadsBefore << " -> " << ProcessThreadCount(viewer.processId());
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
        plugin.setProcessEnvironment(HeadlessViewerEnvironment(home));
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
    StopViewer(viewer);
}

}  // namespace
