#pragma once

// How a model's textures fit the room it is granted: whole top mip levels are left out, largest
// texture first, one level at a time, until the textures' chains, their bookkeeping and the largest
// decode's passing memory fit; what cannot fit even at a side of one texel is left off, costliest
// first. The result depends only on the files and the room: never on the order they came in (ties go
// by path), nor on what decodes meanwhile.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TexturePlanItem {
    std::string key;            // the file's path: ties go to the first in its order
    int width = 0, height = 0;  // the file's full size
    // In: the top levels already left out (a plan only ever leaves out more). Out: the plan's.
    int skip = 0;
    bool leftOff = false;  // out
    // What its decode holds on the way beside its levels, with `skip` top levels left out.
    std::function<int64_t(int skip)> peak;
};

// Plans items to room, with fixedBytes (the files' records, kept whatever the plan) counted first and
// keptBytes for each texture kept (its decoded record); returns what the plan needs at its peak:
// fixedBytes, every chain kept with its keptBytes, and the largest kept decode's passing memory.
int64_t PlanTextures(std::vector<TexturePlanItem>& items, int64_t fixedBytes, int64_t keptBytes,
                     int64_t room);
