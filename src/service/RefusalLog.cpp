#include "service/RefusalLog.h"

#include "base/Log.h"

namespace {

// Peers remembered at once; unique names are never reused, so those whose interval is over go.
constexpr size_t kRememberedPeers = 4096;

}  // namespace

void RefusalLog::setInterval(std::chrono::milliseconds interval) {
    std::lock_guard lock(mutex_);
    interval_ = interval;
}

std::chrono::milliseconds RefusalLog::interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

void RefusalLog::summarize(const QString& peer, const Peer& p, Clock::time_point now) const {
    if (p.heldBack == 0)
        return;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    Log("Refused %d more calls from %s in %.1f s; not logged one by one", p.heldBack,
        qPrintable(peer.left(80)), seconds);
}

bool RefusalLog::log(const QString& peer, const QString& line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    if (it != peers_.end() && now - it->second.start >= interval_) {
        summarize(peer, it->second, now);
        peers_.erase(it);
        it = peers_.end();
    }
    if (it == peers_.end()) {
        if (peers_.size() >= kRememberedPeers)
            std::erase_if(peers_, [&](const auto& entry) {
                if (now - entry.second.start < interval_)
                    return false;
                summarize(entry.first, entry.second, now);
                return true;
            });
        it = peers_.emplace(peer, Peer{now}).first;
    }
    Peer& p = it->second;
    if (p.logged < kLinesPerInterval) {
        ++p.logged;
        Log("%s", qPrintable(line));
        return false;
    }
    return ++p.heldBack == 1;
}

bool RefusalLog::flush(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    bool waiting = false;
    std::erase_if(peers_, [&](const auto& entry) {
        if (now - entry.second.start < interval_) {
            waiting = waiting || entry.second.heldBack > 0;
            return false;
        }
        summarize(entry.first, entry.second, now);
        return true;
    });
    return waiting;
}

int RefusalLog::heldBack() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& [peer, p] : peers_)
        n += p.heldBack;
    return n;
}
