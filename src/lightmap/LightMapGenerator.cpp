/*
 * Bridges the renderer's scene and the lm light-map generator in both directions. BuildScene reads
 * the finished renderer scene and turns each static mesh into qvn nodes of up to kChunkTriangles
 * triangles, with one renderable per chosen material, and records one LightMapTriangleRef per
 * triangle. Generate runs lm::LmGen on that scene; CopyBack then turns the produced textures and
 * per-vertex light-map data into renderer light maps and per-triangle arrays. CopyBack walks the
 * generator's nodes and the refs in step, copying directly where the node is unchanged and
 * matching corners where nodes name it as sourceNode. BuildScene must therefore run before
 * CopyBack.
 */
#include "lightmap/LightMapGenerator.h"

#include "base/Check.h"
#include "base/Log.h"
#include "lightmap/RendererLightMapAccess.h"
#include "lm/LmGen.h"
#include "render/EmbreeDevice.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/RaytraceImpl.h"
#include "render/Scene.h"
#include "render/Texture.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace lightmap {

namespace {

// A material that faces with an index beyond the scene's materials get.
constexpr int kDefaultMaterialKey = -1;

// A triangle's material word holds the front material index in its low 16 bits and the back index
// in its high 16; for example, 0x00050003 gives front 3 and back 5.
int FrontIndex(int word) {
    return word & 0xffff;
}
// The shift is done unsigned, so a set top bit cannot spread through sign extension.
int BackIndex(int word) {
    return int((uint32_t(word) >> 16) & 0xffffu);
}

// A renderer texture level the lighting can read: four bytes per texel, rows within the pixels.
bool ReadableLevel(const TextureLevel& level) {
    return level.pixels != nullptr && level.width > 0 && level.height > 0 &&
           int64_t(level.rowBytes) >= int64_t(level.width) * 4;
}

bool IsTextured(const std::vector<Material>& materials, int index) {
    // Indices 0 and 1 never count as textured, matching the chooser in BuildScene, which treats
    // only 2 and up as real materials.
    if (index < 2 || size_t(index) >= materials.size())
        return false;
    const Material& m = materials[size_t(index)];
    return m.hasTexture && !m.texture.levels.empty();
}

// Whether the renderer's arrays let triangle t of mesh be read safely.
bool MeshReadable(Mesh& mesh) {
    // Negative counts read as zero, so a mesh that claims no triangles or vertices is checked
    // against empty ranges.
    const size_t triangles = size_t(std::max(mesh.triangleCount, 0));
    if (mesh.indices.size() < 3 * triangles || mesh.triangleMaterials.size() < triangles)
        return false;
    const size_t vertices = size_t(std::max(mesh.vertexCount, 0));
    if (mesh.Positions().count < vertices || mesh.Normals().count < vertices ||
        mesh.Texcoords(0).count < vertices)
        return false;
    // Every index of the used triangles must name a vertex, because CornerVertex reads positions,
    // normals and texcoords at those indices.
    return std::all_of(mesh.indices.begin(), mesh.indices.begin() + long(3 * triangles),
                       [&](int i) { return i >= 0 && size_t(i) < vertices; });
}

qvn::Vertex CornerVertex(Mesh& mesh, int vertexIndex, bool negate) {
    const Vec3 p = mesh.Positions().Vector(size_t(vertexIndex));
    const Vec3 n = mesh.Normals().Vector(size_t(vertexIndex));
    const TexCoord uv = mesh.Texcoords(0).Coord(size_t(vertexIndex));
    // Triangles lit through their back material get the normal flipped, so the generator lights
    // that side.
    const float sign = negate ? -1.0f : 1.0f;
    qvn::Vertex v;
    v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
    v.normal[0] = sign * n.x, v.normal[1] = sign * n.y, v.normal[2] = sign * n.z;
    v.u = uv.u;
    v.v = uv.v;
    return v;
}

}  // namespace

LightMapGenerator::~LightMapGenerator() = default;

