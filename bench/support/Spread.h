#pragma once

// The spread of a bench's repeated measurements.

#include <algorithm>
#include <vector>

struct Spread {
    double min, median, max;
};

// Of at least one value.
inline Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}
