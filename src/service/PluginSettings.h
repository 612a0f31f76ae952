#pragma once

// The plug-in's settings that a model window starts from, read in one round of calls during the
// handshake. A setting that the plug-in does not answer keeps the value it had before the round.

#include "service/WireRecords.h"

struct PluginSettings {
    float brightness = 0.0f;
    float contrast = 0.0f;
    float gamma = 1.0f;
    float eyeHeight = 70.0f;
    wire::LightFactors lightFactors;
    int backgroundType = 2;
    int backgroundTexture = 0;
    float meshSize = 2.0f;
};
