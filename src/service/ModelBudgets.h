#pragma once

// What the scene input of the open models costs, per model and per process. A model's input is
// charged to its own budget (SceneInputLimits) and to the process behind the connection that sends
// it: bytes across all of the process's models, and the descriptors that its unfinished meshes
// keep. A plug-in that opens model after model, over one connection or many, cannot take the
// viewer's memory or the descriptors that every other plug-in's sealed arrays need.

#include <QString>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "service/SceneInputBudget.h"
#include "service/ServiceLimits.h"

class SceneInput;

// One process's holdings. Bytes are charged and given back on the service's thread; descriptors are
// counted by tokens that the renderer may drop on any thread.
class ProcessUsage {
public:
    ProcessUsage(int64_t bytes, int descriptors) : bytesLimit_(bytes), descriptorLimit_(descriptors) {}

    int64_t bytes() const { return bytes_; }
    int descriptors() const { return descriptors_.load(std::memory_order_relaxed); }

    // The reason why `bytes` more, or `descriptors` more held, would pass the process's cap; empty
    // when they fit.
    QString checkBytes(int64_t bytes) const;
    QString checkDescriptors(int descriptors) const;
    void addBytes(int64_t delta) { bytes_ += delta; }

    // Counts one descriptor as held while the token lives; the token keeps the usage alive.
    static std::shared_ptr<const void> HoldDescriptor(const std::shared_ptr<ProcessUsage>& usage);

private:
    const int64_t bytesLimit_;
    const int descriptorLimit_;
    int64_t bytes_ = 0;
    std::atomic<int> descriptors_{0};
};

// A model's scene-input budget, charged to its process as well. What the model spent goes back to
// the process when the budget goes: the model is closed, reloaded or taken over.
class ModelBudget {
public:
    ModelBudget(const SceneInputLimits& limits, std::shared_ptr<ProcessUsage> process)
        : budget_(limits), process_(std::move(process)) {}
    ~ModelBudget() { process_->addBytes(-budget_.spent().bytes); }
    ModelBudget(const ModelBudget&) = delete;
    ModelBudget& operator=(const ModelBudget&) = delete;

    // As SceneInputBudget's: the model's caps first, then the process's bytes.
    QString check(const SceneInputCost& cost) const;
    QString charge(const SceneInputCost& cost);
    const std::shared_ptr<ProcessUsage>& process() const { return process_; }

private:
    SceneInputBudget budget_;
    std::shared_ptr<ProcessUsage> process_;
};

// The budgets of the open models, and the usage of each process that holds one.
class ModelBudgets {
public:
    explicit ModelBudgets(const ServiceLimits& limits) { setLimits(limits); }
    // Caps of the budgets made from now on (a model's next handshake or reload, a process that
    // holds nothing yet).
    void setLimits(const ServiceLimits& limits);

    // The budget of the model's scene input `input`, charged to `process`. A reload brings a fresh
    // renderer object, and the model comes again from nothing: a new input gets a new budget, and
    // what the old one spent goes back first.
    const std::shared_ptr<ModelBudget>& of(const QString& model, const SceneInput* input,
                                           const QString& process);
    // The model is closed or taken over: what it spent goes back.
    void forget(const QString& model);

private:
    struct Entry {
        const SceneInput* input = nullptr;
        // Shared with the sealed calls charged to it, which look whether it is still the model's.
        std::shared_ptr<ModelBudget> budget;
    };
    std::shared_ptr<ProcessUsage> usageOf(const QString& process);

    SceneInputLimits modelLimits_;
    int64_t processBytes_ = 0;
    int processDescriptors_ = 0;
    size_t remembered_ = 0;
    std::map<QString, Entry> models_;
    // Kept while one of the process's models or descriptors needs it.
    std::map<QString, std::weak_ptr<ProcessUsage>> processes_;
};
