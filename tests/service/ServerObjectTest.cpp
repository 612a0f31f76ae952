// The model service against hostile and unlucky plug-ins on a private session bus: peers that
// never answer, races on one model, restarted and dying plug-ins, other connections and users,
// and uploads past a model's caps.

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "ServiceTestHost.h"
#include "service/ServiceNames.h"
#include "service/TextureReportWire.h"

namespace {

// Resident memory of this process in bytes.
long long ResidentBytes() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// This process's standard error, sent to a file that the test reads while it waits.
class StderrFile {
public:
    StderrFile() : file_(std::tmpfile()) {
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(fileno(file_), 2);
    }
    ~StderrFile() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        std::fclose(file_);
    }
    std::string text() const {
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fileno(file_), buffer, sizeof buffer, at);
            if (n <= 0)
                return out;
            out.append(buffer, size_t(n));
            at += n;
        }
    }
    bool has(const char* line) const { return text().find(line) != std::string::npos; }

private:
    std::FILE* file_;
    int saved_ = -1;
};

// Waits until the bus has let the name go, without running this thread's event loop.
bool GoneFromBus(const QDBusConnection& bus, const QString& name) {
    QElapsedTimer timer;
    timer.start();
    while (bus.interface()->isServiceRegistered(name).value()) {
        if (timer.elapsed() > 20000)
            return false;
        usleep(2000);
    }
    return true;
}

int ThreadCount() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

class ServerObject : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApplication();
        serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        ASSERT_TRUE(serverBus.isConnected()) << "no session bus: run under dbus-run-session";
        server = std::make_unique<LRServerObject>();
        ChangeLimits(*server, [](ServiceLimits& l) { l.callTimeout = std::chrono::milliseconds(5000); });
        server->setControllerFactory([this](DocumentHandle document, const PluginSettings&) {
            ++factoryCalls;
            return std::make_unique<TestController>(std::move(document));
        });
        QString error;
        ASSERT_TRUE(server->publish(serverBus, &error)) << error.toStdString();
    }

    void TearDown() override {
        plugins.clear();
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    FakePlugin& plugin(const QString& name) {
        plugins.push_back(std::make_unique<FakePlugin>(name));
        plugins.back()->viewer = serverBus;
        return *plugins.back();
    }
    // The model's controller, made now if no call of its plug-in has made it yet.
    TestController* controller(const QString& model) const {
        return static_cast<TestController*>(server->openController(model));
    }
    static QVariantList handshakeArgs(const FakePlugin& p, const QString& model) {
        return {model, QVariant::fromValue(QDBusObjectPath(p.objectPath)), 2u};
    }
    static bool ok(const QDBusMessage& m) { return m.type() == QDBusMessage::ReplyMessage; }
    static QDBusMessage material(const FakePlugin& p, const QString& model) {
        return p.callServer("modelAppendMaterial", {model, wire::Pack(TestMaterial())});
    }
    static QVariantList facesArgs(const QString& model, int triangles) {
        std::vector<wire::ModelVertex> v = TriangleVertices();
        std::vector<wire::ModelFace> f(size_t(triangles), wire::ModelFace{{0, 1, 2}, 0});
        return {model, PackFaces(f), uint(f.size()), PackVertices(v), uint(v.size())};
    }

    QDBusConnection serverBus{QString()};
    std::unique_ptr<LRServerObject> server;
    std::vector<std::unique_ptr<FakePlugin>> plugins;
    int factoryCalls = 0;
};

TEST_F(ServerObject, PeerThatNeverAnswersStallsNoOne) {
    // The slots stay taken for the whole test.
    ChangeLimits(*server, [](ServiceLimits& l) {
        l.handshakeTimeout = std::chrono::milliseconds(60000);
        l.callTimeout = std::chrono::milliseconds(60000);
    });
    FakePlugin& stuck = plugin("stuck");
    stuck.silent = true;
    // Thousands of handshakes from a peer that never answers the viewer's questions; each one used
    // to nest an event loop until the stack ran out.
    for (int i = 0; i < 3000; ++i)
        stuck.sendToServer("modelInitRendererForClientVersion",
                           handshakeArgs(stuck, QStringLiteral("S%1").arg(i)));
    // Twenty more peers, each with one handshake that never completes.
    for (int i = 0; i < 20; ++i) {
        FakePlugin& p = plugin(QStringLiteral("stuck%1").arg(i));
        p.silent = true;
        p.sendToServer("modelInitRendererForClientVersion", handshakeArgs(p, QStringLiteral("T%1").arg(i)));
    }
    ASSERT_TRUE(WaitUntil([&] { return server->pendingHandshakes() == server->limits().handshakes; }));

    // Meanwhile another peer is refused or served while the stuck handshakes still hold their
    // slots: nobody waits for them.
    FakePlugin& other = plugin("other");
    const QDBusMessage refused =
        other.callServer("modelInitRendererForClientVersion", handshakeArgs(other, "O1"));
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_NE(refused.errorMessage().indexOf("too many handshakes"), -1)
        << refused.errorMessage().toStdString();
    EXPECT_TRUE(ok(other.callServer("modelShowMessage", {"O1", "hello"})));
    EXPECT_EQ(server->pendingHandshakes(), server->limits().handshakes);
}

