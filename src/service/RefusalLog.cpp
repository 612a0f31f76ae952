/*
 * Rate-limits refusal log lines at three levels, all guarded by one mutex: each connection, each
 * process, and the shared all_ entry. log tries the connection first, then the process, then the
 * shared entry, and the first level that is out of lines counts the refusal as held back instead
 * of logging it. Entries are keyed by name and start over once their interval has passed. The
 * summary written then spends a shared line through summarize. The caller arranges a flush when
 * log returns true, and flush summarizes and forgets the expired entries.
 */
#include "service/RefusalLog.h"

#include "base/Log.h"

// Existing entries keep their counts. A smaller remembered_ only matters the next time a new name
// is added.
void RefusalLog::setLimits(const RefusalLogLimits& limits, int remembered) {
    std::lock_guard lock(mutex_);
    limits_ = limits;
    remembered_ = size_t(remembered);
}

std::chrono::milliseconds RefusalLog::interval() const {
    std::lock_guard lock(mutex_);
    return limits_.interval;
}

// A summary spends a shared line just as a logged refusal does. Once the shared lines are used up,
// its held-back count moves into all_ and is reported in the shared summary instead.
void RefusalLog::summarize(const QString& name, const Count& c, bool process, Clock::time_point now) {
    if (c.heldBack == 0)
        return;
    Count& shared = all(now);
    if (shared.logged >= limits_.allLines) {
        shared.heldBack += c.heldBack;
        return;
    }
    ++shared.logged;
    const double seconds = std::chrono::duration<double>(now - c.start).count();
    Log("Refused %d more calls from %s%s in %.1f s; not logged one by one", c.heldBack,
        process ? "the connections of " : "", qPrintable(name.left(kLoggedStringSize)), seconds);
}

RefusalLog::Count& RefusalLog::all(Clock::time_point now) {
    // A default time point marks the first use. In both cases the previous interval's summary, if
    // it held any back, is written before the count restarts at now.
    if (all_.start == Clock::time_point{} || now - all_.start >= limits_.interval) {
        if (all_.heldBack > 0)
            Log("Refused %d more calls from all processes in %.1f s; not logged one by one", all_.heldBack,
                std::chrono::duration<double>(now - all_.start).count());
        all_ = Count{now};
    }
    return all_;
}

RefusalLog::Count& RefusalLog::entry(Counts& counts, const QString& name, bool process,
                                     Clock::time_point now) {
    auto it = counts.find(name);
    // An expired entry is summarized and replaced by a fresh one, so logged and heldBack always
    // count from the start of the current interval.
    if (it != counts.end() && now - it->second.start >= limits_.interval) {
        summarize(name, it->second, process, now);
        counts.erase(it);
        it = counts.end();
    }
    if (it == counts.end()) {
        // Unique names are never reused, so those whose interval is over can go.
        if (counts.size() >= remembered_)
            flush(counts, process, now);
        it = counts.emplace(name, Count{now}).first;
    }
    return it->second;
}

bool RefusalLog::log(const QString& connection, const QString& process, const QString& line,
                     Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Count& c = entry(connections_, connection, false, now);
    // True only when heldBack goes from 0 to 1. Say connectionLines is 3: the fourth refusal in
    // the interval returns true and the fifth returns false. The process and shared counts are not
    // touched for a refusal held back here.
    if (c.logged >= limits_.connectionLines)
        return ++c.heldBack == 1;
    Count& p = entry(processes_, process, true, now);
    if (p.logged >= limits_.processLines)
        return ++p.heldBack == 1;
    Count& shared = all(now);
    if (shared.logged >= limits_.allLines)
        return ++shared.heldBack == 1;
    // The lines of all three levels are spent only after every level had room, so a refusal held
    // back at one level never uses up another level's lines.
    ++shared.logged;
    ++p.logged;
    ++c.logged;
    Log("%s", qPrintable(line));
    return false;
}

bool RefusalLog::flush(Counts& counts, bool process, Clock::time_point now) {
    bool waiting = false;
    std::erase_if(counts, [&](const auto& entry) {
        if (now - entry.second.start < limits_.interval) {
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
    const bool connectionsWait = flush(connections_, false, now);
    const bool processesWait = flush(processes_, true, now);
    // A held-back shared count also needs a later flush, because only all() writes its summary.
    return connectionsWait || processesWait || all_.heldBack > 0;
}

int RefusalLog::heldBack() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const Counts* counts : {&connections_, &processes_})
        for (const auto& [name, c] : *counts)
            n += c.heldBack;
    return n + all_.heldBack;
}
