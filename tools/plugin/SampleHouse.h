#pragma once

#include <QString>

#include "PluginModel.h"

// The built-in sample: a small furnished two-storey house on a ground plane, with window
// openings, a stair, a glass pane, generated floor, wall and tree textures (written as PNG files
// into textureFolder), tree billboards, omni and spot lights, a light-emitting ceiling panel and
// a summer afternoon in Munich. Lengths in inches, z up.
PluginModel BuildSampleHouse(const QString& textureFolder);
