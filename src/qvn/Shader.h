// A drawing program of the scene graph. The seven concrete programs live in the drawing library;
// the model only hands the drawing state to the one a material chooses.
#pragma once

#include <string>

namespace qvn {

struct DrawContext;

class Shader {
public:
    virtual ~Shader() = default;
    virtual void Render(DrawContext& context) = 0;
    // Builds the program from directory + "/shaders/<name>.vert|.frag" once.
    virtual void Init(const std::wstring& directory) = 0;
    virtual void Release() = 0;
};

}  // namespace qvn