TEST_F(ServerObject, HandshakesOfOnePeerOneAtATimeAndATimeoutMeansGone) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.callTimeout = std::chrono::milliseconds(300); });
    FakePlugin& slow = plugin("slow");
    slow.silent = true;
    QDBusPendingCall first = slow.connection.asyncCall([&] {
        QDBusMessage m = QDBusMessage::createMethodCall(LRServiceName(), kServerObjectPath, QString(),
                                                        "modelInitRendererForClientVersion");
        m.setArguments(handshakeArgs(slow, "A"));
        return m;
    }());
    ASSERT_TRUE(WaitUntil([&] { return server->pendingHandshakes() == 1; }));
    const QDBusMessage second =
        slow.callServer("modelInitRendererForClientVersion", handshakeArgs(slow, "B"));
    EXPECT_EQ(second.type(), QDBusMessage::ErrorMessage);
    EXPECT_NE(second.errorMessage().indexOf("in progress"), -1);
    // The first one's questions time out: the peer counts as gone, nothing of it is kept.
    ASSERT_TRUE(WaitUntil([&] { return first.isFinished(); }, 5000));
    EXPECT_TRUE(first.isError());
    EXPECT_EQ(server->pendingHandshakes(), 0);
    EXPECT_EQ(server->documentCount(), 0);
    EXPECT_EQ(factoryCalls, 0);
}

// A plug-in killed right after it called is logged as gone, not as someone else's connection: its
// user is asked of the bus without waiting, and the answer says that it left.
TEST_F(ServerObject, PeerGoneBeforeItsUserIsCheckedIsLoggedAsGone) {
    FakePlugin& p = plugin("killed");
    const QString name = p.connection.baseService();
    StderrFile log;
    p.sendToServer("modelInitRendererForClientVersion", handshakeArgs(p, "K"));
    // The call has reached the bus once the bus has answered a later question of the same
    // connection; then the peer goes. This thread's event loop has not run meanwhile, so the
    // service has not seen the call yet.
    ASSERT_TRUE(p.connection.interface()->isServiceRegistered(name).value());
    p.disconnect();
    ASSERT_TRUE(GoneFromBus(serverBus, name));
    EXPECT_TRUE(WaitUntil([&] { return log.has("went away before its user was checked"); })) << log.text();
    EXPECT_FALSE(log.has("not a connection of the viewer's user")) << log.text();
    EXPECT_EQ(server->pendingHandshakes(), 0);
    EXPECT_EQ(server->documentCount(), 0);
    EXPECT_EQ(factoryCalls, 0);
}

// A plug-in that leaves during its handshake, before it answers anything, is given up as soon as
// the bus says so, not at the end of the handshake's time.
TEST_F(ServerObject, HandshakeOfAPluginThatLeftEndsWithoutItsTimeout) {
    // A minute for the plug-in's answers: only its going can end the handshake within the test.
    ChangeLimits(*server, [](ServiceLimits& l) {
        l.handshakeTimeout = std::chrono::milliseconds(60000);
        l.callTimeout = std::chrono::milliseconds(60000);
    });
    FakePlugin& p = plugin("leaving");
    p.silent = true;
    QDBusPendingCall handshake =
        p.asyncCallServer("modelInitRendererForClientVersion", handshakeArgs(p, "L"), 60000);
    ASSERT_TRUE(WaitUntil([&] { return server->pendingHandshakes() == 1; }));
    // The plug-in leaves holding all eight of the handshake's questions: one still on its way as
    // it closes would be refused by its connection as an unknown method, an answer of sorts.
    ASSERT_TRUE(WaitUntil([&] { return p.unanswered() == 8; }));
    StderrFile log;
    p.disconnect();
    EXPECT_TRUE(
        WaitUntil([&] { return server->pendingHandshakes() == 0 && server->documentCount() == 0; }, 20000));
    EXPECT_TRUE(log.has("went away during its handshake")) << log.text();
    EXPECT_EQ(factoryCalls, 0);
    // The same model comes whole from a plug-in that stays.
    FakePlugin& again = plugin("again");
    EXPECT_EQ(again.handshake("L"), 1);
}

