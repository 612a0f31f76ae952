/*
 * Charges each model's scene input both to its own SceneInputBudget and to a ProcessUsage shared
 * by every model of the same process. ModelBudgets keeps one entry per model, keyed by the
 * renderer's input pointer, and makes ProcessUsage objects on demand, remembering them only
 * weakly. Descriptors are counted by tokens whose deleter gives the count back.
 */
#include "service/ModelBudgets.h"

QString ProcessUsage::checkBytes(int64_t bytes) const {
    // Subtracting instead of adding keeps `bytes_ + bytes` from overflowing; with limit 100 and 60
    // held, 41 is refused and 40 fits.
    if (bytes > bytesLimit_ - bytes_)
        return QStringLiteral("the process holds more than %1 bytes of scene input across its models")
            .arg(bytesLimit_);
    return {};
}

QString ProcessUsage::checkDescriptors(int descriptors) const {
    if (descriptors > descriptorLimit_ - this->descriptors())
        return QStringLiteral("the process holds more than %1 descriptors in unfinished meshes; end a "
                              "mesh first")
            .arg(descriptorLimit_);
    return {};
}

std::shared_ptr<const void> ProcessUsage::HoldDescriptor(const std::shared_ptr<ProcessUsage>& usage) {
    usage->descriptors_.fetch_add(1, std::memory_order_relaxed);
    // A null pointer with a deleter: the last copy's release decrements, and the captured `usage`
    // keeps the counter alive until then.
    return std::shared_ptr<const void>(
        nullptr, [usage](const void*) { usage->descriptors_.fetch_sub(1, std::memory_order_relaxed); });
}

QString ModelBudget::check(const SceneInputCost& cost) const {
    QString reason = budget_.check(cost);
    // The process is asked only when the model's own caps pass.
    return reason.isEmpty() ? process_->checkBytes(cost.bytes) : reason;
}

QString ModelBudget::charge(const SceneInputCost& cost) {
    QString reason = check(cost);
    if (!reason.isEmpty())
        return reason;
    // Both are charged only after both checks pass, so a refusal changes neither.
    budget_.charge(cost);
    process_->addBytes(cost.bytes);
    return {};
}

void ModelBudgets::setLimits(const ServiceLimits& limits) {
    modelLimits_ = limits.model;
    processBytes_ = limits.processBytes;
    processDescriptors_ = limits.processDescriptors;
    remembered_ = size_t(limits.rememberedConnections);
}

const std::shared_ptr<ModelBudget>& ModelBudgets::of(const QString& model, const SceneInput* input,
                                                     const QString& process) {
    Entry& e = models_[model];
    // A fresh map entry has a null budget and lands here too.
    if (e.input != input || !e.budget) {
        e.budget.reset();  // what the old input spent goes back first
        e = {input, std::make_shared<ModelBudget>(modelLimits_, usageOf(process))};
    }
    return e.budget;
}

void ModelBudgets::forget(const QString& model) {
    // Erasing drops only the map's share; the budget's destructor returns its bytes once the
    // sealed calls holding it let go as well.
    models_.erase(model);
}

std::shared_ptr<ProcessUsage> ModelBudgets::usageOf(const QString& process) {
    auto it = processes_.find(process);
    if (it != processes_.end())
        if (std::shared_ptr<ProcessUsage> usage = it->second.lock())
            return usage;
    // Only expired usages are pruned, so the map can hold more than `remembered_` while all of
    // them are alive.
    if (processes_.size() >= remembered_)
        std::erase_if(processes_, [](const auto& entry) { return entry.second.expired(); });
    // An expired entry falls through to here and is replaced by a usage starting from zero.
    auto usage = std::make_shared<ProcessUsage>(processBytes_, processDescriptors_);
    processes_[process] = usage;
    return usage;
}
