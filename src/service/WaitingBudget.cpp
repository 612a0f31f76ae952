/*
 * Tracks the bytes and descriptors held by waiting calls, in total and per process, under one
 * mutex. charge admits a cost only if both the process's share and the whole stay within limits,
 * and release gives the cost back.
 */
#include "service/WaitingBudget.h"

#include <algorithm>

WaitingBudget::WaitingBudget(qint64 bytes, int descriptors, int shares) {
    setLimits(bytes, descriptors, shares);
}

void WaitingBudget::setLimits(qint64 bytes, int descriptors, int shares) {
    std::lock_guard lock(mutex_);
    // For 1000 bytes, 6 descriptors and 4 shares, the share is 250 bytes and 2 descriptors (6 / 4
    // is 1, raised to 2). Zero or negative shares count as 1.
    shares = std::max(1, shares);
    whole_ = {bytes, descriptors};
    // Two descriptors at least: one sealed call carries two.
    share_ = {bytes / shares, std::max(2, descriptors / shares)};
}

bool WaitingBudget::charge(const QString& process, const WaitingCost& cost) {
    std::lock_guard lock(mutex_);
    const WaitingCost held = processes_.value(process);
    // All four limits are checked before anything is added, so a refused call changes nothing.
    if (held.bytes + cost.bytes > share_.bytes || held.descriptors + cost.descriptors > share_.descriptors ||
        used_.bytes + cost.bytes > whole_.bytes || used_.descriptors + cost.descriptors > whole_.descriptors)
        return false;
    WaitingCost& p = processes_[process];
    p.bytes += cost.bytes;
    p.descriptors += cost.descriptors;
    used_.bytes += cost.bytes;
    used_.descriptors += cost.descriptors;
    return true;
}

void WaitingBudget::release(const QString& process, const WaitingCost& cost) {
    std::lock_guard lock(mutex_);
    // The total drops even when the process has no entry.
    used_.bytes -= cost.bytes;
    used_.descriptors -= cost.descriptors;
    auto it = processes_.find(process);
    if (it == processes_.end())
        return;
    it->bytes -= cost.bytes;
    it->descriptors -= cost.descriptors;
    // Entries are removed once they hold nothing, so usedBy answers zero for such a process.
    if (it->bytes <= 0 && it->descriptors <= 0)
        processes_.erase(it);
}

WaitingCost WaitingBudget::whole() const {
    std::lock_guard lock(mutex_);
    return whole_;
}

WaitingCost WaitingBudget::share() const {
    std::lock_guard lock(mutex_);
    return share_;
}

WaitingCost WaitingBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

WaitingCost WaitingBudget::usedBy(const QString& process) const {
    std::lock_guard lock(mutex_);
    return processes_.value(process);
}
