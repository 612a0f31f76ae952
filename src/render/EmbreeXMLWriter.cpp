/*
 * Builds a boost property tree of embree scene elements while streaming each mesh's arrays into a
 * binary blob, then prints the tree as indented XML. ExportEmbreeXML drives the export. Meshes
 * (with their materials, which may save PPM textures through EnsureTextureFile) and then lights
 * are added to the tree, while the blob goes into a TemporaryFile. The XML goes into a second
 * TemporaryFile, and both are renamed into place only after both have been written completely. One
 * EmbreeExportState is shared by every mesh of an export, so mesh ids stay unique and each texture
 * is saved at most once.
 */
#include "render/EmbreeXMLWriter.h"

#include "base/BitmapFile.h"
#include "base/Geometry.h"
#include "base/Log.h"
#include "render/Scene.h"

#include <FreeImage.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace pt = boost::property_tree;

namespace {

// A zero-length vector comes back unchanged, which avoids a division by zero.
Vec3 Normalised(const float v[3]) {
    const Vec3 d{v[0], v[1], v[2]};
    const float length = Length(d);
    return length > 0.0f ? d * (1.0f / length) : d;
}

Vec3 Scaled(const float v[3], float s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}

// Fixed notation with 6 decimals, independent of locale; 1.5f gives "1.500000". The buffer is not
// NUL-terminated, so the string is built from buffer up to result.ptr.
std::string FormatFixed(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

// An empty folder gives the bare name. "tex" and "tex/" both give "tex/a.ppm" for name "a.ppm".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Appends the array to the blob and records where it went: ofs is the blob's write position
// before, size the element count (-1 positions when the stream failed).
template <typename T>
void WriteArray(pt::ptree& element, const char* key, std::ostream& blob, const std::vector<T>& data,
                std::streamoff elementSize) {
    // Offsets come from the blob's own positions, so each element points wherever its bytes
    // actually landed. For example, 10 positions written at offset 0 end at 120, and 120 / 12
    // gives size 10.
    const std::streamoff start = blob.tellp();
    if (!data.empty())
        blob.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(T)));
    const std::streamoff end = blob.tellp();
    pt::ptree& child = element.add(key, "");
    child.put("<xmlattr>.ofs", std::to_string(start));
    child.put("<xmlattr>.size", std::to_string(start < 0 || end < 0 ? -1 : (end - start) / elementSize));
}

// Writes one plane of the first level as a 24-bit image: the bytes B, G, R of each texel, or
// A, A, A for the alpha plane. True when the file was saved.
bool SaveTexturePlane(const TextureLevel& level, bool alpha, const std::string& path) {
    // The source is read as 4 bytes per texel. Each output row is padded to a multiple of 4 bytes:
    // width 5 needs 15 bytes, and (15 + 3) & ~3 gives a pitch of 16.
    if (level.pixels == nullptr || level.width < 1 || level.height < 1)
        return false;
    const int pitch = (3 * level.width + 3) & ~3;
    std::vector<uint8_t> raw(size_t(pitch) * size_t(level.height), 0);
    for (int y = 0; y < level.height; ++y) {
        const uint8_t* src = level.pixels + size_t(y) * size_t(level.rowBytes);
        uint8_t* dst = raw.data() + size_t(y) * size_t(pitch);
        for (int x = 0; x < level.width; ++x, src += 4, dst += 3) {
            dst[0] = alpha ? src[3] : src[0];
            dst[1] = alpha ? src[3] : src[1];
            dst[2] = alpha ? src[3] : src[2];
        }
    }
    // The deleter frees the bitmap on every return path. A failed conversion yields null, and the
    // function then returns false without trying to save.
    std::unique_ptr<FIBITMAP, decltype(&FreeImage_Unload)> image(
        FreeImage_ConvertFromRawBits(raw.data(), level.width, level.height, pitch, 24, 0xFF0000, 0xFF00, 0xFF,
                                     TRUE),
        &FreeImage_Unload);
    return image && SaveBitmapFile(image.get(), path.c_str(), 0);
}

