#pragma once

// A tour through the reference plug-in's sample house (lengths in inches, z up): from the front
// garden round the south-east corner to the garden door, through it into the hall and through the
// inner door to the dining table. For the demo's movie and the movie benchmark.

#include <memory>

namespace presets {
class TourAnimationPreset;
}

// Holds one second on the first and last views and half a second on the others, two seconds of
// travel between views: 11.5 seconds in all.
std::shared_ptr<presets::TourAnimationPreset> SampleHouseTour();
