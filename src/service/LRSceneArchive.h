#pragma once

// The plug-in's scene list as a keyed-archive property list: the root object is an array
// (NSArray or NSMutableArray) of "LRScene" records keyed "name", "eye.x", ... "sunAzimuth".
// Decoding accepts only those classes and keys, checks every object reference against the object
// table and reads numbers written as integers or reals; anything else is not a scene list.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "service/LRScene.h"

// The scenes, or nothing (with *error set) when the data is not such an archive.
std::optional<std::vector<LRScene>> DecodeSceneArchive(const QByteArray& data, QString* error);

// A binary keyed archive of the scenes, as the plug-in sends it.
QByteArray EncodeSceneArchive(const std::vector<LRScene>& scenes);
