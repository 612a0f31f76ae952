#pragma once

// Waits of the tests: the event loop runs until a condition holds or a deadline passes.

#include <functional>
#include <memory>
#include <optional>

// A QCoreApplication for the whole test binary (none is made when one exists already).
void EnsureCoreApplication();

// Runs the event loop until done() or the timeout; true when done() became true.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000);

// The answer that start hands to its callback, waited for; nothing at the deadline. An answer
// that comes after the deadline lands in storage the callback shares, not in this frame.
template <class T, class Start>
std::optional<T> Await(Start start, int timeoutMs = 20000) {
    auto answer = std::make_shared<std::optional<T>>();
    start([answer](T value) { *answer = std::move(value); });
    WaitUntil([&] { return answer->has_value(); }, timeoutMs);
    return *answer;
}