TEST_F(ServerObject, RacingHandshakeForOneModelIsRefusedAndTheFirstKeepsItsWindow) {
    FakePlugin& first = plugin("first");
    // The first plug-in holds its answer to one question until the second has knocked.
    QDBusMessage held;
    first.answers["brightness"] = [&](const QDBusMessage& m) {
        held = m;
        return DBusAnswer::Delayed();
    };
    QDBusMessage call = QDBusMessage::createMethodCall(LRServiceName(), kServerObjectPath, QString(),
                                                       "modelInitRendererForClientVersion");
    call.setArguments(handshakeArgs(first, "M"));
    QDBusPendingCall pending = first.connection.asyncCall(call);
    ASSERT_TRUE(WaitUntil([&] { return held.type() == QDBusMessage::MethodCallMessage; }));

    FakePlugin& second = plugin("second");
    const QDBusMessage refused =
        second.callServer("modelInitRendererForClientVersion", handshakeArgs(second, "M"));
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);

    first.connection.send(held.createReply(QVariantList{0.5}));
    ASSERT_TRUE(WaitUntil([&] { return pending.isFinished(); }));
    ASSERT_FALSE(pending.isError());
    ASSERT_TRUE(controller("M"));
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(controller("M")->document->clientService(), first.connection.baseService());
    // The model takes input from its own plug-in only; another connection can neither append to
    // it nor take it over while its plug-in lives.
    EXPECT_TRUE(ok(material(first, "M")));
    EXPECT_EQ(material(second, "M").type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(second.callServer("modelInitRendererForClientVersion", handshakeArgs(second, "M")).type(),
              QDBusMessage::ErrorMessage);
    EXPECT_EQ(controller("M")->input->materials.size(), 1u);
}

TEST_F(ServerObject, RestartedPluginTakesOverItsBuiltModel) {
    FakePlugin& dead = plugin("dead");
    ASSERT_EQ(dead.handshake("M"), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ok(material(dead, "M")));
    ASSERT_TRUE(ok(dead.callServer("prepareRenderingWithModel", {"M"})));
    TestController* window = controller("M");
    auto deadDocument = server->documentForModel("M");
    dead.disconnect();
    ASSERT_TRUE(WaitUntil([&] { return !deadDocument->isConnected(); }));
    EXPECT_EQ(controller("M"), window);  // a built model stays on screen

    FakePlugin& restarted = plugin("restarted");
    ASSERT_EQ(restarted.handshake("M"), 1);
    EXPECT_EQ(controller("M"), window);  // the same window...
    EXPECT_EQ(window->adoptCount, 1);
    EXPECT_EQ(window->document->clientService(), restarted.connection.baseService());
    EXPECT_EQ(server->documentForModel("M"), window->document.get());
    EXPECT_FALSE(window->input->built);  // ...takes the new model from nothing
    ASSERT_TRUE(ok(material(restarted, "M")));
    ASSERT_TRUE(ok(restarted.callServer("prepareRenderingWithModel", {"M"})));
    EXPECT_EQ(window->input->materials.size(), 1u);
    EXPECT_EQ(factoryCalls, 1);
}

// A call past the service's size limit is refused with an error, and the service goes on: one
// message of more than 63 MiB used to stop the service's connection from reading for good.
TEST_F(ServerObject, OversizedCallsAreRefusedWhileBystandersAreAnswered) {
    // A deaf service never answers again; the bound leaves room for a loaded machine copying the
    // large messages (the service answers bystanders within milliseconds when it is not).
    FakePlugin& bystander = plugin("bystander");
    auto answered = [&] { return ok(bystander.callServer("modelShowMessage", {"none", "hello"}, 15000)); };
    ASSERT_TRUE(answered());
    // 64 MiB: the largest array the bus carries; 200 MiB: more than the bus carries in a message,
    // sent as a string (an array that long is refused by the sender's own library).
    const struct {
        const char* name;
        QString member;
        QVariantList arguments;
    } cases[] = {
        {"64 MiB",
         "modelAppendFacesFaceCountVerticesVertexCount",
         {"none", QByteArray(qsizetype(64) << 20, 0), uint((64 << 20) / 16), QByteArray(), 0u}},
        {"200 MiB", "modelShowMessage", {"none", QString(qsizetype(200) << 20, QLatin1Char('a'))}},
    };
    for (const auto& c : cases) {
        FakePlugin& sender = plugin(QStringLiteral("sender-%1").arg(QLatin1String(c.name).left(2)));
        QDBusPendingCall pending = sender.asyncCallServer(c.member, c.arguments, 90000);
        EXPECT_TRUE(answered()) << c.name;
        // The bus carries 64 MiB slowly on a loaded machine: a generous deadline for the refusal.
        ASSERT_TRUE(WaitUntil([&] { return pending.isFinished(); }, 90000)) << c.name;
        EXPECT_TRUE(pending.isError()) << c.name << ": " << pending.error().name().toStdString();
        EXPECT_TRUE(answered()) << c.name;
    }
    // The refusal is the service's own for a message that the bus carries.
    FakePlugin& sender = plugin("sender");
    const QDBusMessage refused = sender.callServer(
        "modelAppendFacesFaceCountVerticesVertexCount",
        {"none", QByteArray(kMaxMessageBytes + 16, 0), uint(kMaxMessageBytes / 16 + 1), QByteArray(), 0u},
        60000);
    EXPECT_EQ(refused.errorName().toStdString(), "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_TRUE(answered());
}

TEST_F(ServerObject, PluginDyingBeforeItsSceneIsBuiltLeavesNothing) {
    const long long rssBefore = ResidentBytes();
    const int threadsBefore = ThreadCount();
    // Twenty uploads of about 4 MB each, killed before prepare.
    for (int i = 0; i < 20; ++i) {
        FakePlugin& p = plugin(QStringLiteral("upload%1").arg(i));
        const QString model = QStringLiteral("U%1").arg(i);
        ASSERT_EQ(p.handshake(model), 1);
        ASSERT_TRUE(ok(material(p, model)));
        ASSERT_TRUE(
            ok(p.callServer("modelAppendFacesFaceCountVerticesVertexCount", facesArgs(model, 250000))));
        p.disconnect();
    }
    // Two hundred handshakes abandoned by their peers.
    for (int i = 0; i < 200; ++i) {
        FakePlugin& p = plugin(QStringLiteral("abandon%1").arg(i));
        p.silent = true;
        p.sendToServer("modelInitRendererForClientVersion", handshakeArgs(p, QStringLiteral("H%1").arg(i)));
        if (i % server->limits().handshakes == server->limits().handshakes - 1)
            WaitUntil([&] { return server->pendingHandshakes() == server->limits().handshakes; }, 5000);
        if (server->pendingHandshakes() == server->limits().handshakes) {
            for (auto& q : plugins)
                if (q->silent)
                    q->disconnect();
            WaitUntil([&] { return server->pendingHandshakes() == 0; }, 5000);
        }
    }
    for (auto& q : plugins)
        q->disconnect();
    EXPECT_TRUE(WaitUntil([&] {
        return server->pendingHandshakes() == 0 && server->documentCount() == 0 && server->modelCount() == 0;
    }));
    plugins.clear();
    WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 5000);
    EXPECT_LE(ThreadCount(), threadsBefore);
    EXPECT_LT(ResidentBytes() - rssBefore, 50LL << 20);

    // The model comes back whole from a new plug-in.
    FakePlugin& again = plugin("again");
    ASSERT_EQ(again.handshake("U0"), 1);
    EXPECT_EQ(controller("U0")->input->faces.size(), 0u);
}

