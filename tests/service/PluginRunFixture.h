/*
 * Runs the plug-in binary as child processes against an LRServerObject published on a named
 * "server" connection to the session bus. SetUp installs a factory that keeps each created
 * TestController and the gamma from the handshake's settings. start launches a process with an
 * environment built from the temporary home and notes how many controllers exist, so waitForModel
 * accepts only a newer one. finish and TearDown wait with timeouts, and TearDown kills any process
 * still running.
 */
#pragma once

// The reference plug-in as a child process against the service with recording controllers, on a
// private bus.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "PluginEnvironment.h"
#include "ServiceTestHost.h"

class PluginRun : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureCoreApplication();
        ASSERT_TRUE(home.isValid());
        serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("server"));
        ASSERT_TRUE(serverBus.isConnected()) << "no session bus: run under dbus-run-session";
        server = std::make_unique<LRServerObject>();
        server->setControllerFactory([this](DocumentHandle document, const PluginSettings& settings) {
            // The stored settings that the handshake read for the window.
            createdGamma = settings.gamma;
            auto controller = std::make_unique<TestController>(std::move(document));
            // linkCamera is read when the controller is created, so a test must set it before
            // start.
            controller->linked = linkCamera;
            // Non-owning: the unique_ptr returned below carries the controller itself out of the
            // factory.
            controllers.push_back(controller.get());
            return controller;
        });
        QString error;
        ASSERT_TRUE(server->publish(serverBus, &error)) << error.toStdString();
    }

    void TearDown() override {
        for (auto& p : processes)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(2000);
            }
        server.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    QProcess* start(const QStringList& arguments) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(PluginEnvironment(home));
        // Taken before launching, so a controller left from an earlier process cannot satisfy
        // waitForModel.
        controllersBefore = controllers.size();
        p->start(QStringLiteral(LR_PLUGIN_PATH), arguments);
        EXPECT_TRUE(p->waitForStarted(5000));
        processes.push_back(std::move(p));
        return processes.back().get();
    }

    // Waits until the plug-in started last has sent its first camera; null when it ended first.
    TestController* waitForModel(QProcess* p) {
        auto arrived = [&] {
            return controllers.size() > controllersBefore && !controllers.back()->input->renders.empty();
        };
        // Also stops when the process exits, so a plug-in that dies does not hold the test for the
        // full 60 s.
        WaitUntil([&] { return arrived() || p->state() == QProcess::NotRunning; }, 60000);
        return arrived() ? controllers.back() : nullptr;
    }

    int finish(QProcess* p) {
        WaitUntil([&] { return p->state() == QProcess::NotRunning; }, 20000);
        // -1 means the process was still running after 20 s.
        return p->state() == QProcess::NotRunning ? p->exitCode() : -1;
    }

    QTemporaryDir home;
    QDBusConnection serverBus{QString()};
    std::unique_ptr<LRServerObject> server;
    std::vector<TestController*> controllers;
    std::vector<std::unique_ptr<QProcess>> processes;
    size_t controllersBefore = 0;
    bool linkCamera = false;
    float createdGamma = 0;
};
