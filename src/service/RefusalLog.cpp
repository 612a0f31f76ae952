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

void RefusalLog::summarize(const QString& peer, const Peer& p, bool process, Clock::time_point now) {
    if (p.heldBack == 0)
        return;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    Log("Refused %d more calls from %s%s in %.1f s; not logged one by one", p.heldBack,
        process ? "the connections of " : "", qPrintable(peer.left(80)), seconds);
}

RefusalLog::Peer& RefusalLog::entry(Peers& peers, const QString& peer, bool process, Clock::time_point now) {
    auto it = peers.find(peer);
    if (it != peers.end() && now - it->second.start >= interval_) {
        summarize(peer, it->second, process, now);
        peers.erase(it);
        it = peers.end();
    }
    if (it == peers.end()) {
        if (peers.size() >= kRememberedPeers)
            flush(peers, process, now);
        it = peers.emplace(peer, Peer{now}).first;
    }
    return it->second;
}

bool RefusalLog::log(const QString& peer, const QString& process, const QString& line,
                     Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Peer& p = entry(peers_, peer, false, now);
    if (p.logged >= kLinesPerInterval)
        return ++p.heldBack == 1;
    if (!process.isEmpty()) {
        Peer& proc = entry(processes_, process, true, now);
        if (proc.logged >= kProcessLinesPerInterval)
            return ++proc.heldBack == 1;
        ++proc.logged;
    }
    ++p.logged;
    Log("%s", qPrintable(line));
    return false;
}

bool RefusalLog::flush(Peers& peers, bool process, Clock::time_point now) {
    bool waiting = false;
    std::erase_if(peers, [&](const auto& entry) {
        if (now - entry.second.start < interval_) {
            waiting = waiting || entry.second.heldBack > 0;
            return false;
        }
        summarize(entry.first, entry.second, process, now);
        return true;
    });
    return waiting;
}

bool RefusalLog::flush(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const bool peersWait = flush(peers_, false, now);
    return flush(processes_, true, now) || peersWait;
}

int RefusalLog::heldBack() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Peers* peers : {&peers_, &processes_})
        for (const auto& [peer, p] : *peers)
            n += p.heldBack;
    return n;
}