boost::shared_ptr<qvn::DefaultMaterial> LightMapGenerator::ConvertMaterial(const Material& material) {
    auto m = boost::make_shared<qvn::DefaultMaterial>();
    m->ambient = qvn::Vector3(material.ambient[0], material.ambient[1], material.ambient[2]);
    // The diffuse factor scales the colour, and opacity rides in the fourth component.
    m->diffuse = qvn::Vector4(material.diffuse[0] * material.diffuseFactor,
                              material.diffuse[1] * material.diffuseFactor,
                              material.diffuse[2] * material.diffuseFactor, material.opacity);
    m->emission = qvn::Vector3::Zero();
    m->specular = qvn::Vector3(material.specular[0], material.specular[1], material.specular[2]) *
                  material.specularFactor;
    m->shininess = material.specularFactor;
    // Only four-byte texels reach the lighting, which reads them as they are.
    if (material.hasTexture && !material.texture.levels.empty() &&
        ReadableLevel(material.texture.levels[0])) {
        const TextureLevel& level = material.texture.levels[0];
        auto texture = boost::make_shared<qvn::Texture>();
        texture->kind = qvn::Texture::kColor;
        texture->width = level.width;
        texture->height = level.height;
        texture->pitch = level.rowBytes;
        texture->format = qvn::Texture::kRGBA8;
        texture->hasAlpha = material.texture.transparent;
        texture->textureMatrix = qvn::Matrix3::Identity();
        texture->minFilter = qvn::Texture::kGLLinearMipmapLinear;
        texture->magFilter = qvn::Texture::kGLLinear;
        texture->wrapS = texture->wrapT = qvn::Texture::kGLRepeat;
        // SetData takes an int32 size, so a level with no bytes or more than INT32_MAX bytes
        // leaves the material untextured.
        const int64_t bytes = int64_t(level.rowBytes) * level.height;
        if (bytes > 0 && bytes <= INT32_MAX) {
            texture->SetData(int32_t(bytes), level.pixels);
            m->texture = texture;
        }
    }
    return m;
}

