#pragma once

// A light-map bake as a request of the model's renderer: begun, then ended or abandoned.

#include <memory>

namespace bake {
class LightMapWrapper;
}

class LightMapBake {
public:
    virtual bool hasLightMaps() const = 0;
    // Stops the renderer object, drops its light maps, holds back render requests (light-factor
    // edits) until the bake ends, so that nothing reads the scene while the bake does, and returns
    // the job that bakes into the renderer object (run it off the GUI thread; userData goes to its
    // progress and finish functions).
    virtual std::unique_ptr<bake::LightMapWrapper> beginLightMapBake(void* userData, float meshSize) = 0;
    // After a bake: light maps on, held-back settings pushed, a frame of the settings mode.
    virtual void endLightMapBake() = 0;
    // After a bake cut short by a close or a reload: held-back settings pushed, no frame.
    virtual void abandonLightMapBake() = 0;
    virtual bool isBakingLightMap() const = 0;

protected:
    ~LightMapBake() = default;
};
