#pragma once

// The real viewer as a child process of a test, headless, with its settings and stores under a
// private home, started on the test's private bus.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// The viewer's environment: no display, its data, cache and settings under home.
QProcessEnvironment HeadlessViewerEnvironment(const QTemporaryDir& home);

// Starts the viewer at path and waits until it owns its bus name. False when it did not start,
// exited first or took longer than the deadline; *why then says what went wrong, with the
// viewer's error output.
bool StartViewer(QProcess& viewer, const QString& path, const QTemporaryDir& home, QString* why);

// Ends the viewer: asked first, killed when it does not go.
void StopViewer(QProcess& viewer);
