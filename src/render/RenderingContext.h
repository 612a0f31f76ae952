#pragma once

// The complete ray state of one 8 x 8 tile: 64 lanes (lane = row * 8 + column) in
// structure-of-arrays form. A 3-vector quantity is three planes ([0] x or R, [1] y or G, [2] z or
// B). Contexts are preallocated by the renderer and taken from the worker's own pool for every
// tile, transparency level, ambient-occlusion and glossy evaluation; nothing is allocated per tile.
//
// Lane flags: geomID >= 0 marks an active lane (the geometry hit), -1 an inactive one. The other
// int arrays hold -1 for "off" unless stated.

constexpr int kLanes = 64;

struct alignas(64) RenderingContext {
    // Accumulated result, linear RGB.
    alignas(32) float colour[3][kLanes];
    alignas(32) float dir[3][kLanes];  // ray directions
    alignas(32) float baryU[kLanes];   // barycentric coordinates of the hit
    alignas(32) float baryV[kLanes];
    alignas(32) float normal[3][kLanes];  // shading normal, facing the incoming ray after shading
    alignas(32) float texUV[2][kLanes];   // texture coordinates of the seen side
    alignas(32) float lightMapUV[2][kLanes];
    alignas(32) float hit[3][kLanes];  // hit points: also the origins of secondary rays
    alignas(32) float lightColour[3][kLanes];
    alignas(32) float lightVec[3][kLanes];
    alignas(32) float surface[3][kLanes];   // surface colour (texture or diffuse colour)
    alignas(32) float specular[3][kLanes];  // specular colour
    alignas(32) float reflectedLight[3][kLanes];
    alignas(32) float lightMapColour[3][kLanes];
    alignas(32) float t[kLanes];  // hit distance
    alignas(32) float pathLength[kLanes];
    alignas(32) float viewCos[kLanes];
    alignas(32) float lightCos[kLanes];
    alignas(32) float invDist2[kLanes];  // 1 / |v|^2 of the light vector
    alignas(32) float spotFactor[kLanes];
    alignas(32) float diffuseFactor[kLanes];
    alignas(32) float specularFactor[kLanes];
    alignas(32) float weight[kLanes];  // the lane's share of the pixel
    alignas(32) float reflection[kLanes];
    alignas(32) float coverage[kLanes];
    alignas(32) float leftIndex[kLanes];     // refractive index of the medium left behind
    alignas(32) float enteredIndex[kLanes];  // refractive index of the medium entered
    alignas(32) float origin[3][kLanes];     // per-lane origins of secondary rays
    alignas(32) float scratch[kLanes];

    alignas(32) int geomID[kLanes];  // active flag: the geometry (mesh index) hit, -1 inactive
    alignas(32) int primID[kLanes];
    alignas(32) int diffuseLanes[kLanes];        // >= 0: diffuse light on
    alignas(32) int specularLanes[kLanes];       // >= 0: specular light on
    alignas(32) int lightLanes[kLanes];          // >= 0: lit by the light being shaded
    alignas(32) int specularLightLanes[kLanes];  // >= 0: lit and specular on
    alignas(32) int reflectionLanes[kLanes];     // reflection sample count, -1 none
    alignas(32) int transparencyLanes[kLanes];   // 1 refraction, 2 straight through, -1 none
    alignas(32) int lightMapIndex[kLanes];       // index into Scene::lightMaps, -1 none
    alignas(32) int material[kLanes];            // material index of the seen side
    alignas(32) int backSide[kLanes];            // 1 when the back face is seen
};
