#pragma once

// The cube maps among the resources: "CubeMaps/<name>/" holding the faces "FR", "LF", "BK", "RT",
// "UP", "DN" with the extension "jpg" (any format that the image loader detects).

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kDefaultCubeMapName = "asphalt_morning";

// Names of the subfolders of folder, sorted by code point so that a stored index means the same
// cube map on every file system. Names that are not valid UTF-8 are skipped; a missing or
// unreadable folder gives an empty list.
std::vector<std::wstring> ListCubeMapFolders(const std::string& folder);

// The index to use after a scan: a stored index >= 0 stays; otherwise the default cube map's
// index, or 0 when it is absent.
int ChooseCubeMapIndex(const std::vector<std::wstring>& names, int storedIndex);

// The folder of cube map `name` under resourceFolder, or the empty string when the name cannot
// be turned into a path.
std::string CubeMapFolderPath(const std::string& resourceFolder, const std::wstring& name);

// Loads one face file as width x height pixels of B, G, R, A bytes, rows from the top, in a
// buffer from new[] that the caller owns. A file of another size is rescaled. Null when the file
// is missing, not a regular file, larger than the image limits or cannot be decoded.
uint8_t* LoadCubeFaceFile(const std::string& path, int width, int height);
