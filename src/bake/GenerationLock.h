#pragma once

// One light-map bake at a time in the whole process: the lighting takes every core and most of
// the memory, so a second window that asks is told so instead of waiting. A holder takes the
// lock without ever waiting and gives it back once; destroying a holder gives back what it holds.

namespace bake {

class GenerationLock {
public:
    GenerationLock() = default;
    ~GenerationLock() { Release(); }
    GenerationLock(const GenerationLock&) = delete;
    GenerationLock& operator=(const GenerationLock&) = delete;

    // False, at once, while another holder has it; true when this holder has it now (or had it).
    bool TryAcquire();
    // Gives the lock back when this holder has it; nothing otherwise.
    void Release();
    bool IsHeld() const { return held_; }

private:
    bool held_ = false;
};

}  // namespace bake
