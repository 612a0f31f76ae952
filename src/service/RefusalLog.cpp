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
    Peer& shared = all(now);
    if (shared.logged >= kAllLinesPerInterval) {
        shared.heldBack += p.heldBack;
        return;
    }
    ++shared.logged;
    const double seconds = std::chrono::duration<double>(now - p.start).count();
    Log("Refused %d more calls from %s%s in %.1f s; not logged one by one", p.heldBack,
        process ? "the connections of " : "", qPrintable(peer.left(80)), seconds);
}

RefusalLog::Peer& RefusalLog::all(Clock::time_point now) {
    if (all_.start == Clock::time_point{} || now - all_.start >= interval_) {
        if (all_.heldBack > 0)
            Log("Refused %d more calls from all peers in %.1f s; not logged one by one", all_.heldBack,
                std::chrono::duration<double>(now - all_.start).count());
        all_ = Peer{now};
    }
    return all_;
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
    Peer* proc = nullptr;
    if (!process.isEmpty()) {
        proc = &entry(processes_, process, true, now);
        if (proc->logged >= kProcessLinesPerInterval)
            return ++proc->heldBack == 1;
    }
    Peer& shared = all(now);
    if (shared.logged >= kAllLinesPerInterval)
        return ++shared.heldBack == 1;
    ++shared.logged;
    if (proc)
        ++proc->logged;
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
    // The shared interval first: the summaries below take lines from the next one.
    all(now);
    const bool peersWait = flush(peers_, false, now);
    const bool processesWait = flush(processes_, true, now);
    return peersWait || processesWait || all_.heldBack > 0;
}

int RefusalLog::heldBack() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Peers* peers : {&peers_, &processes_})
        for (const auto& [peer, p] : *peers)
            n += p.heldBack;
    return n + all_.heldBack;
}
