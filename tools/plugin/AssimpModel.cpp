#include "AssimpModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// An up axis with its direction: 0 x, 1 y, 2 z; sign +1 or -1.
struct Axis {
    int index = 1;
    int sign = 1;
};

// The up axis of the coordinates that Assimp delivers for scene: the file's own where its format
// names one, else fallback.
Axis DeliveredUpAxis(const aiScene* scene, Axis fallback) {
    const aiMetadata* meta = scene->mMetaData;
    if (!meta)
        return fallback;
    int32_t axis = -1, sign = 1;
    if (meta->Get(std::string("UpAxis"), axis) && axis >= 0 && axis <= 2) {
        meta->Get(std::string("UpAxisSign"), sign);
        return {axis, sign < 0 ? -1 : 1};
    }
    // These importers turn the file's own up axis into y.
    aiString format;
    if (meta->Get(std::string("SourceAsset_Format"), format)) {
        const QString name = QString::fromUtf8(format.C_Str());
        for (const char* prefix : {"Collada", "glTF", "Discreet 3DS"})
            if (name.startsWith(QLatin1String(prefix)))
                return {1, 1};
    }
    return fallback;
}

// The rotation that turns `up` into +z (a rotation, so a model is never mirrored).
aiMatrix3x3 RotationToZUp(Axis up) {
    const float s = float(up.sign);
    switch (up.index) {
        case 0:  // x up: (x, y, z) -> (-s z, y, s x)
            return aiMatrix3x3(0, 0, -s, 0, 1, 0, s, 0, 0);
        case 1:  // y up: (x, y, z) -> (x, -s z, s y)
            return aiMatrix3x3(1, 0, 0, 0, 0, -s, 0, s, 0);
        default:  // z up: (x, y, z) -> (x, s y, s z)
            return aiMatrix3x3(1, 0, 0, 0, s, 0, 0, 0, s);
    }
}

Vec3 ToVec3(const aiVector3D& v) {
    return {v.x, v.y, v.z};
}

wire::MaterialInfo ReadMaterial(const aiMaterial* m) {
    wire::MaterialInfo info;
    aiColor3D c(0.8f, 0.8f, 0.8f);
    m->Get(AI_MATKEY_COLOR_DIFFUSE, c);
    info.diffuse = {c.r, c.g, c.b};
    aiColor3D a(c);
    m->Get(AI_MATKEY_COLOR_AMBIENT, a);
    info.ambient = {a.r, a.g, a.b};
    if (info.ambient == Vec3{0, 0, 0})
        info.ambient = info.diffuse;
    aiColor3D s(0, 0, 0);
    m->Get(AI_MATKEY_COLOR_SPECULAR, s);
    info.specular = {s.r, s.g, s.b};
    float shininess = 0;
    m->Get(AI_MATKEY_SHININESS, shininess);
    info.specularFactor = std::isfinite(shininess) && shininess > 0 ? shininess : 10.0f;
    float opacity = 1;
    m->Get(AI_MATKEY_OPACITY, opacity);
    info.opacity = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f;
    float ior = 1;
    if (info.opacity < 1)
        m->Get(AI_MATKEY_REFRACTI, ior);
    info.refractionIndex = std::isfinite(ior) && ior > 0 ? ior : 1.0f;
    float reflectivity = 0;
    m->Get(AI_MATKEY_REFLECTIVITY, reflectivity);
    info.reflection = std::isfinite(reflectivity) ? std::clamp(reflectivity, 0.0f, 1.0f) : 0.0f;
    info.diffuseFactor = 1;
    return info;
}

QString TexturePath(const aiScene* scene, const aiMaterial* m, const QDir& modelDir,
                    const QString& textureFolder, unsigned materialIndex) {
    aiString file;
    if (m->GetTexture(aiTextureType_DIFFUSE, 0, &file) != AI_SUCCESS)
        return {};
    const QString name = QString::fromUtf8(file.C_Str());
    if (name.startsWith('*') || scene->GetEmbeddedTexture(file.C_Str())) {
        const aiTexture* t = scene->GetEmbeddedTexture(file.C_Str());
        if (!t || t->mHeight != 0)
            return {};  // only compressed embedded images are kept
        QDir().mkpath(textureFolder);
        // The format hint comes from the file: keep letters and digits only.
        QString hint;
        for (QChar ch : QString::fromLatin1(t->achFormatHint).left(4))
            if (ch.isLetterOrNumber())
                hint += ch.toLower();
        const QString path =
            QDir(textureFolder)
                .filePath(
                    QStringLiteral("embedded-%1.%2").arg(materialIndex).arg(hint.isEmpty() ? "bin" : hint));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(reinterpret_cast<const char*>(t->pcData), qint64(t->mWidth));
        return path;
    }
    QString relative = name;
    relative.replace('\\', '/');
    const QString path = QDir::isAbsolutePath(relative) ? relative : modelDir.filePath(relative);
    return QFileInfo::exists(path) ? QFileInfo(path).absoluteFilePath() : QString();
}

