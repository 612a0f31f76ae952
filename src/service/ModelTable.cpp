/*
 * Tracks which connection and process hold each model's place, picks a model to give way when the
 * table is full, and remembers dropped models with their reason. admit asks chooseToGiveWay for a
 * victim, records its drop through remember, then adds the new model as not yet open. takeOver
 * marks it open, used and shown update it, and dropReason answers later calls. Drops are kept in a
 * map plus a deque in insertion order, trimmed oldest first to rememberedDrops.
 */
#include "service/ModelTable.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Seconds(ModelTable::Clock::duration d) {
    const double s = std::chrono::duration<double>(d).count();
    char text[32];
    // `%g` prints 30 s as "30" and 1.5 s as "1.5".
    std::snprintf(text, sizeof text, "%g", s);
    return text;
}

}  // namespace

int ModelTable::heldBy(const std::string& process) const {
    // A linear count that includes models whose handshake has not completed.
    return int(std::count_if(models_.begin(), models_.end(),
                             [&](const auto& m) { return m.second.process == process; }));
}

std::map<std::string, ModelTable::Entry>::const_iterator
ModelTable::chooseToGiveWay(const std::string& process, int holds, Clock::time_point now) const {
    // Counts include not-yet-open and shown models, so a process's share is all it holds.
    std::map<std::string, int> held;
    for (const auto& [model, e] : models_)
        ++held[e.process];
    auto best = models_.end();
    // The biggest holder at least two above the asker (one above a process holding none), its least
    // recently used model.
    const int least = holds == 0 ? 1 : holds + 2;
    for (auto it = models_.begin(); it != models_.end(); ++it) {
        const Entry& e = it->second;
        if (!e.open || e.shown || e.process == process || held[e.process] < least)
            continue;
        // A bigger holder wins; on a tie, the model with the older lastUse.
        if (best == models_.end() || held[e.process] > held[best->second.process] ||
            (held[e.process] == held[best->second.process] && e.lastUse < best->second.lastUse))
            best = it;
    }
    if (best != models_.end())
        return best;
    // A model past its upload wait with nothing sent, of a process holding no fewer than the asker.
    for (auto it = models_.begin(); it != models_.end(); ++it) {
        const Entry& e = it->second;
        // Here `best` is still end. A model that ever sent scene input never gives way by this
        // rule, and the wait counts from openedAt, which takeOver resets.
        if (!e.open || e.shown || e.sceneInput || e.process == process || held[e.process] < holds ||
            now < e.openedAt + limits_.uploadWait)
            continue;
        if (best == models_.end() || e.openedAt < best->second.openedAt)
            best = it;
    }
    return best;
}

ModelTable::Admission ModelTable::admit(const std::string& model, const std::string& connection,
                                        const std::string& process, Clock::time_point now) {
    Admission admission;
    // Places are only taken from others when the table is full; otherwise the model is simply
    // added.
    if (int(models_.size()) >= limits_.places) {
        const int holds = heldBy(process);
        auto victim = chooseToGiveWay(process, holds, now);
        if (victim == models_.end()) {
            admission.refusal = "the viewer has " + std::to_string(models_.size()) +
                                " models open, the most it keeps at once, and none of them may give way to "
                                "this process, which holds " +
                                std::to_string(holds) + "; close a model's window first";
            return admission;
        }
        const Entry& e = victim->second;
        std::string reason;
        // The victim is still in the table, so this count matches the one used in the choice. It
        // passes the threshold only for a first-rule victim, because such a model would otherwise
        // have been picked by the first rule.
        if (heldBy(e.process) >= (holds == 0 ? 1 : holds + 2))
            reason = "the viewer gave its place to a model of another process: it keeps " +
                     std::to_string(limits_.places) + " models at once, and this model's process held " +
                     std::to_string(heldBy(e.process)) + " of them against the other's " +
                     std::to_string(holds);
        else
            reason = "it sent no scene input within " + Seconds(limits_.uploadWait) +
                     " s of its handshake, and the viewer gave its place to a model of another process";
        admission.gaveWay = Dropped{victim->first, e.connection, e.process, reason};
        remember(*admission.gaveWay);
        models_.erase(victim);
    }
    // A model admitted again must not keep refusing calls with its old drop reason.
    forgetDrop(model);
    // Added as not open, so it cannot give way until takeOver.
    models_[model] = Entry{connection, process, false, false, false, now, now};
    admission.granted = true;
    return admission;
}

void ModelTable::takeOver(const std::string& model, const std::string& connection, const std::string& process,
                          Clock::time_point now) {
    forgetDrop(model);
    // Creates the entry when the model is absent.
    Entry& e = models_[model];
    const bool shown = e.shown;
    // The new plug-in sends the model from nothing; a window that was shown stays so.
    e = Entry{connection, process, true, shown, false, now, now};
}

void ModelTable::used(const std::string& model, Clock::time_point now, bool sceneInput) {
    auto it = models_.find(model);
    // Calls for a model not in the table are ignored.
    if (it == models_.end())
        return;
    it->second.lastUse = now;
    // Sticky: once any call brought scene input, the upload-wait rule no longer applies.
    it->second.sceneInput = it->second.sceneInput || sceneInput;
}

void ModelTable::shown(const std::string& model) {
    if (auto it = models_.find(model); it != models_.end())
        it->second.shown = true;
}

void ModelTable::remove(const std::string& model) {
    models_.erase(model);
}

std::optional<std::string> ModelTable::dropReason(const std::string& model,
                                                  const std::string& connection) const {
    auto it = drops_.find(model);
    // Only the connection that held the model gets the reason; any other gets nothing.
    if (it == drops_.end() || it->second.connection != connection)
        return std::nullopt;
    return it->second.reason;
}

void ModelTable::remember(const Dropped& dropped) {
    forgetDrop(dropped.model);
    // Trims oldest first until there is room for one more. With rememberedDrops at 0, the loop
    // empties the store and the return below keeps nothing.
    while (!dropOrder_.empty() && dropOrder_.size() >= limits_.rememberedDrops) {
        drops_.erase(dropOrder_.front());
        dropOrder_.pop_front();
    }
    if (limits_.rememberedDrops == 0)
        return;
    drops_[dropped.model] = dropped;
    dropOrder_.push_back(dropped.model);
}

void ModelTable::forgetDrop(const std::string& model) {
    if (drops_.erase(model) > 0)
        dropOrder_.erase(std::find(dropOrder_.begin(), dropOrder_.end(), model));
}
