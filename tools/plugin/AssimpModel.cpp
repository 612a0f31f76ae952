#include "AssimpModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <FreeImage.h>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/BitmapFile.h"
#include "base/FreeImageStdio.h"
#include "base/ImageFileHeader.h"
#include "base/WorkerPool.h"
#include "OpacityCache.h"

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

// The file that a material's texture of `type` names: an embedded image is written into
// textureFolder first. Empty when there is none (or an embedded one that cannot be kept).
QString TextureFile(const aiScene* scene, const aiMaterial* m, aiTextureType type, const QDir& modelDir,
                    const QString& textureFolder, const QString& embeddedName) {
    aiString file;
    if (m->GetTexture(type, 0, &file) != AI_SUCCESS)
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
                .filePath(QStringLiteral("%1.%2").arg(embeddedName, hint.isEmpty() ? "bin" : hint));
        const QByteArray bytes(reinterpret_cast<const char*>(t->pcData), qsizetype(t->mWidth));
        // A file that holds these bytes already is left as it is: its stamp keys the folds made of it.
        QFile out(path);
        if (QFileInfo(path).isFile() && QFileInfo(path).size() == bytes.size() &&
            out.open(QIODevice::ReadOnly) && out.readAll() == bytes)
            return path;
        out.close();
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return {};
        return path;
    }
    QString relative = name;
    relative.replace('\\', '/');
    return QFileInfo(QDir::isAbsolutePath(relative) ? relative : modelDir.filePath(relative))
        .absoluteFilePath();
}

// The header of the texture at path, with why it cannot serve in `problem`: read and judged without
// decoding a pixel. A file that is damaged, cut short, of a format that cannot be read, or whose walk
// and decode would pass the work limit is refused here (a file of a gigabyte of empty chunks within
// milliseconds); its size is not, since the viewer reduces a texture that is too large for its room.
ImageFileHeader ReadTextureHeader(const QString& path) {
    ImageFileHeader header;
    const QFileInfo info(path);
    if (!info.exists()) {
        header.problem = "no such file";
    } else if (!info.isFile()) {
        header.problem = "not a regular file";
    } else {
        ImageLimits limits;
        limits.maxSide = std::numeric_limits<int>::max();
        limits.maxPixels = std::numeric_limits<int64_t>::max();
        ReadImageFileHeader(QFile::encodeName(path).constData(), limits, header);
    }
    return header;
}

// The 32-bit form of the image at path, or null with *why; *transparent: whether the image has an
// alpha channel in use or a transparent colour.
FIBITMAP* Load32(const QString& path, QString* why, bool* transparent = nullptr) {
    FIBITMAP* image = LoadBitmapFile(QFile::encodeName(path).constData());
    if (!image) {
        *why = QStringLiteral("%1 cannot be decoded").arg(path);
        return nullptr;
    }
    if (transparent)
        *transparent = FreeImage_IsTransparent(image);
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(image);
    FreeImage_Unload(image);
    if (!converted)
        *why = QStringLiteral("no memory to convert %1").arg(path);
    return converted;
}

