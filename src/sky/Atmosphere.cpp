#include "sky/Atmosphere.h"

namespace sky {

void CloudLayer::GenerateClouds(const Atmosphere&) {
    // Fixed seeds: a layer's pattern depends on its type only, so faces rebuilt for a new time of
    // day keep their clouds.
    seed_ = 1234u + 7919u * static_cast<unsigned>(type_);
    generated_ = true;
}

void AtmosphericConditions::SetPrecipitation(int type, double, double, double, double) {
    precipitationType_ = type;
}

int AtmosphericConditions::AddCloudLayer(std::unique_ptr<CloudLayer> layer) {
    cloudLayers_.push_back(std::move(layer));
    return static_cast<int>(cloudLayers_.size()) - 1;
}

}  // namespace sky
