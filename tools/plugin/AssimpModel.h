#pragma once

#include <QString>

#include <optional>

#include "PluginModel.h"

// Loads a model file through Assimp: meshes with their node transforms, materials with colours,
// opacity and a diffuse texture by path (embedded textures are written into textureFolder),
// point and spot lights. Assimp's y-up axes become z-up. scale multiplies every length; 0 picks
// one that turns a metre-sized model into inches.
std::optional<PluginModel> LoadAssimpModel(const QString& path, float scale, const QString& textureFolder,
                                           QString* error);