// Saves the file once per export; later requests answer the first result.
bool EnsureTextureFile(EmbreeExportState& state, const TextureLevel& level, bool alpha,
                       const std::string& name) {
    // Failures are cached too, so a file that could not be saved is neither retried nor logged
    // again in the same export. Both the colour and the alpha plane of a material are keyed by
    // their own names.
    const auto found = state.textureFiles.find(name);
    if (found != state.textureFiles.end())
        return found->second;
    const bool saved = SaveTexturePlane(level, alpha, JoinPath(state.textureFolder, name));
    if (!saved)
        Log("Embree export: the texture file %s could not be written", name.c_str());
    state.textureFiles[name] = saved;
    return saved;
}

// A file written beside its final path and moved there once complete. It is created with the
// permissions the user's umask gives new files (not the owner-only ones of mkstemp).
class TemporaryFile {
public:
    // Candidate names combine the process id with a process-wide counter. O_EXCL means an existing
    // file is never reused: on EEXIST the next counter value is tried, for up to 100 attempts. Any
    // other open error stops at once and leaves temporary_ empty, so the stream is never opened
    // and Finish reports false. The descriptor is only used to reserve the name, and the ofstream
    // then reopens the file by that name.
    explicit TemporaryFile(const std::string& path) : path_(path) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            const std::string candidate =
                path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
            const int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0) {
                close(descriptor);
                temporary_ = candidate;
            } else if (errno != EEXIST) {
                return;
            }
        }
        if (!temporary_.empty())
            stream.open(temporary_, std::ios::binary | std::ios::trunc);
    }
    // Unless Commit has cleared the name, the temporary file is deleted here, so a failed export
    // leaves no temporary behind.
    ~TemporaryFile() {
        if (!temporary_.empty())
            std::remove(temporary_.c_str());
    }
    std::ofstream stream;
    // Closing flushes the stream. good() is false if any write or the flush failed.
    bool Finish() {
        stream.close();
        return !temporary_.empty() && stream.good();
    }
    // The temporary sits in the final path's folder, so rename replaces the target in one step. On
    // failure the name is kept, and the destructor removes the temporary.
    bool Commit() {
        if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
            return false;
        temporary_.clear();
        return true;
    }

private:
    std::string path_;
    std::string temporary_;
};

// Double quotes are escaped only inside attributes. Element text such as the texture parameter
// "0_color.ppm" keeps its literal quotes. Apostrophes are left as they are, because attributes are
// always written inside double quotes.
std::string EscapeXML(const std::string& text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default:
                out += c;
        }
    }
    return out;
}

// An element with neither children nor text becomes self-closing. A text-only element stays on one
// line, for example <code>"Obj"</code>. Child elements are indented two spaces per depth, and the
// closing tag is indented only after children.
void WriteXMLElement(std::ostream& out, const std::string& name, const pt::ptree& element, int depth) {
    const std::string indent(size_t(depth) * 2, ' ');
    out << indent << '<' << name;
    if (const auto attributes = element.get_child_optional("<xmlattr>"))
        for (const auto& [key, value] : *attributes)
            out << ' ' << key << "=\"" << EscapeXML(value.data(), true) << '"';
    bool hasChildren = false;
    for (const auto& child : element)
        hasChildren |= child.first != "<xmlattr>";
    const std::string& text = element.data();
    if (!hasChildren && text.empty()) {
        out << "/>\n";
        return;
    }
    out << '>' << EscapeXML(text, false);
    if (hasChildren) {
        out << '\n';
        for (const auto& [key, child] : element)
            if (key != "<xmlattr>")
                WriteXMLElement(out, key, child, depth + 1);
        out << indent;
    }
    out << "</" << name << ">\n";
}

}  // namespace

