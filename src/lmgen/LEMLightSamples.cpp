// Sample points of the light-emitting meshes, drawn by the renderer's own sampler so that the light
// maps and the rendered frames light with the same points.
#include "base/LEMSampling.h"
#include "lmgen/Lighting.h"

namespace lmgen {

void Lighting::PrepareLEMLights() {
    sfmt_init_gen_rand(&random_, 1234);
    std::vector<Vec3> corners;
    for (LEMLight& light : rayScene_.lemLights) {
        corners.resize(light.vertices.size() / 3 * 3);
        for (size_t i = 0; i < corners.size(); ++i)
            corners[i] = Vec3{light.vertices[i].x(), light.vertices[i].y(), light.vertices[i].z()};
        const LEMSampleSet samples = SampleLEMTriangles(corners, random_);
        light.power = light.colour * samples.area;
        light.samplePoints.clear();
        light.sampleNormals.clear();
        for (size_t i = 0; i < samples.points.size(); ++i) {
            const Vec3& p = samples.points[i];
            const Vec3& n = samples.normals[i];
            light.samplePoints.emplace_back(p.x, p.y, p.z);
            light.sampleNormals.emplace_back(n.x, n.y, n.z);
        }
    }
}

}  // namespace lmgen
