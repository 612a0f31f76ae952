#include "bake/LightMapGenerator.h"

#include "base/Check.h"
#include "base/Log.h"
#include "base/PageMapping.h"
#include "base/WorkerPool.h"
#include "lmgen/HugePages.h"
#include "lmgen/Lighting.h"
#include "lmgen/LmGen.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace bake {

namespace {

// A material that faces with an index beyond the scene's materials get.
constexpr int kDefaultMaterialKey = -1;

int FrontIndex(int word) {
    return word & 0xffff;
}
int BackIndex(int word) {
    return int((uint32_t(word) >> 16) & 0xffffu);
}

// A texture level the lighting can read: four bytes per texel, rows within the pixels.
bool ReadableLevel(const BakeTexture& level) {
    return level.pixels != nullptr && level.width > 0 && level.height > 0 &&
           int64_t(level.rowBytes) >= int64_t(level.width) * 4;
}

bool IsTextured(const std::vector<BakeMaterial>& materials, int index) {
    if (index < 2 || size_t(index) >= materials.size())
        return false;
    return materials[size_t(index)].hasTexture;
}

// Whether the renderer's arrays let triangle t of mesh be read safely.
bool MeshReadable(const BakeMesh& mesh) {
    const size_t triangles = size_t(std::max(mesh.triangleCount, 0));
    if (mesh.indices.size() < 3 * triangles || mesh.triangleMaterials.size() < triangles)
        return false;
    const size_t vertices = size_t(std::max(mesh.vertexCount, 0));
    if (mesh.positions.count < vertices || mesh.normals.count < vertices || mesh.texcoords.count < vertices)
        return false;
    return std::all_of(mesh.indices.begin(), mesh.indices.begin() + long(3 * triangles),
                       [&](int i) { return i >= 0 && size_t(i) < vertices; });
}

qvn::Vertex CornerVertex(const BakeMesh& mesh, int vertexIndex, bool negate) {
    const float* p = mesh.positions[size_t(vertexIndex)];
    const float* n = mesh.normals[size_t(vertexIndex)];
    const float* uv = mesh.texcoords[size_t(vertexIndex)];
    const float sign = negate ? -1.0f : 1.0f;
    qvn::Vertex v;
    v.position[0] = p[0], v.position[1] = p[1], v.position[2] = p[2];
    v.normal[0] = sign * n[0], v.normal[1] = sign * n[1], v.normal[2] = sign * n[2];
    v.u = uv[0];
    v.v = uv[1];
    return v;
}

// The material a triangle is converted with: the first textured side, else the first side with
// a material of its own (index 2 up), else the front's; and whether that is the back.
struct MaterialChoice {
    int key;
    int triangle;
    bool backFacing;
};

MaterialChoice ChooseMaterial(const std::vector<BakeMaterial>& materials, int word, int triangle) {
    const int front = FrontIndex(word), back = BackIndex(word);
    if (IsTextured(materials, front))
        return {front, triangle, false};
    if (IsTextured(materials, back))
        return {back, triangle, true};
    if (front >= 2)
        return {front, triangle, false};
    if (back >= 2)
        return {back, triangle, true};
    return {front, triangle, false};
}

}  // namespace

LightMapGenerator::~LightMapGenerator() = default;

void LightMapGenerator::SetWorkerCount(int count) {
    workerCount_ = count;
    pool_.reset();
}

WorkerPool* LightMapGenerator::Pool() {
    const int count = std::clamp(workerCount_ > 0 ? workerCount_ : WorkerPool::UsableCores(), 1,
                                 lmgen::Lighting::kMaxWorkers);
    if (count < 2)
        return nullptr;
    if (!pool_)
        pool_ = std::make_unique<WorkerPool>(count);
    return pool_.get();
}

