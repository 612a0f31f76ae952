#pragma once

// Runs body(firstRow, endRow) over contiguous bands of rows on up to `threads` threads (the calling
// thread takes the first band). Each row belongs to exactly one band, so a body that writes only
// its own rows gives the same result for every thread count.

#include <algorithm>
#include <thread>
#include <vector>

template <class Body>
void ParallelRows(int rows, int threads, const Body& body) {
    if (rows <= 0)
        return;
    // Bands below 16 rows are not worth a thread.
    const int bands = std::max(1, std::min({threads, 32, (rows + 15) / 16}));
    if (bands == 1) {
        body(0, rows);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(bands - 1);
    auto bandStart = [&](int b) { return int((long long)rows * b / bands); };
    for (int b = 1; b < bands; ++b)
        helpers.emplace_back([&, b] { body(bandStart(b), bandStart(b + 1)); });
    body(0, bandStart(1));
    for (std::thread& t : helpers)
        t.join();
}
