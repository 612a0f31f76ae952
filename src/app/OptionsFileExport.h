#pragma once

// The options file (".ecs") for embree's example renderer that the window's export action writes
// next to the exported scene: the scene file, image size, the camera converted to the example's
// y-up axes, a light and the renderer's settings, one per line.

#include <QString>

#include "records/Camera.h"

// The path with its extension replaced (or added when it has none).
QString ReplaceExtension(const QString& path, const QString& extension);

// The nine lines, each ending in a newline. sceneFileName is the scene's file name without folder;
// diagonal the length of the scene's bounding-box diagonal.
std::string OptionsFileText(const QString& sceneFileName, const Camera& camera, float diagonal);

// Writes the options file for the scene at scenePath (its extension replaced by "ecs"). False with
// *error set when the file cannot be written completely.
bool WriteOptionsFile(const QString& scenePath, const Camera& camera, float diagonal, QString* error);