qvn::ScenePtr LightMapGenerator::BuildScene(RaytraceImpl& renderer) {
    // The renderer builds its scene on its render queue: the meshes are read once it stands.
    renderer.FinishLoading();
    const LightMapRendererInput input = ReadLightMapInput(renderer);
    // The renderer scene is kept in a member because CopyBack writes the light maps into it later.
    scene = input.scene;
    // The flag stays false until a copy succeeds, and members from an earlier build are reset so
    // no ref points at old nodes.
    scene->lightMapsIncludeLEM = false;
    triangleRefs.clear();
    materialCache.clear();

    auto qscene = boost::make_shared<qvn::Scene>();
    qscene->sceneColor = qvn::Vector3(1, 1, 1);
    const std::vector<Material>& materials = scene->materials;
    // Each key is converted once, so every triangle of that key shares one qvn material pointer,
    // which MatchLightMapTriangles compares by identity.
    const auto materialFor = [&](int key) {
        auto it = materialCache.find(key);
        if (it != materialCache.end())
            return it->second;
        const Material converted = key == kDefaultMaterialKey ? Material::Default() : materials[size_t(key)];
        return materialCache[key] = ConvertMaterial(converted);
    };
    const auto inRange = [&](int index) { return size_t(index) < materials.size(); };

    for (size_t mi = 0; mi < scene->meshes.size(); ++mi) {
        Mesh& mesh = *scene->meshes[mi];
        // Billboards turn with the camera: they and everything after them get no light map.
        if (!mesh.IsStatic())
            break;
        if (mesh.triangleCount <= 0)
            continue;
        if (!MeshReadable(mesh)) {
            Log("Light map: mesh %zu has inconsistent arrays and gets no light map", mi);
            continue;
        }
        // Vertices are not shared, so a chunk of n triangles has 3n vertices, which the uint16_t
        // indices below can number only up to 65536.
        for (int first = 0; first < mesh.triangleCount; first += kChunkTriangles) {
            const int end = std::min(first + kChunkTriangles, mesh.triangleCount);
            // Chosen material key -> triangles with a back-facing flag, ascending.
            std::map<int, std::vector<std::pair<int, bool>>> groups;
            for (int t = first; t < end; ++t) {
                const int word = mesh.triangleMaterials[size_t(t)];
                const int front = FrontIndex(word), back = BackIndex(word);
                int chosen;
                bool backFacing = false;
                // Preference runs textured front, textured back, front from 2, back from 2, then
                // front. For example, front 1 with a textured back 7 picks 7 and flips the
                // normals.
                if (IsTextured(materials, front))
                    chosen = front;
                else if (IsTextured(materials, back))
                    chosen = back, backFacing = true;
                else if (front >= 2)
                    chosen = front;
                else if (back >= 2)
                    chosen = back, backFacing = true;
                else
                    chosen = front;
                // Keys beyond the material list fall to the default material under key -1.
                groups[inRange(chosen) ? chosen : kDefaultMaterialKey].push_back({t, backFacing});
            }

            auto node = boost::make_shared<qvn::Node>();
            auto object = boost::make_shared<qvn::Object>();
            node->SetObject(object, qvn::Matrix4::Identity());
            node->sourceNode = node.get();
            int renderable = 0;
            // std::map iterates keys in ascending order, so renderable numbers follow that order
            // with key -1 first; the refs record those numbers for CopyLightMapTriangles.
            for (const auto& [key, triangles] : groups) {
                const qvn::MaterialPtr material = materialFor(key);
                std::vector<qvn::Vertex> vertices;
                std::vector<uint16_t> indices;
                vertices.reserve(3 * triangles.size());
                indices.reserve(3 * triangles.size());
                int ordinal = 0;
                for (const auto& [t, backFacing] : triangles) {
                    for (int c = 0; c < 3; ++c) {
                        // Each corner gets its own vertex, so triangle ordinal o spans vertices
                        // and light-map entries 3o to 3o + 2.
                        indices.push_back(uint16_t(vertices.size()));
                        vertices.push_back(CornerVertex(mesh, mesh.indices[3 * size_t(t) + c], backFacing));
                    }
                    // Refs are appended in node order and, within a node, in renderable and
                    // ordinal order, which is the order CopyBack walks them.
                    triangleRefs.push_back({node.get(), renderable, ordinal++, material, int(mi), t});
                }
                object->AddRenderable(qvn::Renderable::kSurface, vertices, indices, material);
                ++renderable;
            }
            qscene->AddNode(node);
        }
    }

    if (input.useLEM) {
        for (const LEMLight& light : scene->lemLights) {
            const float k = input.lightFactors.lem;
            // The colour components are taken from index 2 down to 0 and scaled by the LEM factor.
            const qvn::Vector3 colour(light.colour[2] * k, light.colour[1] * k, light.colour[0] * k);
            std::vector<qvn::Vector3> vertices, normals;
            // Coordinates arrive as flat triples; a trailing partial triple is dropped.
            for (size_t i = 0; i + 2 < light.vertices.size(); i += 3)
                vertices.emplace_back(light.vertices[i], light.vertices[i + 1], light.vertices[i + 2]);
            for (size_t i = 0; i + 2 < light.normals.size(); i += 3)
                normals.emplace_back(light.normals[i], light.normals[i + 1], light.normals[i + 2]);
            qscene->lights.push_back(boost::make_shared<qvn::LEMLight>(colour, vertices, normals));
        }
    }

    auto camera = boost::make_shared<qvn::Camera>();
    camera->position =
        qvn::Vector3(input.camera.position.x, input.camera.position.y, input.camera.position.z);
    camera->orientation =
        qvn::Quaternion(input.orientation.w, input.orientation.x, input.orientation.y, input.orientation.z);
    camera->fieldOfView = input.camera.fov;
    camera->nearPlane = 0.01f;
    const float dx = scene->boundsMax.x - scene->boundsMin.x, dy = scene->boundsMax.y - scene->boundsMin.y,
                dz = scene->boundsMax.z - scene->boundsMin.z;
    // Ten times the diagonal of the scene bounds; for a 3 x 4 x 12 box that is 10 * 13 = 130.
    camera->farPlane = 10.0f * std::sqrt(dx * dx + dy * dy + dz * dz);
    qscene->cameras.push_back(camera);
    qscene->currentCamera = camera;
    qscene_ = qscene;
    return qscene;
}

