/*
 * Bounds the scene input that one connection holds across its models, in bytes and in descriptors
 * held by unfinished meshes. The descriptor cap is a share of the process's open-file limit, and
 * ModelBudget charges each model's input to its connection's usage after its own caps.
 */
#include "service/PeerBudget.h"

#include <sys/resource.h>

#include <algorithm>

PeerLimits PeerLimits::ForOpenFileLimit(uint64_t openFiles) {
    PeerLimits limits;
    // Two at least: one sealed call carries two.
    limits.descriptors =
        int(std::clamp<uint64_t>(openFiles / kDescriptorShare, 2, uint64_t(kMaxDescriptors)));
    return limits;
}

PeerLimits PeerLimits::ForThisProcess() {
    rlimit limit{};
    // No limit (RLIM_INFINITY) gives the largest share.
    return ForOpenFileLimit(getrlimit(RLIMIT_NOFILE, &limit) == 0 ? uint64_t(limit.rlim_cur) : 1024);
}

QString PeerUsage::checkBytes(int64_t bytes) const {
    // The subtraction keeps the sum from overflowing.
    if (bytes > limits_.bytes - bytes_)
        return QStringLiteral("the connection holds more than %1 bytes of scene input across its models")
            .arg(limits_.bytes);
    return {};
}

QString PeerUsage::checkDescriptors(int descriptors) const {
    if (descriptors > limits_.descriptors - this->descriptors())
        return QStringLiteral("the connection holds more than %1 descriptors in unfinished meshes; end a "
                              "mesh first")
            .arg(limits_.descriptors);
    return {};
}

std::shared_ptr<const void> PeerUsage::HoldDescriptor(const std::shared_ptr<PeerUsage>& usage) {
    usage->descriptors_.fetch_add(1, std::memory_order_relaxed);
    // The token's deleter decrements, and its captured pointer keeps the usage alive.
    return std::shared_ptr<const void>(
        nullptr, [usage](const void*) { usage->descriptors_.fetch_sub(1, std::memory_order_relaxed); });
}

QString ModelBudget::check(const SceneInputCost& cost) const {
    QString reason = budget_.check(cost);
    // The connection's bytes are checked only when the model's own caps pass.
    return reason.isEmpty() ? peer_->checkBytes(cost.bytes) : reason;
}

QString ModelBudget::charge(const SceneInputCost& cost) {
    QString reason = check(cost);
    if (!reason.isEmpty())
        return reason;
    // Charged only after both checks pass, so a refusal leaves both unchanged.
    budget_.charge(cost);
    peer_->addBytes(cost.bytes);
    return {};
}