TEST_F(ServerObject, EachCapRefusesTheCallPastIt) {
    SceneInputLimits limits;
    limits.materials = 2;
    limits.meshes = 2;
    limits.billboards = 1;
    limits.lights = 2;
    limits.bytes = 10 << 20;
    ChangeLimits(*server, [&](ServiceLimits& l) { l.model = limits; });
    FakePlugin& p = plugin("capped");
    const struct {
        const char* what;
        const char* member;
        QVariantList args;
        int allowed;
    } cases[] = {
        {"materials", "modelAppendMaterial", {"M", wire::Pack(TestMaterial())}, 2},
        {"meshes", "startMeshWithModel", {"M"}, 2},
        {"billboards", "startBillboardWithModel", {"M"}, 1},
        {"lights",
         "modelAppendOmniLightWithColorPosition",
         {"M", wire::PackVec3({1, 1, 1}), wire::PackVec3({0, 0, 1})},
         2},
        // A face costs what the build makes of it, 160 bytes: 3 calls of 20000 faces and 3
        // vertices cost 9,601,128 bytes, a fourth passes 10 MiB.
        {"bytes", "modelAppendFacesFaceCountVerticesVertexCount", facesArgs("M", 20000), 3},
    };
    ASSERT_EQ(p.handshake("M"), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < c.allowed; ++i)
            EXPECT_TRUE(ok(p.callServer(c.member, c.args))) << i;
        const QDBusMessage past = p.callServer(c.member, c.args);
        EXPECT_EQ(past.type(), QDBusMessage::ErrorMessage);
        EXPECT_NE(past.errorMessage().indexOf(c.what), -1) << past.errorMessage().toStdString();
    }
    EXPECT_EQ(controller("M")->input->materials.size(), 2u);
    EXPECT_EQ(controller("M")->input->count("startMesh"), 2);
    EXPECT_EQ(controller("M")->input->count("startBillboard"), 1);
    EXPECT_EQ(controller("M")->input->lightCount, 2);
    EXPECT_EQ(controller("M")->input->faces.size(), 60000u);
}

// A process may not hold more than its share across its models, over one connection or many: a
// plug-in opening model after model used to grow the viewer without bound, and one opening
// connection after connection got a share for each.
TEST_F(ServerObject, EachProcessCapRefusesTheCallPastItAcrossItsModelsAndConnections) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.processBytes = 10 << 20; });
    FakePlugin& p = plugin("greedy");
    FakePlugin& p2 = plugin("greedy-too");
    FakePlugin& q = plugin("bystander");
    // The greedy connections stand for one process, the bystander for another.
    const QString bystander = q.connection.baseService();
    server->setProcessGroups([bystander](const QString& connection) {
        return connection == bystander ? QStringLiteral("bystander") : QStringLiteral("greedy");
    });
    ASSERT_EQ(p.handshake("A1"), 1);
    ASSERT_EQ(p2.handshake("A2"), 1);
    ASSERT_TRUE(ok(material(p, "A1")));
    ASSERT_TRUE(ok(material(p2, "A2")));

    // A call of 20000 faces and 3 vertices costs 3,200,376 bytes (160 a face as built, 120 of
    // vertices, 256 for the record): three of them over both models and connections and the two
    // materials (324 each) fit 10 MiB; the fourth does not, whichever connection sends it.
    auto faces = [](const FakePlugin& from, const char* model) {
        return from.callServer("modelAppendFacesFaceCountVerticesVertexCount", facesArgs(model, 20000));
    };
    ASSERT_TRUE(ok(faces(p, "A1")));
    ASSERT_TRUE(ok(faces(p, "A1")));
    ASSERT_TRUE(ok(faces(p2, "A2")));
    const QDBusMessage past = faces(p2, "A2");
    EXPECT_EQ(past.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_TRUE(past.errorMessage().contains("process holds more than 10485760 bytes of scene input"))
        << past.errorMessage().toStdString();
    EXPECT_EQ(controller("A2")->input->faces.size(), 20000u);

    // Another process has its own share.
    for (const char* model : {"B1", "B2"}) {
        ASSERT_EQ(q.handshake(model), 1);
        ASSERT_TRUE(ok(material(q, model)));
    }
    for (const char* model : {"B1", "B1", "B2"})
        EXPECT_TRUE(ok(faces(q, model)));

    // A closed model gives its share back.
    server->closeDocument(QStringLiteral("A1"));
    EXPECT_TRUE(ok(faces(p2, "A2")));
}

