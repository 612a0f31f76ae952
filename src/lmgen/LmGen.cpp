// The generator's order of steps and its lighting run.
#include "lmgen/LmGen.h"

#include "base/Check.h"
#include "base/WorkerPool.h"
#include "lmgen/Lighting.h"
#include "lmgen/RasterTarget.h"
#include "ortex/Decoder.h"
#include "qvn/Light.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <map>

namespace lmgen {
namespace {

// The texture's texels as R, G, B, A rows for the alpha lookup, or null when the texture carries
// none that can be read safely. Four-byte texels are read where they are, the texture kept alive.
std::shared_ptr<const Texels> MaterialTexels(const qvn::TexturePtr& texture) {
    const qvn::Texture& t = *texture;
    if (!t.pixels || t.width <= 0 || t.height <= 0)
        return nullptr;
    const size_t w = static_cast<size_t>(t.width), h = static_cast<size_t>(t.height);
    const auto& bytes = *t.pixels;
    if (t.format == qvn::Texture::kCompressedRGB || t.format == qvn::Texture::kCompressedRGBA) {
        if (w > 4096 || h > 4096)
            return nullptr;
        auto decoded = std::make_shared<std::vector<uint8_t>>(w * h * 4);
        if (!ortex::DecodeTextureChecked(decoded->data(), bytes.data(), bytes.size(), t.width, t.height, 0,
                                         0))
            return nullptr;
        const uint8_t* data = decoded->data();
        return Texels::View(t.width, t.height, 4 * w, data, std::move(decoded));
    }
    if (t.format == qvn::Texture::kRGBA8) {
        // Only a layout that the bytes actually hold is read.
        if (t.pitch < 0 || static_cast<size_t>(t.pitch) < 4 * w ||
            bytes.size() < static_cast<size_t>(t.pitch) * h)
            return nullptr;
        const std::shared_ptr<const void> keep(nullptr, [texture](const void*) {});
        return Texels::View(t.width, t.height, static_cast<size_t>(t.pitch), bytes.data(), keep);
    }
    // Other formats hold no alpha laid out as R, G, B, A: the surface counts as untextured here.
    return nullptr;
}

// Frees the polygons of an atlas's cells, keeping the cells' rectangles (the block of a split node
// goes with its last part).
void ReleasePolygons(LmLightMap& atlas) {
    for (LmNode* node : atlas.nodes) {
        for (auto& cell : node->cells) {
            cell->polygons = {};
            for (auto& sub : cell->subCells)
                sub->polygons = {};
        }
        node->polygons.reset();
    }
}

}  // namespace

// The lighting made beside the packing: it needs the converted triangles only, not where packing
// puts them. Its ray scene holds the triangles in the order of the node list it was made from,
// which is the packed scene's order as long as packing split no node.
struct LmGen::EarlyLighting {
    std::vector<qvn::NodePtr> nodes;  // the node list it was made from
    std::unique_ptr<Lighting> lighting;
    std::promise<void> madePromise;
    std::future<void> made;  // the buffers and the ray scene's arrays stand
    // Also the acceleration structure. Last, so that its thread is waited for before the rest goes.
    std::future<void> built;
};

LmGen::LmGen() = default;

LmGen::~LmGen() {
    SetDevice(nullptr);
}

void LmGen::SetWorkerCount(int count) {
    workerCount_ = count;
    pool_.reset();
}

WorkerPool* LmGen::Pool() {
    if (externalPool_)
        return externalPool_;
    const int count =
        std::clamp(workerCount_ > 0 ? workerCount_ : WorkerPool::UsableCores(), 1, Lighting::kMaxWorkers);
    if (count < 2)
        return nullptr;
    if (!pool_)
        pool_ = std::make_unique<WorkerPool>(count);
    return pool_.get();
}

void LmGen::SetDevice(RTCDevice device) {
    if (device)
        rtcRetainDevice(device);
    if (device_)
        rtcReleaseDevice(device_);
    device_ = device;
}

void LmGen::Generate(const qvn::ScenePtr& s, bool directional, bool ambientOcclusion, bool floats,
                     const LmProgressCallback& callback, float texel, const std::vector<Vector3f>* sky) {
    LR_CHECK(s, "no scene to generate light maps for");
    LR_CHECK(texel > 0 && std::isfinite(texel), "the texel size must be a positive length");
    LR_CHECK(device_, "the generator needs an embree device");
    scene = s;
    texelSize = texel;
    useDirectionalLights = directional;
    useAmbientOcclusion = ambientOcclusion;
    floatOutput = floats;
    CreateBinNodePool();
    progress = callback;
    if (sky)
        skyColors = *sky;
    else
        skyColors.clear();
    if (progress)
        progress(0, L"Preparing the lightmap generation... 1 / 2", true);

    // A generator starts from nothing, and is left with nothing when a step throws.
    ReleaseLightMaps();
    materials.clear();
    try {
        // The lighting needs the de-indexed triangles only: it is made beside the charts and the
        // packing.
        EarlyLighting early;
        {
            PhaseTimer timer(Phase(&BakePhases::charts));
            CollectMaterials();
            DeindexRenderables();
            StartEarlyLighting(early);
            BuildNodes();
            LayoutCells();
        }
        {
            PhaseTimer timer(Phase(&BakePhases::packing));
            SortAndGroupCells();
            PackLightMaps();
            AssignTexcoords();
            DestroyBinNodePool();
        }
        ComputeLighting(&early);
    } catch (...) {
        ReleaseLightMaps();
        DestroyBinNodePool();
        throw;
    }
    ReleaseLightMaps();
}

void LmGen::EstimateMemory(const qvn::ScenePtr& s, size_t* lightMapBytes, size_t* textureBytes,
                           size_t* geometryBytes, float texel) {
    LR_CHECK(s, "no scene to estimate");
    LR_CHECK(texel > 0 && std::isfinite(texel), "the texel size must be a positive length");
    *lightMapBytes = *textureBytes = *geometryBytes = 0;
    scene = s;
    texelSize = texel;
    CreateBinNodePool();
    ReleaseLightMaps();
    materials.clear();
    CollectMaterials();
    for (const auto& m : materials) {
        const auto dm = boost::dynamic_pointer_cast<qvn::DefaultMaterial>(m);
        if (dm && dm->texture && dm->texture->pixels)
            *textureBytes += dm->texture->pixels->size();
    }
    PrepareNodes(geometryBytes);
    LayoutCells();
    SortAndGroupCells();
    PackLightMaps();
    DestroyBinNodePool();
    *lightMapBytes = lightMaps.size() * static_cast<size_t>(lightMapAtlasSize) * lightMapAtlasSize * 4;
    ReleaseLightMaps();
}

void LmGen::StartEarlyLighting(EarlyLighting& early) {
    // Without a triangle there is no polygon and no atlas: nothing to light.
    const bool triangles =
        std::any_of(scene->nodes.begin(), scene->nodes.end(), [](const qvn::NodePtr& node) {
            return node && node->object &&
                   std::any_of(node->object->renderables.begin(), node->object->renderables.end(),
                               [](const qvn::Renderable& r) {
                                   return r.kind == qvn::Renderable::kSurface && r.indices.size() >= 3;
                               });
        });
    if (!triangles)
        return;
    // Workers of its own, as many as the preparation's (made here, not on the lighting's thread).
    WorkerPool* pool = nullptr;
    if (WorkerPool* preparation = Pool()) {
        if (!earlyPool_ || earlyPool_->Size() != preparation->Size())
            earlyPool_ = std::make_unique<WorkerPool>(preparation->Size());
        pool = earlyPool_.get();
    }
    early.nodes = scene->nodes;
    early.made = early.madePromise.get_future();
    early.built = std::async(std::launch::async, [this, &early, pool] {
        Lighting* lighting = nullptr;
        try {
            PhaseTimer timer(Phase(&BakePhases::rayArrays));
            early.lighting = CreateLighting(early.nodes, pool);
            lighting = early.lighting.get();
        } catch (...) {
            early.madePromise.set_exception(std::current_exception());
            return;
        }
        // From here on the caller may take the lighting over: only this pointer is read.
        early.madePromise.set_value();
        PhaseTimer timer(Phase(&BakePhases::geometryBuild));
        lighting->Scene().Build(device_);
    });
}

void LmGen::ComputeLighting() {
    ComputeLighting(nullptr);
}

void LmGen::ComputeLighting(EarlyLighting* early) {
    if (lightMaps.empty())
        return;  // nothing to light: spare the atlas-sized buffers
    std::unique_ptr<Lighting> lighting;
    // The acceleration structure is built (by embree's own threads) beside the packing or while
    // the first atlas is rasterised, which needs the lighting's buffers only; the lighting waits
    // for both. Declared after the lighting, so that a throw here waits for the build before the
    // scene goes.
    std::future<void> built;
    if (early && early->built.valid()) {
        if (scene->nodes == early->nodes) {
            early->made.get();  // rethrows the failure to make it
            lighting = std::move(early->lighting);
            built = std::move(early->built);
        } else {
            // Packing split a node, which reorders the ray scene's triangles (translucent hits
            // could see them in another order): the packed scene's lighting replaces it, and the
            // early one goes first, so that the two never exist together.
            early->built.wait();
            early->lighting.reset();
        }
    }
    if (!lighting) {
        {
            PhaseTimer timer(Phase(&BakePhases::rayArrays));
            lighting = CreateLighting(scene->nodes, Pool());
        }
        built = std::async(std::launch::async, [&] {
            PhaseTimer timer(Phase(&BakePhases::geometryBuild));
            lighting->Scene().Build(device_);
        });
    }
    lighting->SetLightMapCount(static_cast<int>(lightMaps.size()));
    for (size_t i = 0; i < lightMaps.size(); ++i) {
        {
            PhaseTimer timer(Phase(&BakePhases::finishing));
            lighting->SetCurrentLightMap(static_cast<int>(i));
            if (i > 0)
                lighting->ClearInput();  // SetSize left the first atlas's input clear
            RasterTarget target(lightMapAtlasSize, lighting->Positions(), lighting->Normals(),
                                lighting->MaterialIds());
            RasterizeAtlas(target, lightMaps[i]);
            // Done with once rasterised (the blank fill reads the cells' rectangles only): freed
            // before the lighting, whose buffers and ray scene make the bake's peak.
            ReleasePolygons(lightMaps[i]);
        }
        if (built.valid())
            built.get();  // rethrows the build's failure
        {
            PhaseTimer timer(Phase(&BakePhases::lighting));
            lighting->Start();
        }
        if (phases_) {
            const RayCounts counts = lighting->Counts();
            phases_->occlusionRays += counts.occlusion;
            phases_->intersectionRays += counts.intersection;
        }
        PhaseTimer timer(Phase(&BakePhases::finishing));
        FinishAtlas(lightMaps[i], *lighting);
    }
    PhaseTimer timer(Phase(&BakePhases::finishing));
    lighting->Stop();
}

std::unique_ptr<Lighting> LmGen::CreateLighting() {
    std::unique_ptr<Lighting> lighting = CreateLighting(scene->nodes, Pool());
    lighting->SetLightMapCount(static_cast<int>(lightMaps.size()));
    return lighting;
}

std::unique_ptr<Lighting> LmGen::CreateLighting(const std::vector<qvn::NodePtr>& sceneNodes,
                                                WorkerPool* pool) {
    auto lighting = std::make_unique<Lighting>();
    lighting->SetDevice(device_);
    lighting->SetWorkerCount(workerCount_);
    lighting->SetGroupedRays(groupedRays_);
    lighting->SetSize(lightMapAtlasSize, lightMapAtlasSize, pool);
    lighting->SetUseAmbientOcclusion(useAmbientOcclusion);
    lighting->SetUseDirectionalLights(useDirectionalLights);
    lighting->SetProgress(progress);
    lighting->SetSkyColors(skyColors);

    // Each distinct texture is read once, on the workers, and shared by the materials naming it.
    std::vector<boost::shared_ptr<qvn::DefaultMaterial>> defaults(materials.size());
    std::vector<qvn::TexturePtr> textures;
    std::map<const qvn::Texture*, size_t> textureIndex;
    for (size_t i = 0; i < materials.size(); ++i) {
        defaults[i] = boost::dynamic_pointer_cast<qvn::DefaultMaterial>(materials[i]);
        const qvn::TexturePtr t = defaults[i] ? defaults[i]->texture : nullptr;
        if (t && textureIndex.emplace(t.get(), textures.size()).second)
            textures.push_back(t);
    }
    std::vector<std::shared_ptr<const Texels>> texels(textures.size());
    WorkerPool::ParallelFor(pool, static_cast<int>(textures.size()),
                            [&](int i) { texels[size_t(i)] = MaterialTexels(textures[size_t(i)]); });
    for (const auto& dm : defaults) {
        if (!dm) {
            lighting->AddMaterial(Vector3f::Zero(), Vector3f::Zero(), false, 0, 0, 1, 1, nullptr,
                                  Matrix3f::Identity());
            continue;
        }
        std::shared_ptr<const Texels> t = dm->texture ? texels[textureIndex.at(dm->texture.get())] : nullptr;
        const Matrix3f matrix = t ? dm->texture->textureMatrix : Matrix3f::Identity();
        lighting->AddMaterial(dm->ambient, dm->diffuse.head<3>(), 1, dm->diffuse.w(), std::move(t), matrix);
    }

    // The surfaces that cast shadows, in scene order; each is written into the ray scene's arrays
    // by the workers.
    struct Surface {
        const qvn::Renderable* renderable;
        int material;
        Affine3f transform;
    };
    std::vector<Surface> surfaces;
    std::vector<size_t> vertexCounts, triangleCounts;
    size_t renderables = 0;  // at most as many surfaces: each list sized once
    for (const auto& node : sceneNodes)
        if (node && node->object)
            renderables += node->object->renderables.size();
    surfaces.reserve(renderables);
    vertexCounts.reserve(renderables);
    triangleCounts.reserve(renderables);
    for (const auto& node : sceneNodes) {
        if (!node || !node->object || (node->flags & qvn::Node::kNoLightMapGeometry))
            continue;
        const Affine3f transform(node->transform);
        for (const auto& r : node->object->renderables) {
            if (r.kind != qvn::Renderable::kSurface)
                continue;
            surfaces.push_back({&r, static_cast<int>(materialIndex.at(r.material)), transform});
            vertexCounts.push_back(r.vertices.size());
            triangleCounts.push_back(r.indices.size() / 3);
        }
    }
    const auto write = [&](size_t g, RayScene::GeometryWriter& out) {
        const Surface& s = surfaces[g];
        const qvn::Renderable& r = *s.renderable;
        for (size_t i = 0; i < r.vertices.size(); ++i) {
            const qvn::Vertex& v = r.vertices[i];
            out.Vertex(i, s.transform * Vector3f(v.position[0], v.position[1], v.position[2]), v.u, v.v);
        }
        for (size_t t = 0; t + 2 < r.indices.size(); t += 3)
            out.Triangle(t / 3, r.indices[t], r.indices[t + 1], r.indices[t + 2], s.material);
    };

    for (const auto& light : scene->lights) {
        if (!light)
            continue;
        switch (light->type) {
            case qvn::Light::kOmni:
                if (const auto l = boost::dynamic_pointer_cast<qvn::OmniLight>(light))
                    lighting->AddOmniLight(l->color, l->position);
                break;
            case qvn::Light::kSpot:
                if (const auto l = boost::dynamic_pointer_cast<qvn::SpotLight>(light))
                    lighting->AddSpotLight(l->color, l->position, l->direction, l->innerConeAngle,
                                           l->outerConeAngle);
                break;
            case qvn::Light::kDirectional:
                if (const auto l = boost::dynamic_pointer_cast<qvn::DirectionalLight>(light))
                    lighting->AddDirectionalLight(l->color, l->direction);
                break;
            case qvn::Light::kLEM:
                if (const auto l = boost::dynamic_pointer_cast<qvn::LEMLight>(light))
                    lighting->AddLEMLight(l->color, l->vertices, l->normals);
                break;
            default:
                break;
        }
    }
    if (progress)
        progress(0, L"Preparing the lightmap generation... 2 / 2", true);
    // Corners that already lie in world space, three a triangle in order (as the bake's own scene
    // holds them), are traced where they lie instead of copied into arrays of the ray scene's own:
    // a million triangles' copy was some 100 MB of fresh memory and the build waited for it. Only
    // where every shadow is an occlusion test (no material lets light through), whose answer does
    // not depend on how the triangles are grouped; a closest hit between two triangles at the same
    // distance could.
    const auto inPlace = [](const Surface& s) {
        const qvn::Renderable& r = *s.renderable;
        if (!(s.transform.matrix() == Matrix4f::Identity()) || r.vertices.size() != r.indices.size() ||
            r.indices.size() % 3 != 0)
            return false;
        for (size_t i = 0; i < r.indices.size(); ++i)
            if (r.indices[i] != i)
                return false;
        return true;
    };
    if (!surfaces.empty() && !lighting->Scene().HasTranslucency() &&
        std::all_of(surfaces.begin(), surfaces.end(), inPlace)) {
        std::vector<RayScene::SharedCorners> shared;
        shared.reserve(surfaces.size());
        for (const Surface& s : surfaces) {
            if (s.renderable->indices.empty())
                continue;  // nothing to trace, and no corners to point at
            RayScene::SharedCorners corners;
            corners.first = reinterpret_cast<const uint8_t*>(s.renderable->vertices.data());
            corners.stride = sizeof(qvn::Vertex);
            corners.uvOffset = offsetof(qvn::Vertex, u);
            corners.triangles = s.renderable->indices.size() / 3;
            corners.material = s.material;
            shared.push_back(corners);
        }
        // The nodes hold the renderables, and with them the corners, as long as the lighting lives.
        lighting->ShareGeometry(std::move(shared), std::make_shared<std::vector<qvn::NodePtr>>(sceneNodes));
        return lighting;
    }
    lighting->BuildGeometry(vertexCounts, triangleCounts, write, pool);
    return lighting;
}

}  // namespace lmgen
