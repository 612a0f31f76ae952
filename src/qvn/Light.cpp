/*
 * Reads and writes each kind of light as its type tag followed by its own fields, in the same
 * order both ways. Each Deserialize first calls DeserializeType, which rejects a record whose tag
 * differs from the tag the constructor set. The caller must therefore construct the matching class
 * before reading.
 */
#include "qvn/Light.h"

#include "qvn/Serializer.h"

namespace qvn {

void Light::DeserializeType(Serializer& s) {
    // The tag the constructor set. For example, an OmniLight holds 0, so a stored 1 fails the
    // read. Either way, type keeps the stored value.
    const int32_t expected = type;
    s >> type;
    if (type != expected)
        s.Fail();
}

void OmniLight::Serialize(Serializer& s) const {
    s << type << color << position;
}
void OmniLight::Deserialize(Serializer& s) {
    DeserializeType(s);
    s >> color >> position;
}

void SpotLight::Serialize(Serializer& s) const {
    s << type << color << position << direction << innerConeAngle << outerConeAngle;
}
void SpotLight::Deserialize(Serializer& s) {
    DeserializeType(s);
    s >> color >> position >> direction >> innerConeAngle >> outerConeAngle;
}

void DirectionalLight::Serialize(Serializer& s) const {
    s << type << color << direction;
}
void DirectionalLight::Deserialize(Serializer& s) {
    DeserializeType(s);
    s >> color >> direction;
}

LEMLight::LEMLight(const Vector3& c, const std::vector<Vector3>& v, const std::vector<Vector3>& n)
    : Light(kLEM), color(c), vertices(v), normals(n) {}

namespace {
void WritePoints(Serializer& s, const std::vector<Vector3>& points) {
    // The count goes first so that ReadPoints knows how many points to size the vector to before
    // reading them in place.
    s.WriteCount(points.size());
    for (const Vector3& p : points)
        s << p;
}
void ReadPoints(Serializer& s, std::vector<Vector3>& points) {
    const int32_t n = s.ReadCount(12);
    points.resize(n);
    for (Vector3& p : points)
        s >> p;
}
}  // namespace

void LEMLight::Serialize(Serializer& s) const {
    s << type << color;
    WritePoints(s, vertices);
    WritePoints(s, normals);
}
// Both lists are read before the check. Two triangles need six vertices and two normals, and any
// other ratio fails the read.
void LEMLight::Deserialize(Serializer& s) {
    DeserializeType(s);
    s >> color;
    ReadPoints(s, vertices);
    ReadPoints(s, normals);
    // The generator walks triangles and their normals together.
    if (vertices.size() != 3 * normals.size())
        s.Fail();
}

}  // namespace qvn
