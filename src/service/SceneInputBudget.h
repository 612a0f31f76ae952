#pragma once

// What one model may hold before its scene is built. Every scene-input call is charged before it
// reaches the renderer object; a call past a cap is refused and changes nothing, so a plug-in can
// not grow the viewer without bound.

#include <QString>

#include <cstdint>

#include "service/ServiceLimits.h"

// What a face costs the viewer once the scene is built, degenerate or not: the renderer's arrays
// and the ray-tracing hierarchy make about 133 bytes at the build's peak of each 16-byte face
// sent. The budget counts this rather than the bytes sent, so that the build of a model within
// its caps stays within them too (a gibibyte of faces sent built to several).
inline constexpr int64_t kBuildBytesPerFace = 160;

struct SceneInputCost {
    int64_t materials = 0, meshes = 0, billboards = 0, lights = 0, bytes = 0;
};

class SceneInputBudget {
public:
    explicit SceneInputBudget(const SceneInputLimits& limits = {}) : limits_(limits) {}

    // Takes the cost and returns an empty string, or the reason when a cap would be passed (then
    // nothing is taken).
    QString charge(const SceneInputCost& cost);
    // The reason charge would give, without taking anything: lets a call be refused before its
    // payload is read.
    QString check(const SceneInputCost& cost) const;
    const SceneInputCost& spent() const { return spent_; }

private:
    SceneInputLimits limits_;
    SceneInputCost spent_;
};