// Shortest text that reads back as the same float, independent of locale; 0.1f gives "0.1".
std::string FormatFloat(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string FormatVector3(const Vec3& v) {
    return FormatFixed(v.x) + ' ' + FormatFixed(v.y) + ' ' + FormatFixed(v.z);
}

// vx, vy and vz are the columns of the linear part. Each output row takes one component from every
// axis, followed by that component of p.
std::string FormatAffineSpace(const Vec3& vx, const Vec3& vy, const Vec3& vz, const Vec3& p) {
    return FormatVector3({vx.x, vy.x, vz.x}) + ' ' + FormatFixed(p.x) + ' ' +
           FormatVector3({vx.y, vy.y, vz.y}) + ' ' + FormatFixed(p.y) + ' ' +
           FormatVector3({vx.z, vy.z, vz.z}) + ' ' + FormatFixed(p.z);
}

// The search resumes after the inserted text, so a replacement that contains from is not matched
// again. ReplaceAll("aa", "a", "aa") finds 0, then 2, and gives "aaaa".
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty())
        return text;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void AddFloatParameter(pt::ptree& element, const std::string& type, const std::string& name, float value) {
    element.add(type, FormatFloat(value)).put("<xmlattr>.name", name);
}

void AddFloat3Parameter(pt::ptree& element, const std::string& type, const std::string& name,
                        const Vec3& value) {
    element.add(type, FormatVector3(value)).put("<xmlattr>.name", name);
}

void AddTextureParameter(pt::ptree& element, const std::string& type, const std::string& name,
                         const std::string& file) {
    // The file name is written as quoted text in the element's content.
    element.add(type, '"' + file + '"').put("<xmlattr>.name", name);
}

// The material kind is chosen in a fixed order: opacity below 0.5 means Dielectric, even when
// reflection is high (opacity 0.3 with reflection 0.9 still gives Dielectric). Otherwise,
// reflection above 0.8 means Mirror. Everything else is Obj, the only kind that gets texture
// parameters.
void WriteEmbreeMaterial(Scene* scene, pt::ptree& element, int index, EmbreeExportState& state) {
    if (index < 0 || size_t(index) >= scene->materials.size()) {
        Log("Embree export: material %d does not exist", index);
        return;
    }
    const Material& m = scene->materials[size_t(index)];
    const char* code = m.opacity < 0.5f ? "\"Dielectric\"" : m.reflection > 0.8f ? "\"Mirror\"" : "\"Obj\"";
    pt::ptree& material = element.add("material", "");
    material.put("code", code);
    pt::ptree& parameters = material.add("parameters", "");
    if (m.opacity < 0.5f) {
        AddFloatParameter(parameters, "float", "etaInside", m.refractionIndex);
        AddFloatParameter(parameters, "float", "etaOutside", 1.0f);
        AddFloat3Parameter(parameters, "float3", "transmission",
                           Vec3{m.diffuse[0], m.diffuse[1], m.diffuse[2]});
        return;
    }
    if (m.reflection > 0.8f) {
        AddFloat3Parameter(parameters, "float3", "reflectance", Scaled(m.diffuse, m.reflection));
        return;
    }

    // The texture files come first so that a texture that could not be saved is neither referenced
    // nor allowed to whiten the diffuse colour.
    const std::string colourFile = std::to_string(index) + "_color.ppm";
    const std::string alphaFile = std::to_string(index) + "_alpha.ppm";
    bool hasColour = false, hasAlpha = false;
    // Only level 0 is exported. Short-circuiting means alpha is saved only for a transparent
    // texture whose colour file was saved; if the colour file fails, the alpha file is never
    // attempted.
    if (m.hasTexture && !m.texture.levels.empty()) {
        const TextureLevel& level = m.texture.levels[0];
        hasColour = EnsureTextureFile(state, level, false, colourFile);
        hasAlpha = hasColour && m.texture.transparent && EnsureTextureFile(state, level, true, alphaFile);
    }

    AddFloatParameter(parameters, "float", "d", m.opacity);
    AddFloat3Parameter(parameters, "float3", "Kd",
                       hasColour ? Vec3{1.0f, 1.0f, 1.0f} : Vec3{m.diffuse[0], m.diffuse[1], m.diffuse[2]});
    AddFloat3Parameter(parameters, "float3", "Ks", Vec3{m.specular[0], m.specular[1], m.specular[2]});
    AddFloatParameter(parameters, "float", "Ns", m.specularFactor);
    if (hasAlpha)
        AddTextureParameter(parameters, "texture", "map_d", alphaFile);
    if (hasColour) {
        AddTextureParameter(parameters, "texture", "map_Kd", colourFile);
        // The colour file doubles as the bump map when bumpStrength exceeds 0.001.
        if (m.bumpStrength > 0.001f)
            AddTextureParameter(parameters, "texture", "map_Bump", colourFile);
    }
}

