#pragma once

// What the calls waiting for the service's thread hold, in all and per peer. A peer is the process
// behind a connection (all of its connections together) or, for a connection of another user, that
// user; the connections not identified yet count as one peer of their own. Each peer may hold a
// quarter of the whole at most, so that up to three peers at their share still leave a fourth its
// own: one busy or hostile peer cannot get another's calls refused as busy.
//
// A waiting call costs its arguments plus what any call costs the receiver on top of them (the
// message, its header, its copies and queue entries): a caller held back with thousands of tiny
// calls pays for each of them. Its descriptors count too.
//
// Thread-safe: the bus thread charges, the object's thread gives back.

#include <QHash>
#include <QString>

#include <mutex>

struct WaitingCost {
    qint64 bytes = 0;
    int descriptors = 0;
};

class WaitingBudget {
public:
    // What a call waiting for the object's thread costs beyond its arguments' bytes (1.1 to 1.2 kB
    // measured for a tiny call; rounded up).
    static constexpr qint64 kCallOverheadBytes = 2048;
    // Each peer's share is this fraction of the whole.
    static constexpr int kPeerShares = 4;

    // The whole: `bytes` and `descriptors` held by all waiting calls together.
    WaitingBudget(qint64 bytes, int descriptors);

    // The cost of a waiting call with `argumentBytes` and `descriptors`.
    static WaitingCost CallCost(qint64 argumentBytes, int descriptors) {
        return {argumentBytes + kCallOverheadBytes, descriptors};
    }

    // Charges the cost to the connection's peer and returns that peer's key (for release), or
    // nothing charged and false when the peer's share or the whole would be passed.
    bool charge(const QString& connection, const WaitingCost& cost, QString* peer);
    void release(const QString& peer, const WaitingCost& cost);

    // The connection belongs to `peer` (see PeerOf) from its next call on.
    void identify(const QString& connection, const QString& peer);
    // Forgets the connection (it is identified again if it calls again).
    void forget(const QString& connection);
    // The peer key of a process or of another user's connections.
    static QString PeerOf(uint uid, uint pid, uint ownUid);
    // The connection's peer; empty while it is not identified.
    QString peerOf(const QString& connection) const;

    WaitingCost whole() const { return whole_; }
    WaitingCost share() const { return share_; }
    WaitingCost used() const;
    WaitingCost usedBy(const QString& peer) const;

private:
    const WaitingCost whole_, share_;
    mutable std::mutex mutex_;
    WaitingCost used_;
    QHash<QString, WaitingCost> peers_;  // peers holding something
    QHash<QString, QString> names_;      // connection -> peer
};
