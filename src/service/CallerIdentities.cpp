/*
 * Keeps a map from connection name to the identity of its caller, guarded by one mutex, so any
 * thread may register, drop or look up connections. processOf turns an identity into a short
 * description for messages; what it reports depends on whether the caller runs as the served user.
 */
#include "service/CallerIdentities.h"

QString CallerIdentities::processOf(const QString& connection) const {
    std::lock_guard lock(mutex_);
    auto it = identities_.constFind(connection);
    if (it == identities_.constEnd())
        return QStringLiteral("connections not identified yet");
    // A caller under another user is named by user id alone; process groups and process ids are
    // given only for the served user.
    if (it->user != servedUser_)
        return QStringLiteral("user %1").arg(it->user);
    if (groupOf_)
        return groupOf_(connection);
    // A process id of 0 or below is not shown; the connection's name is given instead.
    if (it->process <= 0)
        return QStringLiteral("connection %1").arg(connection);
    return QStringLiteral("process %1").arg(it->process);
}

std::optional<CallerIdentity> CallerIdentities::find(const QString& connection) const {
    std::lock_guard lock(mutex_);
    auto it = identities_.constFind(connection);
    return it == identities_.constEnd() ? std::nullopt : std::optional<CallerIdentity>(*it);
}

void CallerIdentities::identify(const QString& connection, const CallerIdentity& identity) {
    std::lock_guard lock(mutex_);
    // A second identify for the same connection replaces its identity.
    identities_.insert(connection, identity);
}

void CallerIdentities::forget(const QString& connection) {
    std::lock_guard lock(mutex_);
    // Forgetting an unknown connection changes nothing.
    identities_.remove(connection);
}

uint32_t CallerIdentities::servedUser() const {
    std::lock_guard lock(mutex_);
    return servedUser_;
}

void CallerIdentities::setServedUser(uint32_t user) {
    std::lock_guard lock(mutex_);
    servedUser_ = user;
}

void CallerIdentities::setProcessGroups(std::function<QString(const QString& connection)> groupOf) {
    std::lock_guard lock(mutex_);
    groupOf_ = std::move(groupOf);
}