// The material element precedes the arrays. The divisors make each size count vertices or
// triangles rather than floats or ints: 6 texcoord floats are 24 bytes, and 24 / 8 gives 3
// vertices.
void WriteTriangleMesh(Scene* scene, pt::ptree& node, std::ostream& blob, const EmbreeArrays& arrays,
                       int material, int id, const std::string& name, EmbreeExportState& state) {
    pt::ptree& element = node.add("TriangleMesh", "");
    element.put("<xmlattr>.id", std::to_string(id));
    element.put("<xmlattr>.name", name);
    WriteEmbreeMaterial(scene, element, material, state);
    WriteArray(element, "positions", blob, arrays.positions, 12);
    WriteArray(element, "normals", blob, arrays.normals, 12);
    WriteArray(element, "texcoords", blob, arrays.texcoords, 8);
    WriteArray(element, "triangles", blob, arrays.triangles, 12);
}

void WriteEmbreeMeshes(Scene* scene, pt::ptree& node, std::ostream& blob, EmbreeExportState& state) {
    const int materialCount = int(scene->materials.size());
    for (const std::shared_ptr<Mesh>& mesh : scene->meshes) {
        if (!mesh)
            continue;
        const VertexAttribute positions = mesh->Positions(), normals = mesh->Normals(),
                              texcoords = mesh->Texcoords(0);
        const std::vector<int>& indices = mesh->indices;
        // Every array a vertex index reads must hold it.
        const int vertexCount = int(std::min(
            {size_t(std::max(mesh->vertexCount, 0)), positions.count, normals.count, texcoords.count}));
        // A negative stored count is treated as 0. The count is further limited by the triangles
        // that the index and material arrays can supply.
        const size_t triangleCount = std::min(
            {size_t(std::max(mesh->triangleCount, 0)), indices.size() / 3, mesh->triangleMaterials.size()});

        // Triangles by front material, ascending; each group keeps the upload order.
        std::map<int, std::vector<size_t>> groups;
        size_t skipped = 0;
        for (size_t t = 0; t < triangleCount; ++t) {
            // The mask keeps the front material in 0..65535, so only the upper bound against the
            // scene's materials has to be checked.
            const int material = mesh->triangleMaterials[t] & 0xFFFF;
            const int* tri = &indices[t * 3];
            const bool valid = material < materialCount &&
                               std::all_of(tri, tri + 3, [&](int v) { return v >= 0 && v < vertexCount; });
            if (valid)
                groups[material].push_back(t);
            else
                ++skipped;
        }
        if (skipped)
            Log("Embree export: %zu triangles with invalid indices left out", skipped);

        for (const auto& [material, triangles] : groups) {
            // used is the sorted, deduplicated list of vertices this group reads, and lower_bound
            // then maps each old index to its position in it. For example, triangles {7,3,9} and
            // {3,9,12} give used {3,7,9,12} and become {1,0,2} and {0,2,3}.
            std::vector<int> used;
            used.reserve(triangles.size() * 3);
            for (const size_t t : triangles)
                used.insert(used.end(), &indices[t * 3], &indices[t * 3] + 3);
            std::sort(used.begin(), used.end());
            used.erase(std::unique(used.begin(), used.end()), used.end());

            EmbreeArrays arrays;
            arrays.positions.reserve(used.size());
            arrays.normals.reserve(used.size());
            arrays.texcoords.reserve(used.size() * 2);
            for (const int v : used) {
                arrays.positions.push_back(positions.Vector(size_t(v)));
                arrays.normals.push_back(normals.Vector(size_t(v)));
                const TexCoord uv = texcoords.Coord(size_t(v));
                arrays.texcoords.push_back(uv.u);
                arrays.texcoords.push_back(uv.v);
            }
            arrays.triangles.reserve(triangles.size() * 3);
            for (const size_t t : triangles)
                for (int c = 0; c < 3; ++c)
                    arrays.triangles.push_back(
                        int(std::lower_bound(used.begin(), used.end(), indices[t * 3 + size_t(c)]) -
                            used.begin()));

            // The counter advances once per material group across all meshes, so ids and names
            // such as mesh0 and mesh1 are unique within one export.
            const int id = state.meshCounter;
            WriteTriangleMesh(scene, node, blob, arrays, material, id, "mesh" + std::to_string(id), state);
            ++state.meshCounter;
        }
    }
}

