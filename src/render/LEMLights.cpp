// Light-emitting-mesh lights and the direction tables of the shading.

#include <cmath>

#include "base/LEMSampling.h"
#include "render/RaytraceImpl.h"
#include "render/SamplingTables.h"

// Reseeding with a fixed seed makes the sample points the same on every preparation, whatever the
// generator drew before.
void RaytraceImpl::PrepareLEMLights() {
    sfmt_init_gen_rand(&sfmt, 1234);
    for (LEMLight& light : scene.lemLights) {
        // Nine floats make a triangle and a trailing partial one is dropped: 20 floats give 2
        // triangles, so 6 points.
        std::vector<Vec3> vertices(light.vertices.size() / 9 * 3);
        for (size_t i = 0; i < vertices.size(); ++i)
            vertices[i] = Vec3{light.vertices[3 * i], light.vertices[3 * i + 1], light.vertices[3 * i + 2]};
        const LEMSampleSet samples = SampleLEMTriangles(vertices, sfmt);
        for (int c = 0; c < 3; ++c) {
            // Power per channel is the colour times the sampled area; a NaN or infinite product
            // gives zero.
            const float p = light.colour[c] * samples.area;
            light.power[c] = std::isfinite(p) ? p : 0.0f;  // a broken colour gives a dark light
        }
        // Cleared so that preparing again replaces the samples rather than appending to them;
        // weights stay empty here.
        light.samplePoints.clear();
        light.sampleNormals.clear();
        light.weights.clear();
        for (size_t i = 0; i < samples.points.size(); ++i) {
            const Vec3& p = samples.points[i];
            const Vec3& n = samples.normals[i];
            light.samplePoints.insert(light.samplePoints.end(), {p.x, p.y, p.z});
            light.sampleNormals.insert(light.sampleNormals.end(), {n.x, n.y, n.z});
        }
    }
}

void RaytraceImpl::ComputeGaussianWeights() {
    BuildGaussianWeights(gaussianWeights);
}

void RaytraceImpl::GenerateHemisphereDirections() {
    BuildHemisphereDirections(sfmt, hemisphereDirections);
}
