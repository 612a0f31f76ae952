#pragma once

// What one connection (a plug-in's unique bus name) may hold across all of its models: open
// models, bytes of scene input, and descriptors kept by unfinished meshes. A model's own caps
// (SceneInputBudget) still hold; these keep a plug-in that opens model after model from taking the
// viewer's memory, or the descriptors that every other plug-in's sealed arrays need.

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "service/SceneInputBudget.h"

struct PeerLimits {
    // A connection may keep this share of the process's open-file limit in descriptors, so that
    // several busy plug-ins still leave room for the others, the bus and the viewer's own files.
    static constexpr int kDescriptorShare = 8;
    // A mesh keeps at most 32 calls of two descriptors before it is filled: 64 meshes' worth.
    static constexpr int kMaxDescriptors = 4096;

    int models = 32;
    int64_t bytes = int64_t(4) << 30;  // two models at their own cap
    int descriptors = 128;             // an eighth of the usual limit of 1,024

    // The limits in a process that may have `openFiles` descriptors open.
    static PeerLimits ForOpenFileLimit(uint64_t openFiles);
    // The limits for this process's open-file limit (its soft limit) now.
    static PeerLimits ForThisProcess();
};

// One connection's holdings. Bytes are charged and given back on the GUI thread; descriptors are
// counted by tokens that the renderer may drop on any thread.
class PeerUsage {
public:
    explicit PeerUsage(const PeerLimits& limits) : limits_(limits) {}

    const PeerLimits& limits() const { return limits_; }
    int64_t bytes() const { return bytes_; }
    int descriptors() const { return descriptors_.load(std::memory_order_relaxed); }

    // The reason why `bytes` more, or `descriptors` more held, would pass the connection's cap;
    // empty when they fit.
    QString checkBytes(int64_t bytes) const;
    QString checkDescriptors(int descriptors) const;
    void addBytes(int64_t delta) { bytes_ += delta; }

    // Counts one descriptor as held while the token lives; the token keeps the usage alive.
    static std::shared_ptr<const void> HoldDescriptor(const std::shared_ptr<PeerUsage>& usage);

private:
    PeerLimits limits_;
    int64_t bytes_ = 0;
    std::atomic<int> descriptors_{0};
};

// A model's scene-input budget, charged to its connection as well. What the model spent goes back
// to the connection when the budget goes: the model is closed, reloaded or taken over.
class ModelBudget {
public:
    ModelBudget(const SceneInputLimits& limits, std::shared_ptr<PeerUsage> peer)
        : budget_(limits), peer_(std::move(peer)) {}
    ~ModelBudget() { peer_->addBytes(-budget_.spent().bytes); }
    ModelBudget(const ModelBudget&) = delete;
    ModelBudget& operator=(const ModelBudget&) = delete;

    // As SceneInputBudget's: the model's caps first, then the connection's bytes.
    QString check(const SceneInputCost& cost) const;
    QString charge(const SceneInputCost& cost);
    const std::shared_ptr<PeerUsage>& peer() const { return peer_; }

private:
    SceneInputBudget budget_;
    std::shared_ptr<PeerUsage> peer_;
};