// A peer's refusals are logged a few at a time and summed up: 8,928 bad calls used to write 1.5 MB.
TEST_F(ServerObject, ManyRefusalsOfOnePeerWriteABoundedLog) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.refusalLog.interval = std::chrono::milliseconds(2000); });
    FakePlugin& noisy = plugin("noisy");
    FakePlugin& quiet = plugin("quiet");
    ASSERT_EQ(noisy.handshake("M"), 1);
    const std::string noisyName = noisy.connection.baseService().toStdString();
    const std::string quietName = quiet.connection.baseService().toStdString();
    constexpr int kRefusals = 8928;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kRefusals; ++i)
        noisy.sendToServer("modelSetProgress", {"M", std::nan("")});
    // All of them have been served once a later call of the same peer is answered.
    EXPECT_TRUE(ok(noisy.callServer("modelShowMessage", {"M", "still here"}, 120000)));
    // Another peer's refusal meanwhile is logged as always.
    EXPECT_FALSE(ok(quiet.callServer("modelSetProgress", {"N", std::nan("")})));
    EXPECT_TRUE(WaitUntil([&] { return server->heldBackRefusals() == 0; }));
    const std::string log = testing::internal::GetCapturedStderr();

    // Every refusal is in the log, one by one or in a summary.
    int oneByOne = 0, summed = 0, quietLines = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Refused modelSetProgress") != std::string::npos) {
            oneByOne += line.find(noisyName) != std::string::npos;
            quietLines += line.find(quietName) != std::string::npos;
        }
        const size_t more = line.find("Refused ");
        if (line.find(" more calls from " + noisyName + " ") != std::string::npos)
            summed += std::stoi(line.substr(more + 8));
    }
    EXPECT_EQ(oneByOne + summed, kRefusals) << log.substr(0, 4000);
    EXPECT_GT(summed, 0);
    EXPECT_EQ(quietLines, 1);
    EXPECT_LT(log.size(), 256u << 10);
}

// Sixteen connections of one process, each with forty refused calls, used to write 528 lines: each
// connection had its own share of lines. The process has one share for all of them, and every
// refusal is still counted in the log.
TEST_F(ServerObject, RefusalsOfManyConnectionsOfOneProcessWriteABoundedLog) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.refusalLog.interval = std::chrono::milliseconds(2000); });
    constexpr int kConnections = 16, kCallsEach = 40;
    std::vector<FakePlugin*> noisy;
    for (int i = 0; i < kConnections; ++i) {
        noisy.push_back(&plugin(QStringLiteral("noisy-%1").arg(i)));
        // Known to the service (its user checked, its process asked) before its refusals.
        ASSERT_TRUE(ok(noisy.back()->callServer("modelShowMessage", {"none", "hello"})));
    }
    testing::internal::CaptureStderr();
    for (FakePlugin* p : noisy)
        for (int i = 0; i < kCallsEach; ++i)
            p->sendToServer("modelSetProgress", {"none", std::nan("")});
    for (FakePlugin* p : noisy)
        EXPECT_TRUE(ok(p->callServer("modelShowMessage", {"none", "still here"}, 60000)));
    EXPECT_TRUE(WaitUntil([&] { return server->heldBackRefusals() == 0; }));
    const std::string log = testing::internal::GetCapturedStderr();

    int lines = 0, oneByOne = 0, summed = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        ++lines;
        if (line.find("Refused modelSetProgress") != std::string::npos)
            ++oneByOne;
        if (line.find(" more calls from ") != std::string::npos)
            summed += std::stoi(line.substr(line.find("Refused ") + 8));
    }
    EXPECT_EQ(oneByOne + summed, kConnections * kCallsEach) << log.substr(0, 4000);
    // Two connections' worth of lines one by one, and a few summaries.
    EXPECT_LE(oneByOne, 2 * 32);
    EXPECT_LE(lines, 2 * 32 + 4) << log.substr(0, 4000);
}

