// The process-wide light-map lock: one holder at a time, never a wait, given back once.

#include <gtest/gtest.h>

#include <thread>

#include "bake/GenerationLock.h"

using bake::GenerationLock;

TEST(GenerationLock, OneHolderAtATimeAndBackWithTheHolder) {
    GenerationLock first, second;
    EXPECT_TRUE(first.TryAcquire());
    EXPECT_TRUE(first.TryAcquire());  // taking it again keeps it
    EXPECT_FALSE(second.TryAcquire());
    EXPECT_FALSE(second.IsHeld());
    second.Release();  // not held: leaves the first's alone
    EXPECT_FALSE(second.TryAcquire());
    first.Release();
    first.Release();  // once only
    EXPECT_TRUE(second.TryAcquire());
    {
        GenerationLock gone;
        second.Release();
        EXPECT_TRUE(gone.TryAcquire());
    }
    EXPECT_TRUE(first.TryAcquire());  // the destroyed holder gave it back
}

TEST(GenerationLock, ReleasedOnAnotherThreadThanItWasTaken) {
    GenerationLock lock;
    std::thread([&] { EXPECT_TRUE(lock.TryAcquire()); }).join();
    GenerationLock other;
    EXPECT_FALSE(other.TryAcquire());
    lock.Release();
    EXPECT_TRUE(other.TryAcquire());
}
