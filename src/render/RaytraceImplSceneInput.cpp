// Scene input: what the plug-in uploads before PrepareRendering builds the scene. Nothing here
// trusts its input: bad counts, indices and numbers change nothing or are replaced.

#include "render/Billboard.h"
#include "render/ImageLoader.h"
#include "render/RaytraceImpl.h"

#include "base/JulianDay.h"
#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace {

constexpr int kMaxLEMTriangles = INT32_MAX / 9;

void Store(float out[3], const Vec3& v) {
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}

Light MakeLight(int type, const Vec3& colour) {
    Light light;
    light.type = type;
    Store(light.colour, colour);
    return light;
}

}  // namespace

bool RaytraceImpl::InputClosed(const char* operation) const {
    if (!prepared_)
        return false;
    Log("renderer: %s after the scene was built is ignored", operation);
    return true;
}

int RaytraceImpl::AppendMaterial(const MaterialInfo& info, bool hasTexture, const char* path) {
    if (InputClosed("AppendMaterial"))
        return -1;
    Material m;
    Store(m.ambient, info.ambient);
    Store(m.diffuse, info.diffuse);
    Store(m.specular, info.specular);
    m.diffuseFactor = info.diffuseFactor;
    m.specularFactor = info.specularFactor;
    m.reflection = info.reflection;
    m.glossiness = info.glossiness;
    m.refractionIndex = info.refractionIndex;
    m.reserved = info.reserved;
    m.opacity = info.opacity;
    m.bumpStrength = info.bumpStrength;
    if (hasTexture && path) {
        // The file is decoded on the image loader; the material gets its texture (or loses the
        // path) when the scene is built, after every queued texture has been decoded.
        m.texture.path.assign(path, strnlen(path, Texture::kMaxPathBytes));
        pendingTextures_.push_back(
            textureCache_->Queue(m.texture.path.c_str(), scene.materials.size(), *imageLoader_));
    }
    scene.materials.push_back(std::move(m));
    return int(scene.materials.size()) - 1;
}

void RaytraceImpl::InstallLoadedTextures() {
    for (auto& request : pendingTextures_) {
        if (request->materialIndex >= scene.materials.size())
            continue;
        Material& m = scene.materials[request->materialIndex];
        std::shared_ptr<const LoadedTexture> texture = textureCache_->Take(*request);
        m.hasTexture = texture != nullptr;
        if (texture) {
            // The levels share their pixels with every other material of the same file.
            m.texture.transparent = texture->transparent;
            m.texture.levels = texture->levels;
            m.texture.texelScale = 1.0f;
            const int dropped = texture->dropped;
            installedTextures_.push_back({std::move(request), std::move(texture), dropped});
        } else {
            m.texture.path.clear();
        }
    }
    pendingTextures_.clear();
}

void RaytraceImpl::InstallReducedTextures() {
    for (InstalledTexture& installed : installedTextures_) {
        std::shared_ptr<const LoadedTexture> texture = textureCache_->Take(*installed.request);
        if (texture == installed.texture)
            continue;
        Material& m = scene.materials[installed.request->materialIndex];
        m.hasTexture = texture != nullptr;
        if (texture) {
            m.texture.levels = texture->levels;
            // The meshes measured their texel density on the level 0 they were built with: each level
            // left out since halves it.
            m.texture.texelScale = std::ldexp(1.0f, installed.builtDropped - texture->dropped);
        } else {
            m.texture.levels.clear();
            m.texture.path.clear();
        }
        // The old texture's levels go with the last material that held them.
        installed.texture = std::move(texture);
    }
}

void RaytraceImpl::TakeReducedTextures() {
    std::lock_guard<std::mutex> lock(mutex);
    // A bake reads the scene's textures until it ends; EndLightMapBake takes them then.
    if (released || lightMapBusy || !texturesReduced_.exchange(false))
        return;
    InstallReducedTextures();
}

void RaytraceImpl::AppendOmniLight(const Vec3& colour, const Vec3& position) {
    if (InputClosed("AppendOmniLight"))
        return;
    Light light = MakeLight(LightTypeOmni, colour);
    Store(light.position, position);
    scene.lights.push_back(light);
}

void RaytraceImpl::AppendSpotLight(const Vec3& colour, const Vec3& position, const Vec3& direction,
                                   float innerAngle, float outerAngle) {
    if (InputClosed("AppendSpotLight"))
        return;
    Light light = MakeLight(LightTypeSpot, colour);
    Store(light.position, position);
    Store(light.direction, direction);
    light.innerAngle = innerAngle;
    light.outerAngle = outerAngle;
    light.cosInner = std::cos(innerAngle);
    light.cosOuter = std::cos(outerAngle);
    scene.lights.push_back(light);
}

void RaytraceImpl::AppendDirectionalLight(const Vec3& colour, const Vec3& direction) {
    if (InputClosed("AppendDirectionalLight"))
        return;
    Light light = MakeLight(LightTypeDirectional, colour);
    Store(light.direction, direction);
    scene.lights.push_back(light);
}

