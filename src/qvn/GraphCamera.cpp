/*
 * Stores and restores a GraphCamera in the same field order as Camera, with Deserialize mirroring
 * Serialize.
 */
#include "qvn/GraphCamera.h"

#include "qvn/Serializer.h"

namespace qvn {

void GraphCamera::Serialize(Serializer& s) const {
    s << name << position << orientation << fieldOfView << nearPlane << farPlane;
}

void GraphCamera::Deserialize(Serializer& s) {
    s >> name >> position >> orientation >> fieldOfView >> nearPlane >> farPlane;
}

}  // namespace qvn