void WriteEmbreeLights(const std::vector<Light>& lights, pt::ptree& node) {
    const Vec3 zero{0.0f, 0.0f, 0.0f};
    // Point lights get zero axes and keep only the translation. A spot's normalised direction is
    // its third axis, and a directional light has no translation. Colours are scaled by 1000 for
    // intensity and by 3 for irradiance, and angles are converted from radians to degrees.
    for (const Light& light : lights) {
        const Vec3 position{light.position[0], light.position[1], light.position[2]};
        switch (light.type) {
            case LightTypeOmni: {
                pt::ptree& element = node.add("PointLight", "");
                element.put("AffineSpace", FormatAffineSpace(zero, zero, zero, position));
                element.put("I", FormatVector3(Scaled(light.colour, 1000.0f)));
                break;
            }
            case LightTypeSpot: {
                pt::ptree& element = node.add("SpotLight", "");
                element.put("AffineSpace",
                            FormatAffineSpace(zero, zero, Normalised(light.direction), position));
                element.put("I", FormatVector3(Scaled(light.colour, 1000.0f)));
                element.put("angleMin", FormatFloat(RadiansToDegrees(light.innerAngle)));
                element.put("angleMax", FormatFloat(RadiansToDegrees(light.outerAngle)));
                break;
            }
            case LightTypeDirectional: {
                pt::ptree& element = node.add("DirectionalLight", "");
                element.put("AffineSpace", FormatAffineSpace(zero, zero, Normalised(light.direction), zero));
                element.put("E", FormatVector3(Scaled(light.colour, 3.0f)));
                break;
            }
            default:
                break;
        }
    }
}

void WriteXMLTree(std::ostream& out, const std::string& rootName, const pt::ptree& root) {
    out << "<?xml version=\"1.0\"?>\n";
    WriteXMLElement(out, rootName, root, 0);
}

bool ExportEmbreeXML(Scene* scene, const std::string& xmlPath, const std::string& binPath,
                     const std::string& folder, std::string* error) {
    auto fail = [&](const std::string& path) {
        if (error)
            *error = "The file \"" + path + "\" could not be written.";
        Log("Embree export: %s could not be written", path.c_str());
        return false;
    };
    // A null scene is reported as a failure to write the XML file.
    if (scene == nullptr)
        return fail(xmlPath);

    EmbreeExportState state;
    state.textureFolder = folder;
    pt::ptree root;
    // The blob is streamed straight into its temporary file while the tree is built, so offsets
    // are recorded as the data is written.
    TemporaryFile bin(binPath);
    WriteEmbreeMeshes(scene, root, bin.stream, state);
    WriteEmbreeLights(scene->lights, root);
    // The blob is finished before the XML temporary is created, so a failed blob never produces an
    // XML file. Each renders nothing at the final paths until its Commit.
    if (!bin.Finish())
        return fail(binPath);

    TemporaryFile xml(xmlPath);
    WriteXMLTree(xml.stream, "scene", root);
    if (!xml.Finish())
        return fail(xmlPath);
    // The blob is renamed first. If the XML rename then fails, the blob is already at its final
    // path and its destructor no longer removes anything, so it has to be deleted explicitly.
    if (!bin.Commit())
        return fail(binPath);
    if (!xml.Commit()) {
        std::remove(binPath.c_str());  // a blob without its scene is of no use
        return fail(xmlPath);
    }
    return true;
}