void LightMapGenerator::Generate(RaytraceImpl& renderer, const lm::LmProgressCallback& progress,
                                 float meshSize, const std::atomic<bool>& cancel) {
    const qvn::ScenePtr qscene = BuildScene(renderer);
    {
        lm::LmGen generator;
        generator.SetDevice(EmbreeDevice());
        generator.SetWorkerCount(workerCount_);
        std::vector<Vec3> sky;
        std::vector<lm::Vector3f> skyColors;
        if (ReadLightMapInput(renderer).lightFactors.useSkyColorForAmbient) {
            ReadSkyColors(renderer, sky);
            // A grid of another size would be read past its end: the plain ambient term then.
            if (sky.size() == kSkyColorCount) {
                skyColors.reserve(sky.size());
                for (const Vec3& c : sky)
                    skyColors.emplace_back(c.x, c.y, c.z);
            } else {
                Log("Light map: %zu sky colours instead of %zu, ambient without the sky", sky.size(),
                    kSkyColorCount);
            }
        }
        generator.Generate(qscene, true, true, true, progress, meshSize,
                           skyColors.empty() ? nullptr : &skyColors);
    }
    if (generatorReturned)
        generatorReturned();
    // A cancelled run returns without copying, so the flag stays false and no light maps are
    // added.
    if (cancel.load())
        return;
    if (progress)
        progress(0, L"Preparing lightMaps...", false);
    try {
        // The LEM state is read again at copy time and marked only if the copy below completes.
        scene->lightMapsIncludeLEM = ReadLightMapInput(renderer).useLEM;
        CopyBack();
    } catch (...) {
        // Half-copied maps would show as a patchwork: the renderer keeps none.
        scene->ReleaseLightMaps();
        scene->lightMapsIncludeLEM = false;
        throw;
    }
}

void LightMapGenerator::CopyBack() {
    // Each distinct texture becomes one renderer light map, so nodes sharing a texture share its
    // index.
    lightMapIndexOf.clear();
    for (const qvn::NodePtr& node : qscene_->nodes) {
        qvn::Texture* texture = node->lightMap.get();
        if (!texture || lightMapIndexOf.count(texture))
            continue;
        // pitch * height must fit in the pixel buffer, because exactly that many bytes are copied
        // below.
        LR_CHECK(texture->pixels && texture->width > 0 && texture->height > 0 &&
                     int64_t(texture->pitch) * texture->height <= int64_t(texture->pixels->size()),
                 "light-map texture without its pixels");
        ::Texture copy;
        copy.transparent = true;
        TextureLevel level;
        level.width = texture->width;
        level.height = texture->height;
        level.rowBytes = texture->pitch;
        const size_t bytes = size_t(texture->pitch) * size_t(texture->height);
        // The renderer gets its own copy, so it no longer depends on the generator's buffers.
        level.storage = std::shared_ptr<uint8_t[]>(new uint8_t[bytes]);
        level.pixels = level.storage.get();
        std::memcpy(level.pixels, texture->pixels->data(), bytes);
        copy.levels.push_back(std::move(level));
        scene->lightMaps.push_back(std::move(copy));
        lightMapIndexOf[texture] = int(scene->lightMaps.size()) - 1;
    }
    // Nodes and refs are both in build order. Each step either consumes an unchanged node with its
    // refs, or the run of nodes derived from the ref's node with all its refs, so both cursors
    // always advance.
    size_t nodeCursor = 0, refCursor = 0;
    while (refCursor < triangleRefs.size()) {
        LR_CHECK(nodeCursor < qscene_->nodes.size(), "light-map triangles without their nodes");
        if (qscene_->nodes[nodeCursor].get() == triangleRefs[refCursor].node)
            CopyLightMapTriangles(nodeCursor, refCursor);
        else
            MatchLightMapTriangles(nodeCursor, refCursor);
    }
}

