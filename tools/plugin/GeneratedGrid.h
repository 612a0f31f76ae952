#pragma once

#include "PluginModel.h"

// A rolling terrain of about `triangles` triangles in one mesh (benchmarks and stress tests).
PluginModel BuildGeneratedGrid(size_t triangles);
