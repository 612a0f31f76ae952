#pragma once

// Every limit of the model service, each with its default and why, in one place. The server object
// takes a ServiceLimits whole (LRServerObject::setLimits); the protocol's fixed sizes, which the
// plug-in shares, are the constants at the start. Words used throughout the service: a connection is
// one unique bus name; a process is the process behind a connection, as the bus's credentials name
// it, and every share below that is "a process's" counts all of its connections together.

#include <QtGlobal>

#include <chrono>
#include <cstddef>
#include <cstdint>

// ---- Fixed sizes; the first three the plug-in keeps to as well ----

// The largest call or answer that either side takes, counted as the bytes of its arguments: well
// under the bus's own 128 MiB a message and the 63 MiB that libdbus holds per connection before
// it stops reading. Bulk arrays beyond it go as sealed memfds.
inline constexpr qint64 kMaxMessageBytes = qint64(32) << 20;
// The largest named buffer (a preset) that the viewer stores or reads: its call carries the name too.
inline constexpr qint64 kMaxBufferBytes = qint64(24) << 20;
// The largest array one sealed memfd may carry: the mapping of a light's triangles lives until the
// call is served.
inline constexpr size_t kMaxSealedArrayBytes = size_t(1) << 30;
// How long a call to a plug-in may take before it counts as gone, for documents made outside the
// service (the server object's own use callTimeout).
inline constexpr int kDefaultCallTimeoutMs = 30000;
// A reload is answered once the plug-in has sent the whole model again.
inline constexpr int kReloadTimeoutMs = 10 * 60 * 1000;
// A plug-in's text shown in a window is cut to this many UTF-16 units: a label laying out millions of
// characters would hold the GUI thread for seconds.
inline constexpr qsizetype kShownStringSize = 4096;
// A plug-in's strings go into the log cut to this many characters.
inline constexpr qsizetype kLoggedStringSize = 80;
// A material's texture path is kept in a buffer of this many bytes, its end included: a longer one
// is cut there.
inline constexpr int kTexturePathSize = 1024;
// What a call waiting for the service's thread costs beyond its arguments' bytes (1.1 to 1.2 kB
// measured for a tiny call; rounded up). A cost, not a limit.
inline constexpr qint64 kWaitingCallOverheadBytes = 2048;

// What one model may hold before its scene is built.
struct SceneInputLimits {
    int64_t materials = 65536;         // a material index is kept in 16 bits further on
    int64_t meshes = 1 << 20;          // each costs the renderer a list entry and a build step
    int64_t billboards = 1 << 20;      // as meshes
    int64_t lights = 1 << 17;          // the light lists are walked for every shaded point
    int64_t bytes = int64_t(2) << 30;  // scene input as built; a model of 13 M faces fits
};

// How long a process waits for its next scan after a failed one: what the failed scan owes plus
// `first`, times `factor` for each further failure, at most `longest`; a passed scan halves the
// failures. Many processes whose scans fail leave the queue to those whose scans pass.
struct ScanFailurePenalty {
    std::chrono::milliseconds first{100};
    int factor = 4;
    std::chrono::milliseconds longest{60000};
};

// The queue that reads the sealed arrays: processes are served a piece at a time, the one that has
// had the fewest bytes read next.
struct ScanLimits {
    // A piece: short enough that a process with a small call waits for no more than a millisecond.
    size_t pieceBytes = size_t(1) << 20;
    // A process that was idle starts at most this many bytes behind the others, so that an upload's
    // calls, which come with pauses between them, are read at once while others scan all along.
    size_t idleCredit = size_t(256) << 20;
    // What a piece costs its process at least: empty calls take turns too.
    size_t leastPieceCost = size_t(64) << 10;
    ScanFailurePenalty failurePenalty;
};

// Lines of refused calls in the log, per interval; the rest is summed up in one line each.
struct RefusalLogLimits {
    int connectionLines = 32;  // one plug-in's mistakes stay readable
    int processLines = 64;     // a process with many connections gets two connections' worth
    int allLines = 128;        // many processes together cannot flood the log either
    std::chrono::milliseconds interval{10000};
};

struct ServiceLimits {
    // ---- Models ----
    // Open models (and handshakes of new ones) for every process together: each costs a window and
    // a renderer object once its plug-in calls. A process that wants a place when none is free takes
    // one from a process holding at least two more (or, holding none, from any), never a window
    // that was shown (ModelTable).
    int models = 64;
    // A model that has sent no scene input this long after its handshake may give way to another
    // process when no place is free; while places are free, nothing goes for being quiet.
    std::chrono::milliseconds uploadWait{30000};
    // Handshakes in progress at once (one a connection): each holds a delayed reply and a document.
    int handshakes = 16;
    // How long a plug-in may take to answer the handshake's questions; then its slot is free.
    std::chrono::milliseconds handshakeTimeout{2000};
    // How long any other call to a plug-in may take before the plug-in counts as gone.
    std::chrono::milliseconds callTimeout{30000};
    // How long the bus daemon may take to say who is behind a new connection (it answers at once).
    std::chrono::milliseconds identifyTimeout{5000};

    // ---- Scene input ----
    SceneInputLimits model;
    // A process's scene input across its models: two models at their own cap.
    int64_t processBytes = int64_t(4) << 30;
    // Descriptors that a process's unfinished meshes keep: an eighth of the open-file limit (128 of
    // the usual 1,024), at most 4,096, so that several busy plug-ins leave room for the others.
    int processDescriptors = 128;

    // ---- Calls waiting for the service's thread (behind their caller's check or scan) ----
    // Their bytes in all: room for one of the largest calls and a mebibyte of others per share.
    qint64 waitingBytes = 4 * (kMaxMessageBytes + kWaitingCallOverheadBytes + (qint64(1) << 20));
    // Their descriptors: a quarter of the open-file limit (256 of 1,024), at most 2,048.
    int waitingDescriptors = 256;
    // A process may hold this fraction of both: three processes at their share leave a fourth its own.
    int waitingShares = 4;

    // ---- Sealed-array scans and the log ----
    ScanLimits scans;
    RefusalLogLimits refusalLog;

    // ---- Memory of who did what; unique bus names are never reused, so the oldest can go ----
    // Connections remembered (identities, failed handshakes, departures, log and queue entries).
    int rememberedConnections = 4096;
    // Models dropped by the viewer whose later calls are still refused with the reason.
    int rememberedDrops = 4096;

    // The descriptor limits for a process that may have `openFiles` descriptors open.
    static ServiceLimits ForOpenFileLimit(uint64_t openFiles);
    // The defaults for this process's open-file limit (its soft limit) now.
    static ServiceLimits ForThisProcess();
};
