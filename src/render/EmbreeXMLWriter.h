#pragma once

// Writes the renderer's scene in embree's XML scene format: a tree of elements (one TriangleMesh
// per mesh and front material, with its material, and the lights) and a binary blob that holds the
// mesh arrays, which the elements point into by byte offset and element count. Textures of the
// "Obj" materials are written as PPM files beside the scene.

#include "base/VectorTypes.h"
#include "render/Light.h"

#include <boost/property_tree/ptree.hpp>

#include <map>
#include <ostream>
#include <string>
#include <vector>

class Scene;

// What one export accumulates. A fresh record per export, so that mesh names start at mesh0 and
// every texture is written again into each export's folder.
struct EmbreeExportState {
    int meshCounter = 0;                       // numbers the written meshes
    std::string textureFolder;                 // where texture files go; empty: the working folder
    std::map<std::string, bool> textureFiles;  // texture file name -> it was saved
};

struct EmbreeArrays {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<float> texcoords;  // u, v per vertex
    std::vector<int> triangles;    // three vertex indices per triangle
};

// Writes the scene to xmlPath (the element tree under a root "scene"), its arrays to binPath and
// its textures into folder. The files appear complete or not at all. False, with *error set when
// given, when a file cannot be written.
bool ExportEmbreeXML(Scene* scene, const std::string& xmlPath, const std::string& binPath,
                     const std::string& folder, std::string* error = nullptr);

// One TriangleMesh per mesh and front material, in mesh order and ascending material order, each
// with only the vertices its triangles use, renumbered from 0. Triangles whose material or vertex
// indices lie outside the scene's arrays are left out.
void WriteEmbreeMeshes(Scene* scene, boost::property_tree::ptree& node, std::ostream& blob,
                       EmbreeExportState& state);
// Omni, spot and directional lights; other types are skipped.
void WriteEmbreeLights(const std::vector<Light>& lights, boost::property_tree::ptree& node);

void WriteTriangleMesh(Scene* scene, boost::property_tree::ptree& node, std::ostream& blob,
                       const EmbreeArrays& arrays, int material, int id, const std::string& name,
                       EmbreeExportState& state);
// Adds the material element; nothing for an index outside the scene's materials.
void WriteEmbreeMaterial(Scene* scene, boost::property_tree::ptree& element, int index,
                         EmbreeExportState& state);

void AddFloatParameter(boost::property_tree::ptree& element, const std::string& type, const std::string& name,
                       float value);
void AddFloat3Parameter(boost::property_tree::ptree& element, const std::string& type,
                        const std::string& name, const Vec3& value);
void AddTextureParameter(boost::property_tree::ptree& element, const std::string& type,
                         const std::string& name, const std::string& file);

// "x y z", fixed notation with 6 decimals, whatever the process locale.
std::string FormatVector3(const Vec3& v);
// Twelve numbers, row by row: vx.x vy.x vz.x p.x vx.y vy.y vz.y p.y vx.z vy.z vz.z p.z.
std::string FormatAffineSpace(const Vec3& vx, const Vec3& vy, const Vec3& vz, const Vec3& p);
// The shortest decimal text that reads back as the same float, whatever the process locale.
std::string FormatFloat(float value);

// Replaces every occurrence of from by to, left to right, continuing after each replacement.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The element tree as XML text: "<xmlattr>" children become attributes, element data becomes text.
void WriteXMLTree(std::ostream& out, const std::string& rootName, const boost::property_tree::ptree& root);
