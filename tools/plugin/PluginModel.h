#pragma once

// The model as the plug-in holds it before streaming: materials, meshes and billboards, lights,
// background and the first camera, in the form the model service takes them.

#include <QString>

#include <vector>

#include "service/LRScene.h"
#include "service/WireRecords.h"

struct PluginMaterial {
    wire::MaterialInfo info;
    QString texturePath;  // empty: untextured
    QString name;         // as the model names it, for what the plug-in says of it
};

struct PluginMesh {
    bool billboard = false;
    std::vector<wire::ModelVertex> vertices;
    std::vector<wire::ModelFace> faces;  // indices into this mesh's vertices
    Vec3 origin, direction;              // billboards only
};

struct PluginSpotLight {
    Vec3 colour, position, direction;
    float inner = 0, outer = 0;
};

struct PluginLEMLight {
    Vec3 colour;
    std::vector<float> vertices;  // 9 floats a triangle
};

struct PluginModel {
    QString name;
    std::vector<PluginMaterial> materials;
    std::vector<PluginMesh> meshes;
    std::vector<std::pair<Vec3, Vec3>> omniLights;  // colour, position
    std::vector<PluginSpotLight> spotLights;
    std::vector<PluginLEMLight> lemLights;
    wire::BackgroundSettings background;
    wire::Camera camera;
    std::vector<LRScene> scenes;  // the scenes the model comes with

    size_t triangleCount() const;
    // Bounds of every mesh vertex; false when there is none.
    bool bounds(Vec3* min, Vec3* max) const;
    // A camera outside the bounds looking at their centre.
    wire::Camera overviewCamera() const;
};

// A camera at `position` looking at `target`, z up.
wire::Camera LookAt(Vec3 position, Vec3 target, float fov);
// Midsummer 2026 in Munich at the given local time, north along +y.
wire::BackgroundSettings MidsummerInMunich(int hour, int minute);

// Geometry helpers for building models in code.
class MeshBuilder {
public:
    explicit MeshBuilder(PluginMesh* mesh) : mesh_(mesh) {}
    // A quad p0 p1 p2 p3 (counter-clockwise seen from its front), texture coordinates scaled by
    // the edge lengths divided by uvScale; front and back take the same material.
    void quad(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, int material, float uvScale = 0);
    // An axis-aligned box with outward faces.
    void box(Vec3 min, Vec3 max, int material, float uvScale = 0);

private:
    PluginMesh* mesh_;
};
