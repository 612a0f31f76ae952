#pragma once

// The sky's worker threads: one pool for the process, made on first use. Every sky drawing
// holds GlobalSkyLock, so one pool serves every window's sky, one drawing at a time.

#include <functional>

namespace sky {

// Threads of the pool: the hardware's, at least 1, at most 32, unless set before the first use.
void SetSkyWorkerCount(int count);
int SkyWorkerCount();

// body(i) for every i in [0, count), spread over the pool; returns when all have run. Not
// reentrant: a body must not call it again.
void SkyParallelFor(int count, const std::function<void(int)>& body);

}  // namespace sky
