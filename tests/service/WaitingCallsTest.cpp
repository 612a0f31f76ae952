// Calls waiting for the service's thread, on a private bus: a caller held back by its sealed call
// pays for each call it queues behind it, and a peer that parks large calls or many descriptors
// leaves another plug-in (the reference plug-in, a process of its own) its whole upload.

#include <gtest/gtest.h>

#include <QDBusUnixFileDescriptor>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "PluginRunFixture.h"
#include "ScanQueueHold.h"

namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// A sealed memfd holding bytes, as a D-Bus argument (the message keeps its own copy).
QVariant SealedArgument(const QByteArray& bytes) {
    const int fd = memfd_create("test-array", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, kAllSeals), 0);
    QDBusUnixFileDescriptor d;
    d.giveFileDescriptor(fd);
    return QVariant::fromValue(d);
}

bool Ok(const QDBusMessage& m) {
    return m.type() == QDBusMessage::ReplyMessage;
}

// The service with the usual open-file limit (1,024), so that its descriptor caps are the usual
// ones, and a hostile peer in the test's process whose sealed call waits on a held scan queue:
// every later call of that connection waits behind it.
class WaitingCalls : public PluginRun {
protected:
    void SetUp() override {
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(1024, saved_.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        PluginRun::SetUp();
        hostile = std::make_unique<FakePlugin>(QStringLiteral("hostile"));
        hostile->viewer = serverBus;
    }

    void TearDown() override {
        letGo();
        hostile.reset();
        PluginRun::TearDown();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

    // The hostile peer's model with a mesh started, and its sealed call held on the scan queue.
    void holdHostile() {
        ASSERT_EQ(hostile->handshake(QStringLiteral("H")), 1);
        ASSERT_TRUE(Ok(hostile->callServer("modelAppendMaterial", {"H", wire::Pack(TestMaterial())})));
        ASSERT_TRUE(Ok(hostile->callServer("startMeshWithModel", {"H"})));
        hold_.emplace(server->sealedScans());
        ASSERT_TRUE(hold_->held());
        held_ = hostile->asyncCallServer("modelAppendSealedFacesFaceCountVerticesVertexCount",
                                         {"H", SealedArgument(PackFaces({{{0, 1, 2}, 0}})), 1u,
                                          SealedArgument(PackVertices(TriangleVertices())), 3u},
                                         120000);
        // Its next call waits behind it.
        QDBusPendingCall next = hostile->asyncCallServer("modelShowMessage", {"H", "held"}, 120000);
        ASSERT_TRUE(WaitUntil([&] { return server->waitingCalls() == 1; }));
        parked.push_back(next);
    }

    void letGo() {
        if (hold_)
            hold_->letGo();
    }

    // Waits until each parked call is either answered or waiting in the service (a loaded machine
    // carries the large ones slowly).
    bool settled() {
        return WaitUntil(
            [&] {
                int finished = 0;
                for (const QDBusPendingCall& c : parked)
                    finished += c.isFinished();
                return finished + server->waitingCalls() == int(parked.size());
            },
            120000);
    }

    // The plug-in's exit status, once it has ended.
    int finishSlowly(QProcess* p) {
        WaitUntil([&] { return p->state() == QProcess::NotRunning; }, 120000);
        return p->state() == QProcess::NotRunning ? p->exitCode() : -1;
    }

    int refusedAsBusy() const {
        int n = 0;
        for (const QDBusPendingCall& c : parked)
            n += c.isFinished() &&
                 c.error().name() == QLatin1String("org.freedesktop.DBus.Error.LimitsExceeded");
        return n;
    }

    std::unique_ptr<FakePlugin> hostile;
    std::vector<QDBusPendingCall> parked;  // the hostile peer's calls behind its held one

private:
    rlimit saved_{};
    std::optional<ScanQueueHold> hold_;
    QDBusPendingCall held_{QDBusPendingCall::fromCompletedCall(QDBusMessage())};
};

// A held caller sending tiny calls made the viewer grow by about 1 kB each, without bound: the
// budget counted 8 bytes a call. It is refused past its share, and gets its share back once served.
TEST_F(WaitingCalls, HeldCallerFloodingTinyCallsIsRefusedPastItsShare) {
    holdHostile();
    constexpr int kCalls = 20000;
    for (int i = 0; i < kCalls; ++i)
        parked.push_back(hostile->asyncCallServer("modelSetProgress", {"H", 0.5}, 120000));
    ASSERT_TRUE(settled());
    EXPECT_GT(refusedAsBusy(), 0);
    EXPECT_LT(server->waitingCalls(), kCalls);
    // At about a kilobyte each, the waiting calls hold no more than one of the largest calls.
    EXPECT_LE(qint64(server->waitingCalls()) * 1000, kMaxMessageBytes + (1 << 20)) << server->waitingCalls();

    // Served in order once the scan is done; the share is free again.
    letGo();
    ASSERT_TRUE(WaitUntil([&] { return server->waitingCalls() == 0; }, 120000));
    EXPECT_TRUE(Ok(hostile->callServer("modelSetProgress", {"H", 0.25})));
    EXPECT_EQ(server->waitingBudget().used().bytes, 0);
    EXPECT_EQ(server->waitingBudget().used().descriptors, 0);
}

// A held caller parking four calls of 32 MiB used to fill the whole budget: 82% of a bystander's
// calls were refused as busy. The reference plug-in beside it now gets its whole upload in.
TEST_F(WaitingCalls, PeerParkingLargeCallsLeavesABystandersUploadWhole) {
    holdHostile();
    for (int i = 0; i < 4; ++i) {
        // The largest call the service takes: its arguments' bytes are kMaxMessageBytes.
        parked.push_back(hostile->asyncCallServer(
            "modelAppendFacesFaceCountVerticesVertexCount",
            {"H", QByteArray(kMaxMessageBytes - 1 - 8 - 8, 0), 0u, QByteArray(), 0u}, 120000));
    }
    ASSERT_TRUE(settled());
    // The held call's follower and at most one of the large calls wait.
    EXPECT_LE(server->waitingCalls(), 2);

    // Byte arrays: sealed ones would wait for the held scan queue.
    QProcess* p = start(
        {"--generate-triangles", "20000", "--byte-arrays", "--quit-after-upload", "--guid", "bystander"});
    EXPECT_EQ(finishSlowly(p), 0) << p->readAllStandardError().toStdString();
    ASSERT_GT(controllers.size(), controllersBefore);
    TestController* c = controllers.back();
    EXPECT_EQ(c->prepareCount, 1);
    // Every triangle that the plug-in says it sent.
    const QString said = QString::fromUtf8(p->readAllStandardOutput());
    const QRegularExpressionMatch triangles =
        QRegularExpression(QStringLiteral(": (\\d+) triangles")).match(said);
    ASSERT_TRUE(triangles.hasMatch()) << said.toStdString();
    EXPECT_EQ(c->input->faces.size(), triangles.captured(1).toULongLong());
    EXPECT_EQ(c->input->renders.size(), 1u);
}

}  // namespace
