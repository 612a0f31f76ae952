#pragma once

// Runs body(firstRow, endRow) over contiguous bands of rows on the calling thread and the workers
// of a pool (or on the calling thread alone when there is no pool or another caller holds it).
// Each row belongs to exactly one band, so a body that writes only its own rows gives the same
// result either way.

#include <algorithm>

#include "base/WorkerPool.h"

template <class Body>
void ParallelRows(int rows, WorkerPool* pool, const Body& body) {
    if (rows <= 0)
        return;
    // One band per thread; bands below 16 rows are not worth a thread.
    const int bands = pool ? std::max(1, std::min({pool->Size(), 32, (rows + 15) / 16})) : 1;
    auto bandStart = [&](int b) { return int((long long)rows * b / bands); };
    WorkerPool::ParallelFor(pool, bands, [&](int b) { body(bandStart(b), bandStart(b + 1)); });
}
