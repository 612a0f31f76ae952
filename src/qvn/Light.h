// The lights of a scene. The light-map generator picks the kind of light by `type`, so a stored
// light whose type does not match its class is refused on reading.
#pragma once

#include "qvn/Serializable.h"
#include "qvn/Types.h"

#include <vector>

namespace qvn {

class Light : public Serializable {
public:
    enum Type : int32_t {
        kOmni = 0,
        kSpot = 1,
        kDirectional = 2,
        kLEM = 3
    };
    int32_t type = kOmni;

protected:
    explicit Light(int32_t t) : type(t) {}
    // Reads the stored type and fails the read when it is not this class's.
    void DeserializeType(Serializer& s);
};

class OmniLight : public Light {
public:
    OmniLight() : Light(kOmni) {}
    Vector3 color = Vector3::Zero();
    Vector3 position = Vector3::Zero();

    int32_t GetClassId() const override { return kClassOmniLight; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

class SpotLight : public Light {
public:
    SpotLight() : Light(kSpot) {}
    Vector3 color = Vector3::Zero();
    Vector3 position = Vector3::Zero();
    Vector3 direction = Vector3::Zero();
    float innerConeAngle = 0;
    float outerConeAngle = 0;

    int32_t GetClassId() const override { return kClassSpotLight; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

class DirectionalLight : public Light {
public:
    DirectionalLight() : Light(kDirectional) {}
    Vector3 color = Vector3::Zero();
    Vector3 direction = Vector3::Zero();

    int32_t GetClassId() const override { return kClassDirectionalLight; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

// A light-emitting mesh: three vertices per triangle, one unit normal per triangle.
class LEMLight : public Light {
public:
    LEMLight() : Light(kLEM) {}
    LEMLight(const Vector3& color, const std::vector<Vector3>& vertices, const std::vector<Vector3>& normals);
    Vector3 color = Vector3::Zero();
    std::vector<Vector3> vertices;
    std::vector<Vector3> normals;

    int32_t GetClassId() const override { return kClassLEMLight; }
    void Serialize(Serializer& s) const override;
    void Deserialize(Serializer& s) override;
};

using LightPtr = boost::shared_ptr<Light>;

}  // namespace qvn
