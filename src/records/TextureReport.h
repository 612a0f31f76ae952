#pragma once

// What the viewer made of a model's texture files, for the plug-in that sent them: a one-line
// summary, and one finding per file that is not shown as sent (reduced, damaged, left off) with the
// materials that name it, so that the plug-in can say it with the names it gave those materials.

#include <string>
#include <vector>

struct TextureFinding {
    std::string path;            // as the material named it
    std::vector<int> materials;  // indices of every material that names the file
    std::string text;            // what became of it ("damaged (...); shown as decoded", ...)
};

struct TextureReport {
    std::string summary;  // empty when every texture is shown as sent
    std::vector<TextureFinding> findings;
};
