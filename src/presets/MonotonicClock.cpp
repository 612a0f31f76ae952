/*
 * Puts the standard steady clock behind MonotonicClock, as seconds counted from that clock's own
 * epoch.
 */
#include "presets/MonotonicClock.h"

#include <chrono>

namespace presets {

namespace {
class Steady final : public MonotonicClock {
public:
    double Seconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};
}  // namespace

MonotonicClock& SteadyClock() {
    // One shared instance, made on first use.
    static Steady clock;
    return clock;
}

}  // namespace presets
