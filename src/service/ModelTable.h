#pragma once

// The places of the models open at once, which process holds each, and who gives way when a place
// is wanted and none is free. Plain data, no bus and no Qt: the server object tells it what its
// handshakes and calls do, with the time, and acts on its answers.
//
// A place is taken by a handshake for a new model and held until the model closes. While places
// are free, every process may take one, and nothing goes for being quiet. When none is free, a
// process takes one from the process holding the most, if that one holds at least two more (a
// process holding none, from any that holds one): its least recently used model whose window was
// never shown gives way. So no process keeps more than an even share while others want places, and
// a process that holds none always gets one, unless every other model's window has been shown: a
// window the user has seen never goes. Failing that, a model that has sent no scene input within
// the upload wait of its handshake gives way to a process that holds no more than its own does. A model that gave way is remembered with the
// reason, so that every later call of its connection for it is refused with that reason.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

class ModelTable {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        int places = 64;
        Clock::duration uploadWait = std::chrono::seconds(30);
        size_t rememberedDrops = 4096;
    };
    // A model that gave way for another, and why.
    struct Dropped {
        std::string model, connection, process, reason;
    };
    struct Admission {
        bool granted = false;
        std::optional<Dropped> gaveWay;  // removed from the table already
        std::string refusal;             // why not, when not granted
    };

    ModelTable() = default;
    explicit ModelTable(const Limits& limits) : limits_(limits) {}
    void setLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // A handshake of `connection` in `process` for a model that is not in the table asks for a place.
    Admission admit(const std::string& model, const std::string& connection, const std::string& process,
                    Clock::time_point now);
    // A handshake for the model completed, a new model's or a restarted plug-in's: the model is the
    // connection's now, it may give way from now on, and its upload wait runs.
    void takeOver(const std::string& model, const std::string& connection, const std::string& process,
                  Clock::time_point now);
    // A call of the model's plug-in reached it now; `sceneInput`: the call brought scene input.
    void used(const std::string& model, Clock::time_point now, bool sceneInput);
    // The model's window was shown: it never gives way.
    void shown(const std::string& model);
    // The model closed (its window, its plug-in or its handshake went): its place is free, and
    // nothing is remembered of it.
    void remove(const std::string& model);

    // Why the model gave way, for a call of the connection that held it; nothing otherwise.
    std::optional<std::string> dropReason(const std::string& model, const std::string& connection) const;

    bool contains(const std::string& model) const { return models_.count(model) > 0; }
    int size() const { return int(models_.size()); }
    int heldBy(const std::string& process) const;

private:
    struct Entry {
        std::string connection, process;
        bool open = false;   // its handshake completed
        bool shown = false;  // its window was shown
        bool sceneInput = false;
        Clock::time_point openedAt, lastUse;
    };
    // The model that gives way for a process holding `holds`, if any.
    std::map<std::string, Entry>::const_iterator chooseToGiveWay(const std::string& process, int holds,
                                                                 Clock::time_point now) const;
    void remember(const Dropped& dropped);
    void forgetDrop(const std::string& model);

    Limits limits_;
    std::map<std::string, Entry> models_;
    std::map<std::string, Dropped> drops_;
    std::deque<std::string> dropOrder_;  // oldest first
};
