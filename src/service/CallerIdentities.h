#pragma once

// Who is behind each connection that calls the service: its user and its process, as the bus
// daemon said once, when the connection first called. Every share that the service keeps by process
// (the waiting calls, the log's lines, the scan queue's turns, the model places, the scene-input
// bytes and descriptors) reads its process from here. Safe to use from any thread: the bus thread
// charges waiting calls to a connection's process before the service's thread sees them.

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

struct CallerIdentity {
    uint32_t user = 0;
    int64_t process = 0;  // the pid; 0 when the bus did not say
};

class CallerIdentities {
public:
    explicit CallerIdentities(uint32_t servedUser) : servedUser_(servedUser) {}

    // The key of the process that the connection's calls count against: "process <pid>" for one of
    // the served user's; "connection <name>" for a connection whose process the bus did not name,
    // which then counts alone; "user <uid>" for all of another user's connections together; and one
    // key for the connections not identified yet. Tests may group the served user's connections
    // otherwise (setProcessGroups).
    QString processOf(const QString& connection) const;
    std::optional<CallerIdentity> find(const QString& connection) const;

    void identify(const QString& connection, const CallerIdentity& identity);
    void forget(const QString& connection);

    uint32_t servedUser() const;
    void setServedUser(uint32_t user);
    // Which of the served user's connections count as one process, by the key that groupOf gives
    // them: a test's connections share the test's process, and some tests stand for several.
    void setProcessGroups(std::function<QString(const QString& connection)> groupOf);

private:
    mutable std::mutex mutex_;
    uint32_t servedUser_;
    std::function<QString(const QString&)> groupOf_;
    QHash<QString, CallerIdentity> identities_;
};
