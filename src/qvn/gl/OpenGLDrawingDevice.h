// The drawing library's GL operations for the model. Installed by qvn::Scene::PrepareGL and
// qvn::DefaultMaterial::InitShaders; a caller that uploads textures on its own installs it first.
#pragma once

namespace qvn {

void InstallOpenGLDevice();

}  // namespace qvn
