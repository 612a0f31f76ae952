#pragma once

// What the calls waiting for the service's thread hold, in all and per process (CallerIdentities
// names a connection's process; the connections not identified yet count as one). Each process may
// hold a fraction of the whole (a quarter by default), so that one busy or hostile process cannot
// get another's calls refused as busy.
//
// A waiting call costs its arguments plus what any call costs the receiver on top of them (the
// message, its header, its copies and queue entries): a caller held back with thousands of tiny
// calls pays for each of them. Its descriptors count too.
//
// Thread-safe: the bus thread charges, the object's thread gives back.

#include <QHash>
#include <QString>

#include "service/ServiceLimits.h"

#include <mutex>

struct WaitingCost {
    qint64 bytes = 0;
    int descriptors = 0;
};

class WaitingBudget {
public:
    // The whole, `bytes` and `descriptors` for all waiting calls together, and each process's share
    // of it, one part in `shares`.
    WaitingBudget(qint64 bytes, int descriptors, int shares);
    // New limits for the calls charged from now on.
    void setLimits(qint64 bytes, int descriptors, int shares);

    // The cost of a waiting call with `argumentBytes` and `descriptors`.
    static WaitingCost CallCost(qint64 argumentBytes, int descriptors) {
        return {argumentBytes + kWaitingCallOverheadBytes, descriptors};
    }

    // Charges the cost to the process, or nothing and false when its share or the whole would be
    // passed.
    bool charge(const QString& process, const WaitingCost& cost);
    void release(const QString& process, const WaitingCost& cost);

    WaitingCost whole() const;
    WaitingCost share() const;
    WaitingCost used() const;
    WaitingCost usedBy(const QString& process) const;

private:
    mutable std::mutex mutex_;
    WaitingCost whole_, share_;
    WaitingCost used_;
    QHash<QString, WaitingCost> processes_;  // processes holding something
};
