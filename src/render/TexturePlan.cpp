#include "render/TexturePlan.h"

#include "render/TextureChain.h"

#include <algorithm>
#include <queue>
#include <set>

namespace {

int64_t ChainBytes(const TexturePlanItem& item) {
    return ChainBlockBytes(item.width >> item.skip, item.height >> item.skip);
}

// Another level can be left out while both sides of the first are above one texel.
bool Reducible(const TexturePlanItem& item) {
    return (item.width >> item.skip) > 1 && (item.height >> item.skip) > 1;
}

}  // namespace

int64_t PlanTextures(std::vector<TexturePlanItem>& items, int64_t fixedBytes, int64_t keptBytes,
                     int64_t room) {
    const auto Bytes = [keptBytes](const TexturePlanItem& item) { return ChainBytes(item) + keptBytes; };
    int64_t total = fixedBytes;
    std::multiset<int64_t> peaks;
    std::vector<int64_t> itemPeak(items.size(), 0);
    const auto need = [&] { return total + (peaks.empty() ? 0 : *peaks.rbegin()); };
    const auto take = [&](size_t i) {
        total -= Bytes(items[i]);
        peaks.erase(peaks.find(itemPeak[i]));
    };
    const auto put = [&](size_t i) {
        total += Bytes(items[i]);
        itemPeak[i] = items[i].peak ? items[i].peak(items[i].skip) : 0;
        peaks.insert(itemPeak[i]);
    };
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].leftOff)
            put(i);

    // The largest chain on top; of equal ones the first path.
    const auto smaller = [&](size_t a, size_t b) {
        const int64_t x = Bytes(items[a]), y = Bytes(items[b]);
        return x != y ? x < y : items[a].key > items[b].key;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(smaller)> largest(smaller);
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].leftOff && Reducible(items[i]))
            largest.push(i);
    while (need() > room && !largest.empty()) {
        const size_t i = largest.top();
        largest.pop();
        take(i);
        ++items[i].skip;
        put(i);
        if (Reducible(items[i]))
            largest.push(i);
    }
    if (need() <= room)
        return need();

    // Even at a texel a side they do not fit (the bookkeeping of very many small files): the
    // costliest go, the same ones whatever the order.
    std::vector<size_t> order;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].leftOff)
            order.push_back(i);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int64_t x = Bytes(items[a]) + itemPeak[a], y = Bytes(items[b]) + itemPeak[b];
        return x != y ? x > y : items[a].key < items[b].key;
    });
    for (size_t i : order) {
        if (need() <= room)
            break;
        take(i);
        items[i].leftOff = true;
    }
    return need();
}
