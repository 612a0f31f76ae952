// A stored camera of the scene graph.
#pragma once

#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <string>

namespace qvn {

// Name, pose, field of view and near and far planes, all serialized in this order. ClassFactory
// creates an empty one for kClassCamera.
class Camera : public Serializable {
public:
    std::wstring name;
    Vector3 position = Vector3::Zero();
    Quaternion orientation = Quaternion::Identity();
    float fieldOfView = 0;
    float nearPlane = 0;
    float farPlane = 0;

    int32_t GetClassId() const override { return kClassCamera; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

using CameraPtr = boost::shared_ptr<Camera>;

}  // namespace qvn