// Threads for the plug-in's own passes over a model's arrays.
int ThreadCount() {
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// body(part) for part 0 .. parts - 1, each on a thread of its own (the caller takes part 0).
template <typename Body>
void RunParts(int parts, const Body& body) {
    std::vector<std::thread> threads;
    for (int part = 1; part < parts; ++part)
        threads.emplace_back([&body, part] { body(part); });
    body(0);
    for (std::thread& t : threads)
        t.join();
}

// body(begin, end) over 0 .. count split into about equal ranges, one per thread.
template <typename Body>
void ForRanges(size_t count, const Body& body) {
    const int parts = count < 65536 ? 1 : ThreadCount();
    RunParts(parts, [&](int part) {
        body(count * size_t(part) / size_t(parts), count * size_t(part + 1) / size_t(parts));
    });
}

uint64_t VertexHash(const wire::ModelVertex& v) {
    uint32_t words[sizeof(wire::ModelVertex) / 4];
    std::memcpy(words, &v, sizeof words);
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t w : words)
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
}

// Joins the mesh's vertices whose records are bit for bit the same, as a file that gives every
// face corner a vertex of its own needs: the renderer fills missing normals from the faces that
// share a vertex, so without the join such a model would be shaded flat. The kept vertices stay
// in the order of their first use, whatever the number of threads: each thread takes the vertices
// of its share of the hash values, in index order, and the new numbering is made in one pass.
void JoinIdenticalVertices(PluginMesh& mesh) {
    std::vector<wire::ModelVertex>& vertices = mesh.vertices;
    const size_t n = vertices.size();
    if (n < 2)
        return;
    std::vector<uint64_t> hashes(n);
    ForRanges(n, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            hashes[i] = VertexHash(vertices[i]);
    });
    // first[i]: the first vertex with i's record.
    std::vector<uint32_t> first(n);
    const int parts = n < 65536 ? 1 : ThreadCount();
    RunParts(parts, [&](int part) {
        std::vector<uint32_t> mine;
        for (size_t i = 0; i < n; ++i)
            if (int((hashes[i] >> 40) % uint64_t(parts)) == part)
                mine.push_back(uint32_t(i));
        size_t capacity = 16;
        while (capacity < 2 * mine.size())
            capacity *= 2;
        constexpr uint32_t kEmpty = ~0u;
        std::vector<uint32_t> table(capacity, kEmpty);
        for (uint32_t i : mine) {
            for (size_t slot = hashes[i] & (capacity - 1);; slot = (slot + 1) & (capacity - 1)) {
                const uint32_t k = table[slot];
                if (k == kEmpty) {
                    table[slot] = first[i] = i;
                    break;
                }
                if (hashes[k] == hashes[i] &&
                    std::memcmp(&vertices[k], &vertices[i], sizeof(wire::ModelVertex)) == 0) {
                    first[i] = k;
                    break;
                }
            }
        }
    });
    // Renumber: a kept vertex takes the next number, a joined one its first's (already numbered).
    uint32_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (first[i] == i) {
            if (kept != i)
                vertices[kept] = vertices[i];
            first[i] = kept++;
        } else {
            first[i] = first[first[i]];
        }
    }
    if (kept == n)
        return;
    vertices.resize(kept);
    vertices.shrink_to_fit();
    ForRanges(mesh.faces.size(), [&](size_t begin, size_t end) {
        for (size_t f = begin; f < end; ++f)
            for (int32_t& index : mesh.faces[f].indices)
                index = int32_t(first[size_t(index)]);
    });
}

}  // namespace

