/*
 * Writes and reads a camera's fields in one fixed order, which Deserialize must mirror.
 */
#include "qvn/Camera.h"

#include "qvn/Serializer.h"

namespace qvn {

void Camera::Serialize(Serializer& s) const {
    s << name << position << orientation << fieldOfView << nearPlane << farPlane;
}

void Camera::Deserialize(Serializer& s) {
    s >> name >> position >> orientation >> fieldOfView >> nearPlane >> farPlane;
}

}  // namespace qvn
