// The real viewer running out of address space: a window that cannot get its memory or threads
// closes with a message, and the viewer with its other windows goes on.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "ServiceTestHost.h"
#include "ViewerProcess.h"
#include "service/ServiceNames.h"

namespace {

// The process's mapped address space in bytes, from /proc/<pid>/status.
long long AddressSpaceBytes(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

}  // namespace

// A model holds no thread and little memory until its upload: its handshake is answered, and the
// model goes with the reason once its upload finds no room for its window or its workers.
TEST(ServiceViewerLimits, AModelWithoutMemoryOrThreadsClosesItsWindowAndOthersGoOn) {
    QTemporaryDir home;
    QProcess viewer;
    QString why;
    ASSERT_TRUE(StartViewer(viewer, QStringLiteral(LR_VIEWER_PATH), home, &why)) << why.toStdString();

    FakePlugin first(QStringLiteral("first"));
    ASSERT_EQ(first.handshake("A"), 1);
    // Its window comes with its first call.
    ASSERT_EQ(first.callServer("modelShowMessage", {"A", "hello"}).type(), QDBusMessage::ReplyMessage);

    // Little room left: the stacks of a renderer's first two threads alone take more.
    const long long used = AddressSpaceBytes(viewer.processId());
    ASSERT_GT(used, 0);
    rlimit limit{};
    ASSERT_EQ(prlimit(pid_t(viewer.processId()), RLIMIT_AS, nullptr, &limit), 0);
    limit.rlim_cur = rlim_t(used + (12LL << 20));
    ASSERT_EQ(prlimit(pid_t(viewer.processId()), RLIMIT_AS, &limit, nullptr), 0);

    FakePlugin second(QStringLiteral("second"));
    ASSERT_EQ(second.handshake("B"), 1);
    // B's window comes with its first call and its renderer's threads with its faces and prepare
    // call: where the room runs out depends on what the viewer has mapped, so its calls are either
    // refused for want of a window or its window closes. Either way with the reason.
    second.callServer("modelAppendMaterial", {"B", wire::Pack(TestMaterial())});
    second.callServer("startMeshWithModel", {"B"});
    second.callServer("modelAppendFacesFaceCountVerticesVertexCount",
                      {"B", PackFaces({{{0, 1, 2}, 0}}), 1u, PackVertices(TriangleVertices()), 3u});
    second.callServer("endMeshWithModel", {"B"});
    second.callServer("prepareRenderingWithModel", {"B"});

    QByteArray log;
    EXPECT_TRUE(WaitUntil([&] {
        log += viewer.readAllStandardError();
        return log.contains("Error: the window of model B closes: the viewer has no") ||
               log.contains("Error: no window for model B: the viewer has no");
    })) << log.toStdString();

    // The first window still answers, and so does the viewer for anyone.
    EXPECT_EQ(first.callServer("modelShowMessage", {"A", "still here"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(first.callServer("showWindowForModel", {"A"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(viewer.state(), QProcess::Running);

    StopViewer(viewer);
}