int LightMapGenerator::LightMapIndex(const qvn::Node& node) const {
    // Gives -1 for a node without a light map or with a texture CopyBack did not register.
    auto it = lightMapIndexOf.find(node.lightMap.get());
    return it == lightMapIndexOf.end() ? -1 : it->second;
}

void LightMapGenerator::WriteTriangle(const LightMapTriangleRef& ref, const qvn::LightMapVertex* corners,
                                      int lightMap) {
    Mesh& mesh = *scene->meshes[size_t(ref.meshIndex)];
    std::vector<TexCoord>& uv = mesh.GetLightMapTexcoords();
    std::vector<Vec3A>& colours = mesh.GetLightMapColors();
    const size_t triangles = size_t(mesh.triangleCount);
    // The arrays are made on the first write to a mesh: three uv and colour entries per triangle
    // and one index per triangle, all zero until written.
    if (uv.empty()) {
        uv.assign(3 * triangles, TexCoord{});
        colours.assign(3 * triangles, Vec3A{});
        mesh.lightMapIndex.assign(triangles, 0);
    }
    const size_t h = size_t(ref.triangleIndex);
    LR_CHECK(h < triangles && uv.size() == 3 * triangles && colours.size() == 3 * triangles &&
                 mesh.lightMapIndex.size() == triangles,
             "light-map arrays of a mesh out of step");
    for (size_t c = 0; c < 3; ++c) {
        // Subtracts kTexcoordOffset from each generator coordinate before storing it for the
        // renderer.
        uv[3 * h + c] = {corners[c].lmCoord[0] - kTexcoordOffset, corners[c].lmCoord[1] - kTexcoordOffset};
        Vec3A& col = colours[3 * h + c];
        col.x = corners[c].color[0], col.y = corners[c].color[1], col.z = corners[c].color[2];
    }
    mesh.lightMapIndex[h] = lightMap;
}

void LightMapGenerator::CopyLightMapTriangles(size_t& nodeCursor, size_t& refCursor) {
    const qvn::Node& node = *qscene_->nodes[nodeCursor];
    const int lightMap = LightMapIndex(node);
    for (; refCursor < triangleRefs.size() && triangleRefs[refCursor].node == &node; ++refCursor) {
        const LightMapTriangleRef& ref = triangleRefs[refCursor];
        // Triangles whose node has no light map, or whose data is missing, keep their zeroed
        // entries.
        if (lightMap < 0 || size_t(ref.renderableIndex) >= node.lightMapVertices.size())
            continue;
        const auto& list = node.lightMapVertices[size_t(ref.renderableIndex)];
        // Ordinal 4 reads entries 12 to 14.
        const size_t first = 3 * size_t(ref.triangleInRenderable);
        if (first + 3 <= list.size())
            WriteTriangle(ref, &list[first], lightMap);
    }
    ++nodeCursor;
}

