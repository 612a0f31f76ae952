// The push bench's reference: Assimp's plain parse of a model file (triangulation only), run as a
// process of its own that links Assimp alone, so that its start-up is that of a plain parser (no Qt
// to load). Prints "<triangles> <materials> <textured materials> <distinct texture files> <minor page
// faults of the whole process> <its seconds of processor time>"; exit 1 when Assimp cannot read the
// file. It reads no texture: the parse only names them.

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <cstdio>

#include <sys/resource.h>
#include <set>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lr_plain_parse MODEL\n");
        return 64;
    }
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(argv[1], aiProcess_Triangulate);
    if (!scene) {
        std::fprintf(stderr, "lr_plain_parse: %s\n", importer.GetErrorString());
        return 1;
    }
    long triangles = 0;
    for (unsigned i = 0; i < scene->mNumMeshes; ++i)
        triangles += long(scene->mMeshes[i]->mNumFaces);
    std::set<std::string> textures;
    int textured = 0;
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString file;
        if (scene->mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS) {
            textures.insert(file.C_Str());
            ++textured;
        }
    }
    rusage usage{};
    const bool used = getrusage(RUSAGE_SELF, &usage) == 0;
    const long faults = used ? usage.ru_minflt : -1;
    const double processor = used ? double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6
                                  : -1.0;
    std::printf("%ld %u %d %zu %ld %.6f\n", triangles, scene->mNumMaterials, textured, textures.size(),
                faults, processor);
    return 0;
}