BYTE ColourByte(float v) {
    return BYTE(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// An opacity map folded into a texture's alpha, since the viewer takes one texture a material: the
// colours of the diffuse texture (or the plain diffuse colour without one) with their alpha times
// the map's opacity, which is the map's alpha where it has one and its grey level otherwise. Null,
// with *why, when an image cannot be decoded (both passed their header checks).
FIBITMAP* CombineOpacity(const QString& diffusePath, const QString& opacityPath, const Vec3& diffuse,
                         QString* why) {
    bool maskHasAlpha = false;
    FIBITMAP* mask = Load32(opacityPath, why, &maskHasAlpha);
    if (!mask)
        return nullptr;
    const int mw = int(FreeImage_GetWidth(mask)), mh = int(FreeImage_GetHeight(mask));
    FIBITMAP* base = diffusePath.isEmpty() ? FreeImage_Allocate(mw, mh, 32) : Load32(diffusePath, why);
    if (!base) {
        if (diffusePath.isEmpty())
            *why = QStringLiteral("no memory for the folded image");
        FreeImage_Unload(mask);
        return nullptr;
    }
    const int w = int(FreeImage_GetWidth(base)), h = int(FreeImage_GetHeight(base));
    if (diffusePath.isEmpty()) {
        for (int y = 0; y < h; ++y) {
            BYTE* row = FreeImage_GetScanLine(base, y);
            for (int x = 0; x < w; ++x) {
                BYTE* px = row + 4 * x;
                px[FI_RGBA_RED] = ColourByte(diffuse.x), px[FI_RGBA_GREEN] = ColourByte(diffuse.y);
                px[FI_RGBA_BLUE] = ColourByte(diffuse.z), px[FI_RGBA_ALPHA] = 255;
            }
        }
    }
    if (mw != w || mh != h) {
        FIBITMAP* scaled = FreeImage_Rescale(mask, w, h, FILTER_BILINEAR);
        FreeImage_Unload(mask);
        mask = scaled;
    }
    if (!mask) {
        *why = QStringLiteral("no memory to scale the opacity map");
        FreeImage_Unload(base);
        return nullptr;
    }
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(base, y);
        const BYTE* m = FreeImage_GetScanLine(mask, y);
        for (int x = 0; x < w; ++x) {
            const BYTE* mp = m + 4 * x;
            const int opacity =
                maskHasAlpha
                    ? mp[FI_RGBA_ALPHA]
                    : (299 * mp[FI_RGBA_RED] + 587 * mp[FI_RGBA_GREEN] + 114 * mp[FI_RGBA_BLUE] + 500) / 1000;
            BYTE& alpha = row[4 * x + FI_RGBA_ALPHA];
            alpha = BYTE((alpha * opacity + 127) / 255);
        }
    }
    FreeImage_Unload(mask);
    return base;
}

bool WritePng(FIBITMAP* image, FILE* file) {
    FreeImageIO io = StdioFreeImageIO();
    io.write_proc = [](void* buffer, unsigned size, unsigned count, fi_handle handle) -> unsigned {
        return unsigned(std::fwrite(buffer, size, count, static_cast<FILE*>(handle)));
    };
    return FreeImage_SaveToHandle(FIF_PNG, image, &io, file, 0);
}

QString MaterialName(const aiMaterial* m, unsigned index) {
    aiString name;
    if (m->Get(AI_MATKEY_NAME, name) == AI_SUCCESS && name.length > 0)
        return QString::fromUtf8(name.C_Str());
    return QStringLiteral("#%1").arg(index);
}

// The texture paths that a model's materials get: each file's header read once, each problem said
// once (naming the first material it concerns), and each distinct fold of an opacity map made once
// and kept in the opacity cache for later runs.
class MaterialTextures {
public:
    MaterialTextures(const aiScene* scene, const QDir& modelDir, const QString& textureFolder,
                     OpacityCache& cache, QStringList* warnings)
        : scene_(scene)
        , modelDir_(modelDir)
        , textureFolder_(textureFolder)
        , cache_(cache)
        , warnings_(warnings) {}

    // A material's diffuse texture, with a separate opacity map folded into its alpha. A texture
    // that is missing or cannot be read is reported and left off.
    QString forMaterial(const aiMaterial* m, unsigned index, const Vec3& diffuse) {
        const QString name = MaterialName(m, index);
        QString texture = TextureFile(scene_, m, aiTextureType_DIFFUSE, modelDir_, textureFolder_,
                                      QStringLiteral("embedded-%1").arg(index));
        if (!usable(texture, name))
            texture.clear();
        const QString opacity = TextureFile(scene_, m, aiTextureType_OPACITY, modelDir_, textureFolder_,
                                            QStringLiteral("embedded-%1-opacity").arg(index));
        // A map that is the diffuse texture itself says its alpha is meant: that is used already.
        if (opacity == texture || !usable(opacity, name))
            return texture;
        return folded(texture, opacity, diffuse, name);
    }

private:
    // The fold holds the texture and the map decoded, 4 bytes a pixel, and one more picture of the
    // texture's size (the map scaled to it, or the texture's decoded form before its 32-bit copy):
    // this bounds the plug-in's own memory while it folds. An 8192 x 4096 texture with a map of its
    // size takes 384 MiB; an 8192 x 8192 one is not folded.
    static constexpr int64_t kFoldByteCap = int64_t(512) << 20;

    const ImageFileHeader& header(const QString& file) {
        auto it = headers_.find(file);
        if (it == headers_.end())
            it = headers_.emplace(file, ReadTextureHeader(file)).first;
        return it->second;
    }

    bool usable(const QString& file, const QString& material) {
        if (file.isEmpty())
            return false;
        const std::string& problem = header(file).problem;
        if (!problem.empty())
            say(file, QStringLiteral("material \"%1\": texture %2: %3; left off")
                          .arg(material, file, QString::fromStdString(problem)));
        return problem.empty();
    }

    // The texture with the opacity map folded in (texture empty: the plain colour), or, where that
    // cannot be made, the texture alone, said once per fold.
    QString folded(const QString& texture, const QString& opacity, const Vec3& colour,
                   const QString& material) {
        // The colour is part of the result only where there is no texture.
        QByteArray salt;
        if (texture.isEmpty())
            for (float channel : {colour.x, colour.y, colour.z})
                salt += char(ColourByte(channel));
        const QString pair = texture + '\n' + opacity + '\n' + QString::fromLatin1(salt.toHex());
        auto it = folds_.find(pair);
        if (it == folds_.end())
            it = folds_.emplace(pair, fold(texture, opacity, colour, salt, material)).first;
        return it->second;
    }

    QString fold(const QString& texture, const QString& opacity, const Vec3& colour, const QByteArray& salt,
                 const QString& material) {
        auto notFolded = [&](const QString& why) {
            say(texture + '\n' + opacity,
                QStringLiteral("material \"%1\": opacity map %2 not folded into %3: %4; %5")
                    .arg(material, opacity, texture.isEmpty() ? QStringLiteral("its colour") : texture, why,
                         texture.isEmpty() ? QStringLiteral("left off")
                                           : QStringLiteral("the texture goes without it")));
            return texture;
        };
        // The fold takes the texture's size, or the map's without one.
        const ImageFileHeader& size = header(texture.isEmpty() ? opacity : texture);
        const ImageFileHeader& map = header(opacity);
        const int64_t bytes = 4 * (2 * int64_t(size.width) * size.height + int64_t(map.width) * map.height);
        if (bytes > kFoldByteCap)
            return notFolded(QStringLiteral("at %1 x %2 pixels with a map of %3 x %4 it would take %5 MiB of "
                                            "the plug-in's memory, past its fold cap of %6 MiB")
                                 .arg(size.width)
                                 .arg(size.height)
                                 .arg(map.width)
                                 .arg(map.height)
                                 .arg((bytes + (1 << 20) - 1) >> 20)
                                 .arg(kFoldByteCap >> 20));
        const QString key =
            OpacityCache::Key(texture.isEmpty() ? QStringList{opacity} : QStringList{texture, opacity}, salt);
        if (key.isEmpty())
            return notFolded(QStringLiteral("a file went away"));
        if (QString kept = cache_.find(key); !kept.isEmpty())
            return kept;
        QString why;
        FIBITMAP* image = CombineOpacity(texture, opacity, colour, &why);
        if (!image)
            return notFolded(why);
        const QString stored = cache_.store(
            key, [image](FILE* file) { return WritePng(image, file); }, &why);
        FreeImage_Unload(image);
        return stored.isEmpty() ? notFolded(why) : stored;
    }

    void say(const QString& subject, const QString& line) {
        if (warnings_ && said_.insert(subject).second)
            warnings_->append(line);
    }

    const aiScene* scene_;
    QDir modelDir_;
    QString textureFolder_;
    OpacityCache& cache_;
    QStringList* warnings_;
    std::map<QString, ImageFileHeader> headers_;
    std::map<QString, QString> folds_;  // by texture, map and colour: what the materials get
    std::set<QString> said_;
};

// The light a material gives off: its emission colour times the format's emission strength, none
// (zero) for a colour that is not finite.
Vec3 Emission(const aiMaterial* m) {
    aiColor3D e(0, 0, 0);
    if (m->Get(AI_MATKEY_COLOR_EMISSIVE, e) != AI_SUCCESS)
        return {0, 0, 0};
    float strength = 1;
    m->Get(AI_MATKEY_EMISSIVE_INTENSITY, strength);
    const Vec3 c{std::max(0.0f, e.r * strength), std::max(0.0f, e.g * strength),
                 std::max(0.0f, e.b * strength)};
    return std::isfinite(c.x + c.y + c.z) ? c : Vec3{0, 0, 0};
}

// Threads for the plug-in's own passes over a model's arrays.
int ThreadCount() {
    return std::clamp(WorkerPool::UsableCores(), 1, 8);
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

// Appends the mesh's triangles (9 floats each) to a light-emitting mesh's. A light shines to the
// side its triangle's corners turn counter-clockwise toward; where the file gives normals that
// point the other way, the corners are swapped so that it shines where the surface faces. A
// triangle without area has no side and is left out.
void AddEmittingTriangles(const PluginMesh& mesh, std::vector<float>& out) {
    for (const wire::ModelFace& f : mesh.faces) {
        const wire::ModelVertex* v[3] = {&mesh.vertices[size_t(f.indices[0])],
                                         &mesh.vertices[size_t(f.indices[1])],
                                         &mesh.vertices[size_t(f.indices[2])]};
        Vec3 p[3], normals{0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            p[k] = {v[k]->position[0], v[k]->position[1], v[k]->position[2]};
            normals = normals + Vec3{v[k]->normal[0], v[k]->normal[1], v[k]->normal[2]};
        }
        const Vec3 facing = Cross(p[1] - p[0], p[2] - p[0]);
        if (!(Length(facing) > 0))
            continue;
        if (Dot(facing, normals) < 0)
            std::swap(p[1], p[2]);
        for (const Vec3& q : p)
            out.insert(out.end(), {q.x, q.y, q.z});
    }
}

}  // namespace

std::optional<PluginModel> LoadAssimpModel(const QString& path, float scale, const QString& textureFolder,
                                           QString* error, UpAxis up, QStringList* warnings,
                                           OpacityCache* opacityCache) {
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

    std::optional<OpacityCache> ownCache;
    if (!opacityCache)
        opacityCache = &ownCache.emplace(QDir(textureFolder).filePath(QStringLiteral("opacity")));
    MaterialTextures textures(scene, modelDir, textureFolder, *opacityCache, warnings);
    // Per material, the light it gives off and the triangles that give it (z up, unscaled).
    std::vector<Vec3> emission;
    std::vector<std::vector<float>> emitting;
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        const aiMaterial* m = scene->mMaterials[i];
        const wire::MaterialInfo info = ReadMaterial(m);
        model.materials.push_back({info, textures.forMaterial(m, i, info.diffuse)});
        emission.push_back(Emission(m));
    }
    emitting.resize(emission.size());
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
            if (size_t(material) < emission.size() && emission[size_t(material)] != Vec3{0, 0, 0})
                AddEmittingTriangles(out, emitting[size_t(material)]);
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

    // An emitting material's triangles become one light-emitting mesh; its surfaces stay as they are.
    for (size_t i = 0; i < emitting.size(); ++i) {
        if (emitting[i].empty())
            continue;
        PluginLEMLight light{emission[i], std::move(emitting[i])};
        for (size_t k = 0; k < light.vertices.size(); k += 3) {
            const Vec3 p = place({light.vertices[k], light.vertices[k + 1], light.vertices[k + 2]});
            light.vertices[k] = p.x, light.vertices[k + 1] = p.y, light.vertices[k + 2] = p.z;
        }
        model.lemLights.push_back(std::move(light));
    }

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
