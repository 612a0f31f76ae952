#pragma once

// A long step's progress on the plug-in's output, in the form of the viewer's light-map bake lines:
// nothing for a step done within the quiet time; after it, each stage as it starts (of stages that
// follow each other within a moment, the last), the stage's percentage every few seconds while it
// has one ("lumaroam-plugin: reading big.obj: 5.0 s: 42%"), its name again where it has none, and
// at the end "...: done after 11.3 s". The lines come from a thread of its own, since a stage may
// run for a long time without a word from the code doing it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// How long a step runs before its first line, and the time between its lines.
struct ProgressTiming {
    std::chrono::steady_clock::duration quiet = std::chrono::seconds(2);
    std::chrono::steady_clock::duration interval = std::chrono::seconds(3);
};

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    // One line, without its newline.
    using Sink = std::function<void(const std::string&)>;

    // subject: what the step does ("reading big.obj"); stage: its first stage. Without a sink, the
    // lines go to stderr with the plug-in's prefix.
    ProgressLine(std::string subject, std::string stage, Sink sink = {}, ProgressTiming timing = {});
    // Ends the step without the done line: a step that failed is told by its own line.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // A new stage, its percentage unknown until fraction() gives one.
    void stage(std::string name);
    // How far the current stage is, from 0 to 1.
    void fraction(double value);
    // The done line, when anything was said; nothing more after it.
    void done();

private:
    void run();
    void stop(bool sayDone);
    std::string elapsed() const;

    const std::string subject_;
    const Sink sink_;
    const ProgressTiming timing_;
    const Clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string stage_;
    bool stageSaid_ = false;
    double fraction_ = -1;  // below 0: not known
    bool said_ = false;
    bool ending_ = false;
    std::thread thread_;
};
