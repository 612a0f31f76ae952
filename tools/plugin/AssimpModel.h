#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "PluginModel.h"

class OpacityCache;

// The axis that points up in a model file's coordinates.
enum class UpAxis {
    Y,
    Z
};

// Loads a model file through Assimp: meshes with their node transforms, materials with colours,
// opacity and a diffuse texture by path (embedded textures are written into textureFolder; a
// diffuse texture with a separate opacity map is folded into its alpha and kept in opacityCache, or
// without one in an opacity folder of textureFolder), emitting materials as light-emitting meshes,
// point and spot lights. The file's up axis becomes z: the one its format names (FBX says it in its
// header; Assimp turns Collada, glTF and 3DS to y up itself), else `up`. scale multiplies every
// length; 0 picks one that turns a metre-sized model into inches. A texture that is missing or
// cannot be read is left off, with one line in warnings per file; so is a fold that cannot be made
// or that would pass the plug-in's own memory bound, with one line per fold.
std::optional<PluginModel> LoadAssimpModel(const QString& path, float scale, const QString& textureFolder,
                                           QString* error, UpAxis up = UpAxis::Y,
                                           QStringList* warnings = nullptr,
                                           OpacityCache* opacityCache = nullptr);