TEST_F(ServerObject, OnlyTheViewersUserIsServedAndLogsStayShort) {
    FakePlugin& p = plugin("someone");
    // Any other user: every call is refused before it reaches a model.
    server->setServedUser(getuid() + 1);
    const QDBusMessage refused = p.callServer("modelInitRendererForClientVersion", handshakeArgs(p, "M"));
    EXPECT_EQ(refused.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(factoryCalls, 0);
    server->setServedUser(getuid());
    EXPECT_EQ(p.handshake("M"), 1);

    // A refused call with a huge model name is logged in a line of sane length.
    const QString huge(1 << 20, QChar('G'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.callServer("modelSetProgress", {huge, std::nan("")}).type(), QDBusMessage::ErrorMessage);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Refused modelSetProgress"), std::string::npos);
    EXPECT_LT(log.size(), 1000u);
}

// A handshake costs the viewer the model's document and settings, nothing more: the window
// controller comes with the plug-in's first call, made from the settings the handshake read.
TEST_F(ServerObject, AModelGetsItsWindowWithItsPluginsFirstCall) {
    float gammaAtCreation = 0;
    server->setControllerFactory([&](DocumentHandle document, const PluginSettings& settings) {
        ++factoryCalls;
        gammaAtCreation = settings.gamma;
        return std::make_unique<TestController>(std::move(document));
    });
    FakePlugin& p = plugin("lazy");
    p.answers["gamma"] = [](const QDBusMessage&) { return DBusAnswer{{1.8}, {}, {}}; };
    ASSERT_EQ(p.handshake("M"), 1);
    EXPECT_EQ(factoryCalls, 0);
    EXPECT_EQ(server->modelCount(), 0);
    EXPECT_EQ(server->documentCount(), 1);

    ASSERT_TRUE(ok(p.callServer("modelShowMessage", {"M", "Receiving..."})));
    EXPECT_EQ(factoryCalls, 1);
    ASSERT_TRUE(server->controllerForModel("M"));
    EXPECT_EQ(static_cast<TestController*>(server->controllerForModel("M"))->message, "Receiving...");
    EXPECT_FLOAT_EQ(gammaAtCreation, 1.8f);
    EXPECT_TRUE(ok(material(p, "M")));
    EXPECT_EQ(factoryCalls, 1);

    // A window that cannot be made refuses the call that asked for it, and the later ones without
    // trying again; the model stays for a handshake again.
    int failedWindows = 0;
    server->setControllerFactory([&](DocumentHandle, const PluginSettings&) {
        ++failedWindows;
        return nullptr;
    });
    ASSERT_EQ(p.handshake("N"), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(material(p, "N").errorName(), "org.freedesktop.DBus.Error.NoMemory");
    EXPECT_EQ(failedWindows, 1);
    EXPECT_TRUE(server->documentForModel("N"));
    ASSERT_EQ(p.handshake("N"), 1);
    EXPECT_EQ(material(p, "N").errorName(), "org.freedesktop.DBus.Error.NoMemory");
    EXPECT_EQ(failedWindows, 2);
}

// The models open at once are bounded for every process together. With every place taken, a
// process takes one from a process holding at least two more: that one's least recently used model
// whose window was never shown gives way, the log says so whatever else is refused meanwhile, and
// every later call of its plug-in for it is refused with the reason. A shown window never goes;
// past an even share the asker is refused with the reason, until a model closes.
TEST_F(ServerObject, ModelPlacesAreSharedEvenlyAndShownWindowsStay) {
    ChangeLimits(*server, [](ServiceLimits& l) { l.models = 4; });
    server->setProcessGroups([](const QString& connection) { return connection; });
    FakePlugin& hoarder = plugin("hoarder");
    FakePlugin& newcomer = plugin("newcomer");
    FakePlugin& third = plugin("third");
    for (const char* model : {"H1", "H2", "H3", "H4"})
        ASSERT_EQ(hoarder.handshake(model), 1);
    // The user has seen H2; H1 was used after the others came.
    ASSERT_TRUE(ok(hoarder.callServer("showWindowForModel", {"H2"})));
    ASSERT_TRUE(ok(material(hoarder, "H1")));

    StderrFile log;
    ASSERT_EQ(newcomer.handshake("N1"), 1);  // four against none: H3 goes
    EXPECT_FALSE(server->documentForModel("H3"));
    for (const char* model : {"H1", "H2", "H4"})
        EXPECT_TRUE(server->documentForModel(model)) << model;
    for (int i = 0; i < 2; ++i) {
        const QDBusMessage late = material(hoarder, "H3");
        EXPECT_EQ(late.errorName().toStdString(), kModelDroppedError);
        EXPECT_TRUE(late.errorMessage().contains("gave its place to a model of another process"))
            << late.errorMessage().toStdString();
    }
    EXPECT_TRUE(WaitUntil([&] { return log.has("Model H3 of "); })) << log.text();

    ASSERT_EQ(newcomer.handshake("N2"), 1);  // three against one: H4 goes
    EXPECT_FALSE(server->documentForModel("H4"));
    // Two against two is an even share.
    const QDBusMessage refused =
        newcomer.callServer("modelInitRendererForClientVersion", handshakeArgs(newcomer, "N3"));
    EXPECT_EQ(refused.errorName(), "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_TRUE(refused.errorMessage().contains("4 models open")) << refused.errorMessage().toStdString();

    // A process holding none still gets a place: of the two holding two, the least recently used
    // model that was never shown is H1.
    ASSERT_EQ(third.handshake("T1"), 1);
    EXPECT_FALSE(server->documentForModel("H1"));
    EXPECT_TRUE(server->documentForModel("N1"));
    EXPECT_TRUE(server->documentForModel("N2"));
    // Now nobody holds two more than anybody: refused, and the shown window stays throughout.
    EXPECT_EQ(third.callServer("modelInitRendererForClientVersion", handshakeArgs(third, "T2")).errorName(),
              "org.freedesktop.DBus.Error.LimitsExceeded");
    EXPECT_TRUE(server->documentForModel("H2"));

    server->closeDocument(QStringLiteral("N1"));
    EXPECT_EQ(third.handshake("T2"), 1);
    // A model that closed is not one that gave way: a late call for it is not refused with a reason.
    EXPECT_NE(material(newcomer, "N1").errorName().toStdString(), kModelDroppedError);
}

// The line that says a model went is logged however many refusals have used up the log's lines
// for now: the one trace of a lost model is never summed up with them.
TEST_F(ServerObject, AModelThatGivesWayIsLoggedWhateverTheRefusalsBeforeIt) {
    ChangeLimits(*server, [](ServiceLimits& l) {
        l.models = 1;
        l.refusalLog.allLines = 4;
        l.refusalLog.interval = std::chrono::minutes(10);
    });
    server->setProcessGroups([](const QString& connection) { return connection; });
    FakePlugin& noisy = plugin("noisy");
    FakePlugin& holder = plugin("holder");
    FakePlugin& asker = plugin("asker");
    ASSERT_EQ(holder.handshake("H"), 1);
    StderrFile log;
    for (int i = 0; i < 100; ++i)
        noisy.sendToServer("modelSetProgress", {"none", std::nan("")});
    ASSERT_TRUE(ok(noisy.callServer("modelShowMessage", {"none", "served after them"})));
    EXPECT_EQ(server->heldBackRefusals(), 96);
    ASSERT_EQ(asker.handshake("A"), 1);
    EXPECT_FALSE(server->documentForModel("H"));
    EXPECT_TRUE(WaitUntil([&] { return log.has("Model H of "); })) << log.text();
}

// A model that sends nothing for a while after its handshake (its plug-in stopped, or busy making a
// large scene) keeps its place while places are free; only when none is does one past the upload
// wait with nothing sent give way, to a process holding no more than its own.
TEST_F(ServerObject, AQuietModelGivesWayOnlyWhenNoPlaceIsFree) {
    ChangeLimits(*server, [](ServiceLimits& l) {
        l.models = 3;
        l.uploadWait = std::chrono::milliseconds(0);
    });
    server->setProcessGroups([](const QString& connection) { return connection; });
    FakePlugin& quiet = plugin("quiet");
    FakePlugin& busy = plugin("busy");
    FakePlugin& other = plugin("other");
    ASSERT_EQ(quiet.handshake("Q"), 1);
    // Past its wait from the start, and still there for handshakes that find a place free.
    ASSERT_EQ(busy.handshake("B"), 1);
    ASSERT_TRUE(ok(material(busy, "B")));
    ASSERT_EQ(other.handshake("O1"), 1);
    ASSERT_TRUE(ok(material(other, "O1")));
    EXPECT_TRUE(server->documentForModel("Q"));

    // Everyone holds one: only a quiet model may give way to the second model of a process.
    ASSERT_EQ(other.handshake("O"), 1);
    EXPECT_FALSE(server->documentForModel("Q"));
    EXPECT_TRUE(server->documentForModel("B"));  // it sent scene input
    const QDBusMessage late = quiet.callServer("modelShowMessage", {"Q", "back"});
    EXPECT_EQ(late.errorName().toStdString(), kModelDroppedError);
    EXPECT_TRUE(late.errorMessage().contains("sent no scene input within 0 s of its handshake"))
        << late.errorMessage().toStdString();
    // Another connection asking about the same model is told nothing of it.
    EXPECT_TRUE(ok(other.callServer("modelShowMessage", {"Q", "hello"})));
    // A handshake again brings the model back: its process holds none, and takes a place.
    EXPECT_EQ(quiet.handshake("Q"), 1);
    EXPECT_TRUE(ok(quiet.callServer("modelShowMessage", {"Q", "back"})));
}

// The texture report waits for the model's textures with a delayed answer while the plug-in's
// other calls go on. A second report call meanwhile is refused, as is one of another connection;
// one whose model closes first is answered with the reason.
TEST_F(ServerObject, ATextureReportIsAnsweredOnceTheTexturesAreDecoded) {
    FakePlugin& p = plugin("reporting");
    FakePlugin& other = plugin("other");
    ASSERT_EQ(p.handshake("M"), 1);
    ASSERT_TRUE(ok(material(p, "M")));
    TestController* c = controller("M");
    QDBusPendingCall report = p.asyncCallServer("modelTextureReport", {"M"});
    ASSERT_TRUE(WaitUntil([&] { return c->reportAsks == 1; }));
    EXPECT_TRUE(ok(p.callServer("modelShowMessage", {"M", "decoding"})));
    EXPECT_TRUE(p.callServer("modelTextureReport", {"M"}).errorMessage().contains("being made"));
    EXPECT_TRUE(other.callServer("modelTextureReport", {"M"}).errorMessage().contains("another connection"));
    EXPECT_TRUE(other.callServer("modelTextureReport", {"unknown"}).errorMessage().contains("no model"));
    EXPECT_FALSE(report.isFinished());

    c->reportDone({"1 texture reduced", {{"wood.png", {0, 2}, "reduced to 4096 x 4096"}}});
    ASSERT_TRUE(WaitUntil([&] { return report.isFinished(); }));
    const QDBusMessage answer = report.reply();
    ASSERT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    EXPECT_EQ(answer.signature(), "sa(sais)");
    EXPECT_EQ(answer.arguments().value(0).toString(), "1 texture reduced");
    RegisterTextureReportTypes();
    const auto findings = qdbus_cast<QList<DBusTextureFinding>>(answer.arguments().value(1));
    ASSERT_EQ(findings.size(), 1);
    EXPECT_EQ(findings[0].path, "wood.png");
    EXPECT_EQ(findings[0].materials, (QList<int>{0, 2}));
    EXPECT_EQ(findings[0].text, "reduced to 4096 x 4096");
    // A late second answer of the same report changes nothing.
    c->reportDone({});

    QDBusPendingCall closing = p.asyncCallServer("modelTextureReport", {"M"});
    ASSERT_TRUE(WaitUntil([&] { return c->reportAsks == 2; }));
    auto done = c->reportDone;
    server->closeDocument(QStringLiteral("M"));
    ASSERT_TRUE(WaitUntil([&] { return closing.isFinished(); }));
    EXPECT_TRUE(closing.isError());
    EXPECT_TRUE(closing.error().message().contains("closed before its textures were decoded"))
        << closing.error().message().toStdString();
    done({"too late", {}});
}

// Each new connection is identified once, however many calls it makes, and every share reads that
// one answer: the services's process key, and the process that a model's window is told.
TEST_F(ServerObject, TheBusIsAskedOncePerNewConnection) {
    const int before = server->identityQuestions();
    FakePlugin& a = plugin("a");
    FakePlugin& b = plugin("b");
    ASSERT_EQ(a.handshake("A"), 1);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ok(material(a, "A")));
    ASSERT_EQ(b.handshake("B"), 1);
    ASSERT_TRUE(ok(b.callServer("modelSetProgress", {"B", std::nan("")})) == false);
    EXPECT_EQ(server->identityQuestions() - before, 2);
    const auto identity = server->identities().find(a.connection.baseService());
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->user, getuid());
    EXPECT_EQ(identity->process, getpid());
    EXPECT_EQ(server->identities().processOf(a.connection.baseService()),
              QStringLiteral("process %1").arg(getpid()));
    EXPECT_EQ(server->documentForModel("A")->process(), getpid());
}

// Closed controllers go one per turn of the event loop, so that many going at once leave the loop
// to the other peers between them.
TEST_F(ServerObject, ManyClosedModelsGoOnePerTurnOfTheEventLoop) {
    struct Counted : TestController {
        Counted(DocumentHandle d, std::function<void()> gone)
            : TestController(std::move(d)), gone(std::move(gone)) {}
        ~Counted() override { gone(); }
        std::function<void()> gone;
    };
    std::vector<int> closingAtEachDestruction;
    bool turnRan = false;
    std::vector<bool> turnRanAtEachDestruction;
    server->setControllerFactory([&](DocumentHandle document, const PluginSettings&) {
        return std::make_unique<Counted>(std::move(document), [&] {
            closingAtEachDestruction.push_back(server->closingCount());
            turnRanAtEachDestruction.push_back(turnRan);
        });
    });
    FakePlugin& p = plugin("many");
    constexpr int kModels = 8;
    for (int i = 0; i < kModels; ++i) {
        const QString model = QStringLiteral("M%1").arg(i);
        ASSERT_EQ(p.handshake(model), 1);
        ASSERT_TRUE(controller(model));
    }
    for (int i = 0; i < kModels; ++i)
        server->closeDocument(QStringLiteral("M%1").arg(i));
    EXPECT_EQ(server->modelCount(), 0);
    EXPECT_EQ(server->closingCount(), kModels);
    EXPECT_TRUE(closingAtEachDestruction.empty());
    QMetaObject::invokeMethod(
        server.get(), [&] { turnRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(WaitUntil([&] { return int(closingAtEachDestruction.size()) == kModels; }));
    // Each went alone, the others still waiting, and other work ran between the first and the last.
    EXPECT_EQ(closingAtEachDestruction, (std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}));
    EXPECT_TRUE(turnRanAtEachDestruction.back());
}

}  // namespace
