// Creates an empty object for each class id of the stored format.
#pragma once

#include "qvn/Serializable.h"

namespace qvn {

class ClassFactory {
public:
    virtual ~ClassFactory() = default;
    // Null for an id that names no class.
    virtual SerializablePtr Create(int32_t classId) const;
};

}  // namespace qvn