void RaytraceImpl::AppendLEMLight(const Vec3& colour, int triangleCount, const float* vertices) {
    if (InputClosed("AppendLEMLight"))
        return;
    if (triangleCount <= 0 || triangleCount > kMaxLEMTriangles || !vertices)
        return;
    LEMLight light;
    Store(light.colour, colour);
    try {
        light.vertices.assign(vertices, vertices + size_t(triangleCount) * 9);
        light.normals.reserve(size_t(triangleCount) * 3);
    } catch (const std::bad_alloc&) {
        Log("renderer: no memory for a light-emitting mesh of %d triangles", triangleCount);
        inputOutOfMemory_ = true;
        return;
    }
    for (int t = 0; t < triangleCount; ++t) {
        const float* p = &light.vertices[size_t(t) * 9];
        const Vec3 n =
            Cross(Vec3{p[3] - p[0], p[4] - p[1], p[5] - p[2]}, Vec3{p[6] - p[0], p[7] - p[1], p[8] - p[2]});
        const float length = Length(n);
        // A degenerate triangle has no normal; it keeps a zero one rather than NaN.
        const float s = (length > 0.0f && std::isfinite(length)) ? 1.0f / length : 0.0f;
        light.normals.insert(light.normals.end(), {n.x * s, n.y * s, n.z * s});
    }
    scene.lemLights.push_back(std::move(light));
}

void RaytraceImpl::StartMesh() {
    if (InputClosed("StartMesh"))
        return;
    FillWaitingFaces();
    scene.currentMesh = std::make_shared<StaticMesh>();
    scene.meshes.push_back(scene.currentMesh);
}

void RaytraceImpl::StartBillboard() {
    if (InputClosed("StartBillboard"))
        return;
    FillWaitingFaces();
    scene.currentMesh = std::make_shared<Billboard>();
    scene.meshes.push_back(scene.currentMesh);
}

void RaytraceImpl::EndMesh() {
    if (prepared_)
        return;
    FillWaitingFaces();
    scene.currentMesh.reset();
}

void RaytraceImpl::EndBillboard(const Vec3& origin, const Vec3& direction) {
    if (InputClosed("EndBillboard"))
        return;
    FillWaitingFaces();
    if (auto* billboard = dynamic_cast<Billboard*>(scene.currentMesh.get())) {
        const bool finiteOrigin =
            std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z);
        billboard->origin = finiteOrigin ? origin : Vec3{};
        const float h = std::sqrt(direction.x * direction.x + direction.y * direction.y);
        // Without a horizontal direction the billboard cannot be turned; it stays as uploaded.
        if (h > 0.0f && std::isfinite(h))
            billboard->direction = {direction.x / h, direction.y / h, 0.0f};
        else
            billboard->direction = {0.0f, 0.0f, 0.0f};
    }
    scene.currentMesh.reset();
}

void RaytraceImpl::AppendFaces(int vertexCount, const ModelVertex* vertices, int faceCount,
                               const ModelFace* faces) {
    if (InputClosed("AppendFaces") || !scene.currentMesh)
        return;
    // The records are the caller's only for this call: taken in at once, after the waiting ones.
    FillWaitingFaces();
    MeshIntake::Call call;
    call.vertexCount = vertexCount, call.vertices = vertices;
    call.faceCount = faceCount, call.faces = faces;
    meshIntake_.Keep(std::move(call));
    FillWaitingFaces();
}

void RaytraceImpl::AppendKeptFaces(int vertexCount, const ModelVertex* vertices, int faceCount,
                                   const ModelFace* faces, std::shared_ptr<const void> storage) {
    if (InputClosed("AppendFaces") || !scene.currentMesh)
        return;
    MeshIntake::Call call;
    call.vertexCount = vertexCount, call.vertices = vertices;
    call.faceCount = faceCount, call.faces = faces;
    call.storage = std::move(storage);
    if (meshIntake_.Keep(std::move(call)))
        FillWaitingFaces();
}

void RaytraceImpl::AppendReadFaces(int vertexCount, int faceCount, RecordReader readVertices,
                                   RecordReader readFaces) {
    if (InputClosed("AppendFaces") || !scene.currentMesh)
        return;
    MeshIntake::Call call;
    call.vertexCount = vertexCount, call.faceCount = faceCount;
    call.readVertices = std::move(readVertices);
    call.readFaces = std::move(readFaces);
    if (meshIntake_.Keep(std::move(call)))
        FillWaitingFaces();
}

void RaytraceImpl::FillWaitingFaces() {
    if (scene.currentMesh && !meshIntake_.Empty()) {
        // The model's first faces make its workers, which fill them in; without them the faces are
        // filled in on this thread, and the prepare call reports what is missing.
        try {
            EnsureWorkers();
        } catch (const std::exception& error) {
            Log("renderer: no workers for the model's faces (%s)", error.what());
        }
        // Faces left out for want of memory would show a model with holes: the scene build reports
        // it.
        if (!meshIntake_.Fill(*scene.currentMesh, workerPool.get()))
            inputOutOfMemory_ = true;
    }
    meshIntake_.Clear();
}

void RaytraceImpl::AppendPointTriangle(const Vec3& point) {
    ModelVertex v[3] = {};
    const Vec3 offsets[3] = {{0.0f, 0.0f, 0.0f}, {1e-10f, 0.0f, 0.0f}, {0.0f, 0.0f, 1e-10f}};
    for (int i = 0; i < 3; ++i) {
        v[i].position[0] = point.x + offsets[i].x;
        v[i].position[1] = point.y + offsets[i].y;
        v[i].position[2] = point.z + offsets[i].z;
        v[i].normal[2] = 1.0f;
    }
    const ModelFace face = {{0, 1, 2}, 0};
    AppendFaces(3, v, 1, &face);
}

void RaytraceImpl::SetBackgroundSettings(const BackgroundSettings& s) {
    const double julianDay =
        DateTimeToJulianDay(s.year, s.month, s.day, s.hour, s.minute, s.second, s.longitude);
    SunSettings sun;
    sun.northAngle = s.northAngle;
    sun.latitude = s.latitude;
    sun.longitude = s.longitude;
    sun.timeZone = s.timeZone;
    sun.julianDay = julianDay;
    background_.SetSunSettings(sun);
}
