#include "qvn/ClassFactory.h"

#include "qvn/AnimationPreset.h"
#include "qvn/GraphCamera.h"
#include "qvn/GraphLight.h"
#include "qvn/GraphMaterial.h"
#include "qvn/Node.h"
#include "qvn/Object.h"
#include "qvn/Overlay.h"
#include "qvn/GraphPreset.h"
#include "qvn/SceneGraph.h"
#include "qvn/GraphTexture.h"

#include <boost/make_shared.hpp>

namespace qvn {

SerializablePtr ClassFactory::Create(int32_t classId) const {
    switch (classId) {
        case kClassScene:
            return boost::make_shared<SceneGraph>();
        case kClassCamera:
            return boost::make_shared<GraphCamera>();
        case kClassOmniLight:
            return boost::make_shared<OmniLight>();
        case kClassSpotLight:
            return boost::make_shared<SpotLight>();
        case kClassDirectionalLight:
            return boost::make_shared<DirectionalLight>();
        case kClassObject:
            return boost::make_shared<Object>();
        case kClassTexture:
            return boost::make_shared<GraphTexture>();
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
        default:
            return nullptr;
    }
}

}  // namespace qvn
