#pragma once

// Small model files that the plug-in tests write and feed to the reference plug-in.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A box room of 4 x 3 x 4 metres (OBJ, y up, walls facing in) with a lamp of 0.5 x 0.5 metres
// 0.1 below the ceiling, whose material gives off light (MTL "Ke 17 12 4"). lampFace is the lamp's
// face line over its corners 9 to 12 and the downward normal 2: "f 9//2 10//2 11//2 12//2" turns
// counter-clockwise seen from below. Returns the OBJ's path.
inline QString WriteBoxRoom(const QDir& folder, const QByteArray& lampFace = "f 9//2 10//2 11//2 12//2") {
    const QByteArray mtl = "newmtl white\nKd 0.8 0.8 0.8\n"
                           "newmtl lamp\nKd 0.78 0.78 0.78\nKe 17 12 4\n";
    const QByteArray obj = "mtllib room.mtl\n"
                           "v 0 0 0\nv 4 0 0\nv 4 0 4\nv 0 0 4\nv 0 3 0\nv 4 3 0\nv 4 3 4\nv 0 3 4\n"
                           "v 1.75 2.9 1.75\nv 2.25 2.9 1.75\nv 2.25 2.9 2.25\nv 1.75 2.9 2.25\n"
                           "vn 0 1 0\nvn 0 -1 0\nvn 0 0 1\nvn 0 0 -1\nvn 1 0 0\nvn -1 0 0\n"
                           "usemtl white\n"
                           "f 1//1 4//1 3//1 2//1\n"  // floor
                           "f 5//2 6//2 7//2 8//2\n"  // ceiling
                           "f 1//3 2//3 6//3 5//3\nf 4//4 8//4 7//4 3//4\n"
                           "f 1//5 5//5 8//5 4//5\nf 2//6 3//6 7//6 6//6\n"
                           "usemtl lamp\n" +
                           lampFace + "\n";
    if (!WriteFile(folder.filePath("room.mtl"), mtl) || !WriteFile(folder.filePath("room.obj"), obj))
        return {};
    return folder.filePath("room.obj");
}

// The lamp's height in the viewer's units: the plug-in scales a model under 50 units across from
// metres to inches and stands it on z = 0.
constexpr float kBoxRoomLampHeight = 2.9f * 39.37f;
