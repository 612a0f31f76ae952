// The renderer's side of a light-map bake: the scene described for the bake, the sky colours it
// reads and the maps it hands back. The renderer is the only owner of its light maps: it drops
// them when a bake begins, takes a finished bake's in place of whatever it holds, and frees them
// with the scene.

#include <algorithm>

#include "base/Check.h"
#include "base/Geometry.h"
#include "render/EmbreeDevice.h"
#include "render/ImageLoader.h"
#include "render/RaytraceImpl.h"

namespace {

BakeMaterial DescribeMaterial(const Material& m) {
    BakeMaterial out;
    for (int k = 0; k < 3; ++k) {
        out.ambient[k] = m.ambient[k];
        out.diffuse[k] = m.diffuse[k];
        out.specular[k] = m.specular[k];
    }
    out.diffuseFactor = m.diffuseFactor;
    out.specularFactor = m.specularFactor;
    out.opacity = m.opacity;
    out.hasTexture = m.hasTexture && !m.texture.levels.empty();
    if (out.hasTexture) {
        const TextureLevel& level = m.texture.levels[0];
        out.texture = {level.width, level.height, level.rowBytes, level.pixels, m.texture.transparent};
    }
    return out;
}

BakeAttribute DescribeAttribute(const VertexAttribute& a) {
    return {a.base, a.stride, a.count};
}

}  // namespace

void RaytraceImpl::BeginLightMapBake() {
    bakeInputAbandoned_ = false;
    Stop();
    scene.ReleaseLightMaps();
    scene.lightMapsIncludeLEM = false;
    lightMapBusy = true;
}

void RaytraceImpl::EndLightMapBake(bool useMaps) {
    lightMapBusy = false;
    if (useMaps)
        useLightMap = true;
    // Textures reduced while the bake read the scene.
    if (texturesReduced_ && renderQueue)
        renderQueue->async([this] { TakeReducedTextures(); });
}

bool RaytraceImpl::HasLightMaps() const {
    return !scene.lightMaps.empty();
}

void RaytraceImpl::AbandonBakeInput() {
    bakeInputAbandoned_ = true;
    imageLoader_->Wake();
}

LightMapBakeInput RaytraceImpl::ReadBakeInput() {
    // The scene is built on the render queue: it is read once it stands.
    FinishLoading();
    LightMapBakeInput input;
    input.device = EmbreeDevice();
    // A cancelled bake that gave up waiting reads nothing of a scene that does not stand.
    if (bakeInputAbandoned_ && (prepared_ ? !sceneBuilt_ : !pendingTextures_.empty()))
        return input;
    input.meshes.reserve(scene.meshes.size());
    for (const std::shared_ptr<Mesh>& mesh : scene.meshes) {
        BakeMesh m;
        m.isStatic = mesh->IsStatic();
        m.vertexCount = mesh->vertexCount;
        m.triangleCount = mesh->triangleCount;
        m.positions = DescribeAttribute(mesh->Positions());
        m.normals = DescribeAttribute(mesh->Normals());
        m.texcoords = DescribeAttribute(mesh->Texcoords(0));
        m.indices = mesh->indices;
        m.triangleMaterials = {mesh->triangleMaterials.data(), mesh->triangleMaterials.size()};
        input.meshes.push_back(m);
    }
    input.materials.reserve(scene.materials.size());
    for (const Material& material : scene.materials)
        input.materials.push_back(DescribeMaterial(material));
    input.defaultMaterial = DescribeMaterial(Material::Default());
    for (const LEMLight& light : scene.lemLights) {
        BakeLEMLight l;
        for (int k = 0; k < 3; ++k)
            l.colour[k] = light.colour[k];
        l.vertices = light.vertices;
        l.normals = light.normals;
        input.lemLights.push_back(l);
    }
    input.boundsMin = scene.boundsMin;
    input.boundsMax = scene.boundsMax;
    {
        std::lock_guard<std::mutex> lock(mutex);
        input.camera = requestedCamera;
        input.lightFactors = lightFactors;
    }
    input.orientation = DirectionToQuaternion(input.camera.direction);
    input.useLEM = useLEM.load();
    return input;
}

void RaytraceImpl::ReadBakeSkyColors(std::vector<Vec3>& colours) {
    SampleSkyColors(colours, true);
}

void RaytraceImpl::AdoptLightMaps(BakedLightMaps maps) {
    scene.ReleaseLightMaps();
    scene.lightMaps.reserve(maps.maps.size());
    for (BakedMap& map : maps.maps) {
        Texture texture;
        texture.transparent = true;
        TextureLevel level;
        level.width = map.width;
        level.height = map.height;
        level.rowBytes = map.rowBytes;
        level.storage = std::move(map.pixels);
        level.pixels = level.storage.get();
        texture.levels.push_back(std::move(level));
        scene.lightMaps.push_back(std::move(texture));
    }
    const size_t meshCount = std::min(maps.meshes.size(), scene.meshes.size());
    for (size_t mi = 0; mi < meshCount; ++mi) {
        BakedMesh& baked = maps.meshes[mi];
        Mesh& mesh = *scene.meshes[mi];
        const size_t triangles = size_t(std::max(mesh.triangleCount, 0));
        if (baked.lightMap.empty())
            continue;
        LR_CHECK(baked.lightMap.size() == triangles && baked.uv.size() == 3 * triangles &&
                     baked.colours.size() == 3 * triangles,
                 "baked light-map data of a mesh out of step with its triangles");
        for (int index : baked.lightMap)
            LR_CHECK(index >= 0 && size_t(index) < scene.lightMaps.size(),
                     "baked triangle names no light map");
        // Taken over as they are: the corners of a large model are tens of megabytes.
        mesh.GetLightMapTexcoords() = std::move(baked.uv);
        mesh.GetLightMapColors() = std::move(baked.colours);
        mesh.lightMapIndex = std::move(baked.lightMap);
    }
    scene.lightMapsIncludeLEM = maps.includeLEM;
}
