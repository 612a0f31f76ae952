#include "service/WaitingBudget.h"

#include <algorithm>

namespace {

// The key of the connections that are not identified yet.
const QString kUnidentified = QStringLiteral("unidentified connections");

}  // namespace

WaitingBudget::WaitingBudget(qint64 bytes, int descriptors)
    : whole_{bytes, descriptors}, share_{bytes / kPeerShares, std::max(2, descriptors / kPeerShares)} {}

QString WaitingBudget::PeerOf(uint uid, uint pid, uint ownUid) {
    return uid == ownUid && pid != 0 ? QStringLiteral("process %1").arg(pid)
                                     : QStringLiteral("user %1").arg(uid);
}

bool WaitingBudget::charge(const QString& connection, const WaitingCost& cost, QString* peer) {
    std::lock_guard lock(mutex_);
    const QString key = names_.value(connection, kUnidentified);
    const WaitingCost held = peers_.value(key);
    if (held.bytes + cost.bytes > share_.bytes || held.descriptors + cost.descriptors > share_.descriptors ||
        used_.bytes + cost.bytes > whole_.bytes || used_.descriptors + cost.descriptors > whole_.descriptors)
        return false;
    WaitingCost& p = peers_[key];
    p.bytes += cost.bytes;
    p.descriptors += cost.descriptors;
    used_.bytes += cost.bytes;
    used_.descriptors += cost.descriptors;
    *peer = key;
    return true;
}

void WaitingBudget::release(const QString& peer, const WaitingCost& cost) {
    std::lock_guard lock(mutex_);
    used_.bytes -= cost.bytes;
    used_.descriptors -= cost.descriptors;
    auto it = peers_.find(peer);
    if (it == peers_.end())
        return;
    it->bytes -= cost.bytes;
    it->descriptors -= cost.descriptors;
    if (it->bytes <= 0 && it->descriptors <= 0)
        peers_.erase(it);
}

void WaitingBudget::identify(const QString& connection, const QString& peer) {
    std::lock_guard lock(mutex_);
    names_.insert(connection, peer);
}

void WaitingBudget::forget(const QString& connection) {
    std::lock_guard lock(mutex_);
    names_.remove(connection);
}

QString WaitingBudget::peerOf(const QString& connection) const {
    std::lock_guard lock(mutex_);
    return names_.value(connection);
}

WaitingCost WaitingBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

WaitingCost WaitingBudget::usedBy(const QString& peer) const {
    std::lock_guard lock(mutex_);
    return peers_.value(peer.isEmpty() ? kUnidentified : peer);
}