void LightMapGenerator::MatchLightMapTriangles(size_t& nodeCursor, size_t& refCursor) {
    qvn::Node* source = triangleRefs[refCursor].node;
    std::vector<qvn::Node*> pieces;
    // The derived nodes must sit right after one another in the generator's list; the first node
    // not derived from source ends the run.
    while (nodeCursor < qscene_->nodes.size() && qscene_->nodes[nodeCursor]->sourceNode == source)
        pieces.push_back(qscene_->nodes[nodeCursor++].get());
    if (pieces.empty()) {
        // A node the generator dropped: its triangles keep no light map; never loop on them.
        while (refCursor < triangleRefs.size() && triangleRefs[refCursor].node == source)
            ++refCursor;
        return;
    }
    // Floats are compared exactly, with an optional sign flip. Corners are rebuilt by the same
    // CornerVertex call that built them, so unchanged values compare equal.
    const auto same = [](const float* a, const float* b, int n, float sign) {
        for (int i = 0; i < n; ++i)
            if (a[i] != sign * b[i])
                return false;
        return true;
    };
    for (; refCursor < triangleRefs.size() && triangleRefs[refCursor].node == source; ++refCursor) {
        const LightMapTriangleRef& ref = triangleRefs[refCursor];
        Mesh& mesh = *scene->meshes[size_t(ref.meshIndex)];
        qvn::Vertex corners[3];
        for (int c = 0; c < 3; ++c)
            corners[c] = CornerVertex(mesh, mesh.indices[3 * size_t(ref.triangleIndex) + c], false);
        bool found = false;
        for (qvn::Node* piece : pieces) {
            const int lightMap = LightMapIndex(*piece);
            if (lightMap < 0 || !piece->object)
                continue;
            const auto& renderables = piece->object->renderables;
            for (size_t r = 0; r < renderables.size() && !found; ++r) {
                // Only renderables made with the very same material pointer as the ref are
                // searched.
                if (renderables[r].material != ref.material || r >= piece->lightMapVertices.size())
                    continue;
                const std::vector<qvn::Vertex>& v = renderables[r].vertices;
                const auto& list = piece->lightMapVertices[r];
                // The first triangle with equal corners wins, so triangles with identical corners
                // all take the first one's light-map data.
                for (size_t t = 0; 3 * t + 2 < v.size() && 3 * t + 2 < list.size(); ++t) {
                    bool match = true;
                    for (int c = 0; c < 3 && match; ++c) {
                        const qvn::Vertex& a = v[3 * t + size_t(c)];
                        const qvn::Vertex& b = corners[c];
                        match = same(a.position, b.position, 3, 1.0f) && a.u == b.u && a.v == b.v &&
                                (same(a.normal, b.normal, 3, 1.0f) || same(a.normal, b.normal, 3, -1.0f));
                    }
                    if (match) {
                        WriteTriangle(ref, &list[3 * t], lightMap);
                        found = true;
                        break;
                    }
                }
            }
            if (found)
                break;
        }
    }
}

void LightMapGenerator::EstimateMemory(RaytraceImpl& renderer, size_t* lightMapBytes, size_t* textureBytes,
                                       size_t* geometryBytes, float meshSize) {
    // The scene is built only to measure it; this still resets the refs and clears the scene's LEM
    // flag, as Generate's build does.
    const qvn::ScenePtr qscene = BuildScene(renderer);
    lm::LmGen generator;
    generator.EstimateMemory(qscene, lightMapBytes, textureBytes, geometryBytes, meshSize);
}

bool LightMapGenerator::DumpImage(const std::string& folder, const std::wstring& name, int width, int height,
                                  const float* pixels, float scale, float offset) {
    // An empty folder, empty size, missing pixels or a zero scale writes nothing and returns
    // false.
    if (folder.empty() || width <= 0 || height <= 0 || !pixels || scale == 0.0f)
        return false;
    std::vector<uint8_t> image(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        for (int k = 0; k < 3; ++k) {
            const float v = pixels[4 * i + size_t(k)];
            // Values above 1 saturate to 255 before scaling; for example, v 0.5 with scale 2 and
            // offset 10 gives trunc(127.5 / 2 + 10) = 73.
            const float w = v > 1.0f ? 255.0f : v * 255.0f;
            const float byte = std::trunc(w / scale + offset);
            image[4 * i + size_t(k)] = uint8_t(std::clamp(byte, 0.0f, 255.0f));
        }
        // Alpha is always opaque, whatever the fourth input channel holds.
        image[4 * i + 3] = 255;
    }
    // A separate generator serves only as the image writer for the given folder.
    lm::LmGen writer;
    writer.SetDebugFolder(folder);
    return writer.SaveDebugImage(name, width, height, image.data());
}

}  // namespace lightmap
