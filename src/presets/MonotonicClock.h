// The time source of the animations: monotonic, so that a change of the system time does not jump
// an animation; tests drive their own.
#pragma once

namespace presets {

class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Seconds since an arbitrary origin; never goes back.
    virtual double Seconds() const = 0;
};

// The process's steady clock.
MonotonicClock& SteadyClock();

}  // namespace presets