qvn::TexturePtr LightMapGenerator::ConvertTexture(const BakeTexture& level) {
    // Only four-byte texels reach the lighting, which reads them as they are.
    const int64_t bytes = int64_t(level.rowBytes) * level.height;
    if (!ReadableLevel(level) || bytes <= 0 || bytes > INT32_MAX)
        return nullptr;
    auto texture = boost::make_shared<qvn::Texture>();
    texture->kind = qvn::Texture::kColor;
    texture->width = level.width;
    texture->height = level.height;
    texture->pitch = level.rowBytes;
    texture->format = qvn::Texture::kRGBA8;
    texture->hasAlpha = level.transparent;
    texture->textureMatrix = qvn::Matrix3::Identity();
    texture->minFilter = qvn::Texture::kGLLinearMipmapLinear;
    texture->magFilter = qvn::Texture::kGLLinear;
    texture->wrapS = texture->wrapT = qvn::Texture::kGLRepeat;
    texture->SetData(int32_t(bytes), level.pixels);
    return texture;
}

boost::shared_ptr<qvn::DefaultMaterial> LightMapGenerator::ConvertMaterial(const BakeMaterial& material) {
    return ConvertMaterial(material, material.hasTexture ? ConvertTexture(material.texture) : nullptr);
}

boost::shared_ptr<qvn::DefaultMaterial> LightMapGenerator::ConvertMaterial(const BakeMaterial& material,
                                                                           const qvn::TexturePtr& texture) {
    auto m = boost::make_shared<qvn::DefaultMaterial>();
    m->ambient = qvn::Vector3(material.ambient[0], material.ambient[1], material.ambient[2]);
    m->diffuse = qvn::Vector4(material.diffuse[0] * material.diffuseFactor,
                              material.diffuse[1] * material.diffuseFactor,
                              material.diffuse[2] * material.diffuseFactor, material.opacity);
    m->emission = qvn::Vector3::Zero();
    m->specular = qvn::Vector3(material.specular[0], material.specular[1], material.specular[2]) *
                  material.specularFactor;
    m->shininess = material.specularFactor;
    if (material.hasTexture)
        m->texture = texture;
    return m;
}

void LightMapGenerator::ConvertMaterials(const std::vector<int>& keys, WorkerPool* pool) {
    const auto materialOf = [&](int key) -> const BakeMaterial& {
        return key == kDefaultMaterialKey ? input_.defaultMaterial : input_.materials[size_t(key)];
    };
    // The textures the materials name, each distinct one once (in the order the materials first
    // name them), copied side by side on the workers: a model's materials share a few files.
    std::vector<const BakeTexture*> levels;
    for (int key : keys) {
        const BakeMaterial& material = materialOf(key);
        if (material.hasTexture && !textureCache.count(TextureKey::Of(material.texture))) {
            textureCache[TextureKey::Of(material.texture)] = nullptr;
            levels.push_back(&material.texture);
        }
    }
    std::vector<qvn::TexturePtr> converted(levels.size());
    WorkerPool::ParallelFor(pool, int(levels.size()),
                            [&](int i) { converted[size_t(i)] = ConvertTexture(*levels[size_t(i)]); });
    for (size_t i = 0; i < levels.size(); ++i)
        textureCache[TextureKey::Of(*levels[i])] = std::move(converted[i]);
    for (int key : keys) {
        const BakeMaterial& material = materialOf(key);
        materialCache[key] = ConvertMaterial(
            material, material.hasTexture ? textureCache.at(TextureKey::Of(material.texture)) : nullptr);
    }
}

