/*
 * Builds the text of an example-renderer options file and writes it beside the scene, under the
 * scene's name with the extension replaced. Only the eye position, view direction and field of
 * view come from the camera, with position and direction converted to y-up axes. The image size,
 * up vector, light and renderer settings are fixed.
 */
#include "app/OptionsFileExport.h"

#include <QFileInfo>
#include <QSaveFile>

#include <sstream>

namespace {

// z-up world to the example's y-up axes: (x, y, z) -> (-x, z, -y).
Vec3 ToExampleAxes(const Vec3& v) {
    return {-v.x, v.z, -v.y};
}

void WriteCoordinates(std::ostream& out, const Vec3& v) {
    out << v.x << ' ' << v.y << ' ' << v.z << ' ';
}

}  // namespace

QString ReplaceExtension(const QString& path, const QString& extension) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // The suffix is only what follows the last dot of the file name: "scene.tar.obj" gives
    // "scene.tar.ecs", and "scene" gives "scene.ecs".
    const QString base = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    return base + QLatin1Char('.') + extension;
}

std::string OptionsFileText(const QString& sceneFileName, const Camera& camera, float diagonal) {
    std::ostringstream out;  // default float format: six significant digits
    const Vec3 position = ToExampleAxes(camera.position);
    const Vec3 direction = ToExampleAxes(camera.direction);
    out << "-i " << sceneFileName.toStdString() << '\n';
    out << "-size 800 600\n";
    out << "-vp ";
    WriteCoordinates(out, position);
    out << '\n' << "-vi ";
    // The look-at point lies half the diagonal ahead along the converted direction; a position
    // (1,2,3) converts to (-1,3,-2).
    WriteCoordinates(out, position + direction * (diagonal / 2.0f));
    out << '\n' << "-vu 0 1 0\n";
    // Radians to degrees: 0.785 gives about 45.
    out << "-angle " << camera.fov * 180.0f / 3.141592f << '\n';
    out << "-gamma 1.7\n";
    out << "-hdrilight 1 1 1 ../1.ppm\n";
    out << "-renderer pathtracer { spp = 1 depth = 2 }\n";
    return out.str();
}

bool WriteOptionsFile(const QString& scenePath, const Camera& camera, float diagonal, QString* error) {
    const QString path = ReplaceExtension(scenePath, QStringLiteral("ecs"));
    const std::string text = OptionsFileText(QFileInfo(scenePath).fileName(), camera, diagonal);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open or a short write leaves any earlier file as it was.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        if (error)
            *error = QStringLiteral("The file \"%1\" could not be written: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