std::optional<PluginModel> LoadAssimpModel(const QString& path, float scale, const QString& textureFolder,
                                           QString* error, UpAxis up) {
    // A FIFO or device in place of the model would block the reader.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("not a regular file");
        return std::nullopt;
    }
    Assimp::Importer importer;
    const aiScene* scene =
        // No smooth normals and no vertex join from Assimp: both run on one core, the renderer fills
        // missing normals on its workers, and the join below runs on all cores.
        importer.ReadFile(path.toStdString(),
                          aiProcess_Triangulate | aiProcess_SortByPType | aiProcess_FindInvalidData);
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        *error = QString::fromUtf8(importer.GetErrorString());
        return std::nullopt;
    }
    const aiMatrix3x3 zUp = RotationToZUp(DeliveredUpAxis(scene, {up == UpAxis::Z ? 2 : 1, 1}));
    auto toZUp = [&](const aiVector3D& v) { return ToVec3(zUp * v); };

    PluginModel model;
    model.name = QFileInfo(path).completeBaseName();
    const QDir modelDir = QFileInfo(path).absoluteDir();

    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* m = scene->mMaterials[i];
        model.materials.push_back({ReadMaterial(m), TexturePath(scene, m, modelDir, textureFolder, i)});
    }
    if (model.materials.empty()) {
        wire::MaterialInfo grey;
        grey.ambient = grey.diffuse = {0.8f, 0.8f, 0.8f};
        grey.diffuseFactor = grey.opacity = grey.refractionIndex = 1;
        model.materials.push_back({grey, {}});
    }

    // Meshes in world space: every node's transform applied to its meshes.
    std::function<void(const aiNode*, const aiMatrix4x4&)> visit = [&](const aiNode* node,
                                                                       const aiMatrix4x4& parent) {
        const aiMatrix4x4 world = parent * node->mTransformation;
        aiMatrix3x3 normalMatrix(world);
        normalMatrix.Inverse().Transpose();
        for (unsigned k = 0; k < node->mNumMeshes; ++k) {
            const aiMesh* mesh = scene->mMeshes[node->mMeshes[k]];
            if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
                continue;
            PluginMesh out;
            const int material =
                int(std::min<unsigned>(mesh->mMaterialIndex, unsigned(model.materials.size()) - 1));
            out.vertices.resize(mesh->mNumVertices);
            out.faces.reserve(mesh->mNumFaces);
            ForRanges(mesh->mNumVertices, [&](size_t begin, size_t end) {
                for (size_t v = begin; v < end; ++v) {
                    wire::ModelVertex& mv = out.vertices[v];
                    mv = {};
                    const Vec3 p = toZUp(world * mesh->mVertices[v]);
                    mv.position[0] = p.x;
                    mv.position[1] = p.y;
                    mv.position[2] = p.z;
                    if (mesh->mNormals) {
                        aiVector3D n = normalMatrix * mesh->mNormals[v];
                        n.Normalize();
                        const Vec3 nz = toZUp(n);
                        mv.normal[0] = std::isfinite(nz.x) ? nz.x : 0;
                        mv.normal[1] = std::isfinite(nz.y) ? nz.y : 0;
                        mv.normal[2] = std::isfinite(nz.z) ? nz.z : 1;
                    }
                    if (mesh->mTextureCoords[0]) {
                        mv.frontUV[0] = mv.backUV[0] = mesh->mTextureCoords[0][v].x;
                        mv.frontUV[1] = mv.backUV[1] = 1.0f - mesh->mTextureCoords[0][v].y;
                    }
                }
            });
            for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
                const aiFace& face = mesh->mFaces[f];
                if (face.mNumIndices != 3)
                    continue;
                out.faces.push_back(
                    {{int32_t(face.mIndices[0]), int32_t(face.mIndices[1]), int32_t(face.mIndices[2])},
                     material | (material << 16)});
            }
            if (out.faces.empty())
                continue;
            // A mesh with more vertices than faces gives corners vertices of their own (as OBJ and
            // STL files come): joining pays. One that shares its vertices already is left alone.
            if (out.vertices.size() > out.faces.size())
                JoinIdenticalVertices(out);
            model.meshes.push_back(std::move(out));
        }
        for (unsigned c = 0; c < node->mNumChildren; ++c)
            visit(node->mChildren[c], world);
    };
    visit(scene->mRootNode, aiMatrix4x4());
    if (model.meshes.empty()) {
        *error = QStringLiteral("the file holds no triangles");
        return std::nullopt;
    }

    Vec3 lo, hi;
    model.bounds(&lo, &hi);
    if (scale <= 0) {
        const float extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
        scale = extent > 0 && extent < 50 ? 39.37f : 1.0f;  // metre-sized models become inches
    }
    // Scale, then stand the model on the ground plane z = 0.
    for (auto& mesh : model.meshes)
        for (auto& v : mesh.vertices) {
            v.position[0] *= scale;
            v.position[1] *= scale;
            v.position[2] = (v.position[2] - lo.z) * scale;
        }
    auto place = [&](Vec3 p) { return Vec3{p.x * scale, p.y * scale, (p.z - lo.z) * scale}; };

    for (unsigned i = 0; i < scene->mNumLights; ++i) {
        const aiLight* light = scene->mLights[i];
        const aiNode* node = scene->mRootNode->FindNode(light->mName);
        aiMatrix4x4 world;
        for (const aiNode* n = node; n; n = n->mParent)
            world = n->mTransformation * world;
        const Vec3 position = place(toZUp(world * light->mPosition));
        const aiColor3D c = light->mColorDiffuse;
        const Vec3 colour{c.r * 50, c.g * 50, c.b * 50};
        if (!std::isfinite(position.x + position.y + position.z + colour.x + colour.y + colour.z))
            continue;
        if (light->mType == aiLightSource_POINT) {
            model.omniLights.push_back({colour, position});
        } else if (light->mType == aiLightSource_SPOT) {
            aiMatrix3x3 rotation(world);
            const Vec3 direction = toZUp(rotation * light->mDirection);
            if (Length(direction) > 0 && std::isfinite(light->mAngleOuterCone))
                model.spotLights.push_back(
                    {colour, position, direction, light->mAngleInnerCone, light->mAngleOuterCone});
        }
    }

    model.camera = model.overviewCamera();
    model.background = MidsummerInMunich(12, 0);
    return model;
}