qvn::ScenePtr LightMapGenerator::BuildScene(LightMapBakeTarget& target) {
    input_ = target.ReadBakeInput();
    const LightMapBakeInput& input = input_;
    triangleRefs.clear();
    materialCache.clear();
    textureCache.clear();

    auto qscene = boost::make_shared<qvn::Scene>();
    qscene->sceneColor = qvn::Vector3(1, 1, 1);
    const std::vector<BakeMaterial>& materials = input.materials;
    const auto inRange = [&](int index) { return size_t(index) < materials.size(); };

    // The meshes in chunks of at most kChunkTriangles triangles, each chunk a node of its own.
    struct Chunk {
        size_t mesh = 0;
        int first = 0, end = 0;
        size_t firstRef = 0;  // where its triangles' references start in triangleRefs
        int keyCount = 0;     // its distinct material keys, ascending, from keys[firstRef]
        qvn::NodePtr node;
    };
    std::vector<Chunk> chunks;
    size_t refCount = 0;
    for (size_t mi = 0; mi < input.meshes.size(); ++mi) {
        const BakeMesh& mesh = input.meshes[mi];
        // Billboards turn with the camera: they and everything after them get no light map.
        if (!mesh.isStatic)
            break;
        if (mesh.triangleCount <= 0)
            continue;
        if (!MeshReadable(mesh)) {
            Log("Light map: mesh %zu has inconsistent arrays and gets no light map", mi);
            continue;
        }
        for (int first = 0; first < mesh.triangleCount; first += kChunkTriangles) {
            Chunk& chunk = chunks.emplace_back();
            chunk.mesh = mi;
            chunk.first = first;
            chunk.end = std::min(first + kChunkTriangles, mesh.triangleCount);
            // Every triangle of a chunk lands in one of its groups: each chunk's references have
            // their place in the whole list before the chunks write them side by side.
            chunk.firstRef = refCount;
            refCount += size_t(chunk.end - chunk.first);
        }
    }
    // A chunk's triangles by material key, then in mesh order: its groups, one renderable each.
    const auto sortedChoices = [&](const Chunk& chunk, MaterialChoice* out) {
        const BakeMesh& mesh = input.meshes[chunk.mesh];
        const int count = chunk.end - chunk.first;
        for (int i = 0; i < count; ++i) {
            out[i] =
                ChooseMaterial(materials, mesh.triangleMaterials[size_t(chunk.first + i)], chunk.first + i);
            if (!inRange(out[i].key))
                out[i].key = kDefaultMaterialKey;
        }
        // Mostly one material a chunk: in order already.
        const auto byKey = [](const MaterialChoice& a, const MaterialChoice& b) { return a.key < b.key; };
        if (!std::is_sorted(out, out + count, byKey))
            std::stable_sort(out, out + count, byKey);
        return count;
    };
    WorkerPool* pool = Pool();
    // The chunks are converted side by side: their material keys first, then (once every material
    // they choose exists) their nodes, gathered in order at the end. The keys share one array, each
    // chunk's within its references' span, which has room for as many keys as triangles. Each pass
    // works out its chunk's choices again on the stack: keeping them for the second would cost 12
    // bytes of fresh memory per triangle, more than choosing again.
    lmgen::UninitialisedVector<int> keys(refCount);
    WorkerPool::ParallelFor(pool, int(chunks.size()), [&](int index) {
        Chunk& chunk = chunks[size_t(index)];
        MaterialChoice choices[kChunkTriangles];
        const int count = sortedChoices(chunk, choices);
        for (int i = 0; i < count; ++i)
            if (i == 0 || choices[i].key != choices[i - 1].key)
                keys[chunk.firstRef + size_t(chunk.keyCount++)] = choices[i].key;
    });
    // The materials the chunks chose, each once, in ascending key order.
    std::vector<int> chosen;
    {
        std::vector<uint8_t> seen(materials.size() + 1, 0);  // the default material's key last
        const auto slot = [&](int key) {
            return key == kDefaultMaterialKey ? materials.size() : size_t(key);
        };
        for (const Chunk& chunk : chunks)
            for (int k = 0; k < chunk.keyCount; ++k)
                seen[slot(keys[chunk.firstRef + size_t(k)])] = 1;
        if (seen[materials.size()])
            chosen.push_back(kDefaultMaterialKey);
        for (size_t i = 0; i < materials.size(); ++i)
            if (seen[i])
                chosen.push_back(int(i));
    }
    ConvertMaterials(chosen, pool);
    // Each written once below; the pages faulted in on the workers first, a huge page each, not by
    // all of them at once as they reach it.
    triangleRefs.resize(refCount);
    PrefaultForWriting(triangleRefs.data(), refCount * sizeof(LightMapTriangleRef), pool);
    WorkerPool::ParallelFor(pool, int(chunks.size()), [&](int index) {
        Chunk& chunk = chunks[size_t(index)];
        const BakeMesh& mesh = input.meshes[chunk.mesh];
        MaterialChoice choices[kChunkTriangles];
        const int count = sortedChoices(chunk, choices);
        auto node = boost::make_shared<qvn::Node>();
        auto object = boost::make_shared<qvn::Object>();
        node->SetObject(object, qvn::Matrix4::Identity());
        node->sourceNode = node.get();
        object->renderables.reserve(size_t(chunk.keyCount));
        int renderable = 0;
        size_t ref = chunk.firstRef;
        for (int begin = 0, end = 0; begin < count; begin = end) {
            while (end < count && choices[end].key == choices[begin].key)
                ++end;
            const qvn::MaterialPtr material = materialCache.at(choices[begin].key);
            const size_t corners = 3 * size_t(end - begin);
            qvn::MeshArray<qvn::Vertex> vertices;
            qvn::MeshArray<uint16_t> indices;
            vertices.reserve(corners);
            indices.reserve(corners);
            for (int i = begin; i < end; ++i) {
                const MaterialChoice& choice = choices[i];
                for (int c = 0; c < 3; ++c) {
                    indices.push_back(uint16_t(vertices.size()));
                    vertices.push_back(
                        CornerVertex(mesh, mesh.indices[3 * size_t(choice.triangle) + c], choice.backFacing));
                }
                triangleRefs[ref++] = {node.get(),     renderable,      i - begin,
                                       material.get(), int(chunk.mesh), choice.triangle};
            }
            // The arrays move in: a copy would double the conversion's largest allocations.
            qvn::Renderable& added = object->renderables.emplace_back();
            added.kind = qvn::Renderable::kSurface;
            added.material = material;
            added.vertexCount = int32_t(vertices.size());
            added.indexCount = int32_t(indices.size());
            added.vertices = std::move(vertices);
            added.indices = std::move(indices);
            ++renderable;
        }
        LR_CHECK(renderable == chunk.keyCount && ref == chunk.firstRef + size_t(count),
                 "a chunk's triangles out of count");
        chunk.node = std::move(node);
    });
    for (Chunk& chunk : chunks)
        qscene->AddNode(chunk.node);

    if (input.useLEM) {
        for (const BakeLEMLight& light : input.lemLights) {
            const float k = input.lightFactors.lem;
            const qvn::Vector3 colour(light.colour[2] * k, light.colour[1] * k, light.colour[0] * k);
            std::vector<qvn::Vector3> vertices, normals;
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
    const float dx = input.boundsMax.x - input.boundsMin.x, dy = input.boundsMax.y - input.boundsMin.y,
                dz = input.boundsMax.z - input.boundsMin.z;
    camera->farPlane = 10.0f * std::sqrt(dx * dx + dy * dy + dz * dz);
    qscene->cameras.push_back(camera);
    qscene->currentCamera = camera;
    qscene_ = qscene;
    return qscene;
}

void LightMapGenerator::Generate(LightMapBakeTarget& target, const lmgen::LmProgressCallback& progress,
                                 float meshSize, const std::atomic<bool>& cancel) {
    qvn::ScenePtr qscene;
    {
        lmgen::PhaseTimer timer(phases_ ? &phases_->conversion : nullptr);
        qscene = BuildScene(target);
    }
    {
        lmgen::LmGen generator;
        generator.SetDevice(input_.device);
        generator.SetWorkerCount(workerCount_);
        generator.SetPool(Pool());
        generator.SetPhases(phases_);
        std::vector<Vec3> sky;
        std::vector<lmgen::Vector3f> skyColors;
        if (input_.lightFactors.useSkyColorForAmbient) {
            target.ReadBakeSkyColors(sky);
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
    if (cancel.load())
        return;
    if (progress)
        progress(0, L"Preparing lightMaps...", false);
    // Half-copied maps would show as a patchwork: a copy that throws hands nothing over.
    lmgen::PhaseTimer timer(phases_ ? &phases_->handOver : nullptr);
    CopyBack();
    target.AdoptLightMaps(std::move(baked_));
    baked_ = {};
}

void LightMapGenerator::CopyBack() {
    baked_ = {};
    baked_.includeLEM = input_.useLEM;
    baked_.meshes.resize(input_.meshes.size());
    lightMapIndexOf.clear();
    WorkerPool* pool = Pool();
    for (const qvn::NodePtr& node : qscene_->nodes) {
        qvn::Texture* texture = node->lightMap.get();
        if (!texture || lightMapIndexOf.count(texture))
            continue;
        LR_CHECK(texture->pixels && texture->width > 0 && texture->height > 0 &&
                     int64_t(texture->pitch) * texture->height <= int64_t(texture->pixels->size()),
                 "light-map texture without its pixels");
        BakedMap map;
        map.width = texture->width;
        map.height = texture->height;
        map.rowBytes = texture->pitch;
        // The atlas's pixels move over as they stand, without a copy (a map is tens of megabytes):
        // the renderer owns them from here on, and the converted scene's texture keeps its size only.
        const std::shared_ptr<std::vector<uint8_t>> owner(std::move(texture->pixels));
        map.pixels = std::shared_ptr<uint8_t[]>(owner, owner->data());
        baked_.maps.push_back(std::move(map));
        lightMapIndexOf[texture] = int(baked_.maps.size()) - 1;
    }

    // The nodes and triangles each step of the copy handles: a converted node and its triangles,
    // or the pieces the generator split a node into (none when it dropped it) and its triangles.
    struct Segment {
        size_t nodeBegin, nodeEnd, refBegin, refEnd;
        bool split;
    };
    std::vector<Segment> segments;
    const auto& nodes = qscene_->nodes;
    for (size_t nodeCursor = 0, refCursor = 0; refCursor < triangleRefs.size();) {
        LR_CHECK(nodeCursor < nodes.size(), "light-map triangles without their nodes");
        Segment segment{nodeCursor, nodeCursor, refCursor, refCursor, false};
        const qvn::Node* source = triangleRefs[refCursor].node;
        if (nodes[nodeCursor].get() == source) {
            ++nodeCursor;
        } else {
            segment.split = true;
            while (nodeCursor < nodes.size() && nodes[nodeCursor]->sourceNode == source)
                ++nodeCursor;
        }
        while (refCursor < triangleRefs.size() && triangleRefs[refCursor].node == source)
            ++refCursor;
        segment.nodeEnd = nodeCursor;
        segment.refEnd = refCursor;
        segments.push_back(segment);
    }

    // Every mesh with converted triangles gets its arrays before the copy, which writes each
    // triangle's own elements in parallel; a mesh none of whose triangles got a map keeps none.
    std::vector<uint8_t> converted(baked_.meshes.size(), 0);
    for (const LightMapTriangleRef& ref : triangleRefs)
        converted[size_t(ref.meshIndex)] = 1;
    for (size_t m = 0; m < baked_.meshes.size(); ++m) {
        if (!converted[m])
            continue;
        const size_t triangles = size_t(std::max(input_.meshes[m].triangleCount, 0));
        // Faulted in on the workers: on one core the first touch took longer than writing them.
        AssignPrefaulted(baked_.meshes[m].uv, 3 * triangles, pool);
        AssignPrefaulted(baked_.meshes[m].colours, 3 * triangles, pool);
        AssignPrefaulted(baked_.meshes[m].lightMap, triangles, pool);
    }
    written_ = std::make_unique<std::atomic<bool>[]>(baked_.meshes.size());
    for (size_t m = 0; m < baked_.meshes.size(); ++m)
        written_[m].store(false, std::memory_order_relaxed);
    WorkerPool::ParallelFor(pool, int(segments.size()), [&](int index) {
        const Segment& segment = segments[size_t(index)];
        if (segment.split)
            MatchLightMapTriangles(segment.nodeBegin, segment.nodeEnd, segment.refBegin, segment.refEnd);
        else
            CopyLightMapTriangles(segment.nodeBegin, segment.refBegin, segment.refEnd);
    });
    for (size_t m = 0; m < baked_.meshes.size(); ++m) {
        if (converted[m] && !written_[m].load(std::memory_order_relaxed))
            baked_.meshes[m] = BakedMesh{};
    }
    written_.reset();
}

int LightMapGenerator::LightMapIndex(const qvn::Node& node) const {
    auto it = lightMapIndexOf.find(node.lightMap.get());
    return it == lightMapIndexOf.end() ? -1 : it->second;
}

void LightMapGenerator::WriteTriangle(const LightMapTriangleRef& ref, const qvn::LightMapVertex* corners,
                                      int lightMap) {
    BakedMesh& baked = baked_.meshes[size_t(ref.meshIndex)];
    const size_t triangles = size_t(input_.meshes[size_t(ref.meshIndex)].triangleCount);
    const size_t h = size_t(ref.triangleIndex);
    LR_CHECK(h < triangles && baked.uv.size() == 3 * triangles && baked.colours.size() == 3 * triangles &&
                 baked.lightMap.size() == triangles,
             "light-map arrays of a mesh out of step");
    for (size_t c = 0; c < 3; ++c) {
        baked.uv[3 * h + c] = {corners[c].lmCoord[0] - kTexcoordOffset,
                               corners[c].lmCoord[1] - kTexcoordOffset};
        baked.colours[3 * h + c] = Vec3A{corners[c].color[0], corners[c].color[1], corners[c].color[2], 0.0f};
    }
    baked.lightMap[h] = lightMap;
    written_[size_t(ref.meshIndex)].store(true, std::memory_order_relaxed);
}

void LightMapGenerator::CopyLightMapTriangles(size_t nodeIndex, size_t refBegin, size_t refEnd) {
    const qvn::Node& node = *qscene_->nodes[nodeIndex];
    const int lightMap = LightMapIndex(node);
    for (size_t i = refBegin; i < refEnd; ++i) {
        const LightMapTriangleRef& ref = triangleRefs[i];
        if (lightMap < 0 || size_t(ref.renderableIndex) >= node.lightMapVertices.size())
            continue;
        const auto& list = node.lightMapVertices[size_t(ref.renderableIndex)];
        const size_t first = 3 * size_t(ref.triangleInRenderable);
        if (first + 3 <= list.size())
            WriteTriangle(ref, &list[first], lightMap);
    }
}

void LightMapGenerator::MatchLightMapTriangles(size_t nodeBegin, size_t nodeEnd, size_t refBegin,
                                               size_t refEnd) {
    // Pieces the generator dropped leave nodeBegin == nodeEnd: their triangles keep no light map.
    std::vector<qvn::Node*> pieces;
    for (size_t n = nodeBegin; n < nodeEnd; ++n)
        pieces.push_back(qscene_->nodes[n].get());
    if (pieces.empty())
        return;
    const auto same = [](const float* a, const float* b, int n, float sign) {
        for (int i = 0; i < n; ++i)
            if (a[i] != sign * b[i])
                return false;
        return true;
    };
    for (size_t i = refBegin; i < refEnd; ++i) {
        const LightMapTriangleRef& ref = triangleRefs[i];
        const BakeMesh& mesh = input_.meshes[size_t(ref.meshIndex)];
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
                if (renderables[r].material.get() != ref.material || r >= piece->lightMapVertices.size())
                    continue;
                const auto& v = renderables[r].vertices;
                const auto& list = piece->lightMapVertices[r];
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

void LightMapGenerator::EstimateMemory(LightMapBakeTarget& target, size_t* lightMapBytes,
                                       size_t* textureBytes, size_t* geometryBytes, float meshSize) {
    const qvn::ScenePtr qscene = BuildScene(target);
    lmgen::LmGen generator;
    generator.EstimateMemory(qscene, lightMapBytes, textureBytes, geometryBytes, meshSize);
}

bool LightMapGenerator::DumpImage(const std::string& folder, const std::wstring& name, int width, int height,
                                  const float* pixels, float scale, float offset) {
    if (folder.empty() || width <= 0 || height <= 0 || !pixels || scale == 0.0f)
        return false;
    std::vector<uint8_t> image(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        for (int k = 0; k < 3; ++k) {
            const float v = pixels[4 * i + size_t(k)];
            const float w = v > 1.0f ? 255.0f : v * 255.0f;
            const float byte = std::trunc(w / scale + offset);
            image[4 * i + size_t(k)] = uint8_t(std::clamp(byte, 0.0f, 255.0f));
        }
        image[4 * i + 3] = 255;
    }
    lmgen::LmGen writer;
    writer.SetDebugFolder(folder);
    return writer.SaveDebugImage(name, width, height, image.data());
}

}  // namespace bake
