#pragma once

#include <string>

// The folder that holds the program's resources (CubeMaps/, sky/, shaders/, ...):
// $LUMAROAM_RESOURCES if set and not empty, else <folder of the executable>/../share/lumaroam if
// it exists, else the source tree's resources/ if it exists, else the empty string.
std::string ResourceFolder();

// The lookup itself, with its inputs given: environmentValue may be null; executablePath is the
// full path of the running program (may be empty); sourceResources is the source tree's folder.
std::string FindResourceFolder(const char* environmentValue, const std::string& executablePath,
                               const std::string& sourceResources);
