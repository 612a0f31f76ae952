/*
 * Maps each stored class id to a default-constructed object of that class, shared through
 * boost::make_shared and ready for its Deserialize.
 */
#include "qvn/ClassFactory.h"

#include "qvn/AnimationPreset.h"
#include "qvn/Camera.h"
#include "qvn/Light.h"
#include "qvn/Material.h"
#include "qvn/Node.h"
#include "qvn/Object.h"
#include "qvn/Overlay.h"
#include "qvn/Preset.h"
#include "qvn/Scene.h"
#include "qvn/Texture.h"

#include <boost/make_shared.hpp>

namespace qvn {

// For the animation presets, each id picks the most derived class, the one whose GetClassId
// returns that id. kClassTourAnimationPreset, for example, yields a TourAnimationPreset rather
// than its base, so an object read back keeps the type it was written with.
SerializablePtr ClassFactory::Create(int32_t classId) const {
    switch (classId) {
        case kClassScene:
            return boost::make_shared<Scene>();
        case kClassCamera:
            return boost::make_shared<Camera>();
        case kClassOmniLight:
            return boost::make_shared<OmniLight>();
        case kClassSpotLight:
            return boost::make_shared<SpotLight>();
        case kClassDirectionalLight:
            return boost::make_shared<DirectionalLight>();
        case kClassObject:
            return boost::make_shared<Object>();
        case kClassTexture:
            return boost::make_shared<Texture>();
        case kClassNode:
            return boost::make_shared<Node>();
        case kClassDefaultMaterial:
            return boost::make_shared<DefaultMaterial>();
        case kClassViewPreset:
            return boost::make_shared<ViewPreset>();
        case kClassCameraAnimationPreset:
            return boost::make_shared<CameraAnimationPreset>();
        case kClassCameraKeyAnimationPreset:
            return boost::make_shared<CameraKeyAnimationPreset>();
        case kClassTourAnimationPreset:
            return boost::make_shared<TourAnimationPreset>();
        case kClassTextOverlay:
            return boost::make_shared<TextOverlay>();
        case kClassImageOverlay:
            return boost::make_shared<ImageOverlay>();
        case kClassLEMLight:
            return boost::make_shared<LEMLight>();
        // Unknown ids give nullptr rather than throwing, which leaves the reaction to the caller.
        default:
            return nullptr;
    }
}

}  // namespace qvn
