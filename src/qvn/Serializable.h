// Root of every class that the scene-graph persistence stores, and the class ids of the format.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace qvn {

class Serializer;

enum ClassId : int32_t {
    kClassNone = 0,  // the null reference
    kClassScene = 1,
    kClassCamera = 2,
    kClassOmniLight = 3,
    kClassSpotLight = 4,
    kClassDirectionalLight = 5,
    kClassObject = 6,
    kClassTexture = 7,
    kClassNode = 8,
    kClassDefaultMaterial = 9,
    kClassViewPreset = 10,
    kClassCameraAnimationPreset = 11,
    kClassCameraKeyAnimationPreset = 12,
    kClassTourAnimationPreset = 13,
    kClassTextOverlay = 14,
    kClassImageOverlay = 15,
    kClassLEMLight = 16,
    kClassCount = 17,
};

class Serializable {
public:
    virtual ~Serializable() = default;
    virtual int32_t GetClassId() const = 0;
    // Registers the objects this one refers to.
    virtual void PreSerialize(Serializer&) {}
    virtual void Serialize(Serializer& s) const = 0;
    virtual void Deserialize(Serializer& s) = 0;
};

using SerializablePtr = boost::shared_ptr<Serializable>;

}  // namespace qvn
