// The real viewer running out of address space: a window that cannot get its memory or threads is
// refused with a message, and the viewer with its other windows goes on.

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

TEST(ServiceViewerLimits, WindowWithoutMemoryOrThreadsIsRefusedAndOthersGoOn) {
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
    for (const char* model : {"B", "C"}) {
        // The handshake costs no window; the first call that needs one is refused.
        ASSERT_EQ(second.handshake(model), 1) << model;
        const QDBusMessage refused =
            second.callServer("modelShowMessage", {QString::fromLatin1(model), "hello"});
        EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage) << model;
        EXPECT_TRUE(refused.errorMessage().contains("could not open a window")) << model;
    }

    // The first window still answers, and so does the viewer for anyone.
    EXPECT_EQ(first.callServer("modelShowMessage", {"A", "still here"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(first.callServer("showWindowForModel", {"A"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(viewer.state(), QProcess::Running);

    QByteArray log;
    EXPECT_TRUE(WaitUntil([&] {
        log += viewer.readAllStandardError();
        return log.contains("Error: no window for model C");
    })) << log.toStdString();

    StopViewer(viewer);
}
