#pragma once

// The renderer's background: the six cube faces that escaping rays, the ambient term and a bake's
// sky grid read, and the sun light they come with. The faces are drawn by the sky model offscreen,
// or decoded from the chosen cube map's files for the texture type and whenever there is no
// OpenGL; a rebuild renews them (and the sun) when the settings changed.
//
// Threads. The setters and GetOptions are called from any thread; a rebuild runs on one thread at
// a time (the render queue, or the thread that draws the first faces beside the scene build).
// The lookups read the faces without a lock: they change only in a rebuild, which never overlaps
// a pass or a bake. The renderer owns one; the cube-map generator and the render tests use this
// interface directly.

#include "base/VectorTypes.h"
#include "records/BackgroundSettings.h"
#include "render/Light.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct RenderingContext;
class ImageLoader;
namespace sky {
class Atmosphere;
class OpenGLDevice;
}  // namespace sky

// The backgrounds the owner can choose from, and the chosen one.
struct BackgroundOptions {
    BackgroundType type = BackgroundFine2;
    int cubeMap = -1;                                  // -1: none
    std::map<BackgroundType, BackgroundParam> params;  // the simulated skies and the texture entry
    std::vector<std::wstring> cubeMapNames;            // the cube-map folders found
};

class Background {
public:
    static constexpr int kFaceSize = 1024;
    // A time-of-day drag draws its faces at this size and widens them, so that the background
    // keeps pace with the drag.
    static constexpr int kPreviewFaceSize = 256;

    // lights: the scene's lights; a rebuild makes lights[0] the sun. loader decodes cube-map faces
    // (null: none are loaded, the faces stay black); a wait for them gives up once stopRequested
    // (may be empty) turns true.
    Background(std::vector<Light>& lights, ImageLoader* loader, std::function<bool()> stopRequested);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // --- Settings (any thread); a change is drawn by the next rebuild ------------------------------
    void SetType(BackgroundType type);
    // The chosen cube map (-1: none).
    void SetCubeMap(int index);
    void SetJulianDay(double julianDay);
    SunSettings GetSunSettings();
    void SetSunSettings(const SunSettings& settings);
    // The lists are filled by Init.
    BackgroundOptions GetOptions();
    // True while a setter's change waits for a rebuild.
    bool Dirty();

    // The default sky (its type, north 0) drawn once and dropped, so that the sky model keeps its
    // cloud shapes, which depend on neither the time of day nor the model, for the process: a
    // first frame with these settings then only lights them. Any thread; blocks while it draws;
    // throws nothing (a failure is logged).
    static void MakeDefaultCloudShapes();

    // --- Life cycle (the rebuilding thread) --------------------------------------------------------
    // The offscreen device, the sky model, the parameter table and the cube-map folders.
    void Init();
    // Full faces for the current settings.
    void Update();
    // Faces as a time-of-day drag draws them (kPreviewFaceSize, widened).
    void UpdatePreview();
    // Full faces in place of preview ones (nothing when the faces are full); false when
    // interrupted (may be empty) turned true first, the faces then stay as they were.
    bool Refine(const std::function<bool()>& interrupted);
    // Faces, device and sky model freed.
    void Release();
    // The parameter table; InitParameters fills it anew (an unknown type goes).
    std::map<BackgroundType, BackgroundParam>& Parameters() { return params_; }
    void InitParameters();
    // The cube maps to choose from, as Init would find them in the resource folder.
    void SetCubeMapNames(std::vector<std::wstring> names);

    // --- Lookups (while no rebuild runs) -----------------------------------------------------------
    // Colour in a direction, red first (blue first with bgrOrder), each in 0..1; a missing face
    // is black.
    void Sample(float colour[3], const Vec3& direction, bool bgrOrder) const;
    // Escaping lanes gather the background: the lanes first + k for the bits k of `lanes` (first a
    // multiple of 4), each weighted by its lane's weight.
    void Accumulate(RenderingContext* context, int first, int lanes) const;
    // Appends the 181 x 361 colours of the light-map sky grid (x, y, z = first, second, third
    // channel), rows from the zenith down, columns by azimuth.
    void SampleSkyColors(std::vector<Vec3>& colours, bool bgrOrder) const;
    // B, G, R, A rows of kFaceSize, top first; null when missing.
    const uint8_t* Face(int face) const { return faces_[face]; }
    // The faces are preview faces.
    bool PreviewFaces() const { return preview_; }

    // --- The sky model -----------------------------------------------------------------------------
    sky::Atmosphere* Atmosphere() const { return atmosphere_; }
    bool HasSkyDevice() const { return device_ != nullptr; }
    // The sky model replaced (owned from here on): a stand-in that records what it is asked.
    void ReplaceAtmosphere(sky::Atmosphere* atmosphere);
    // The offscreen device dropped: the faces then come from cube maps.
    void DropSkyDevice();

private:
    struct PendingCubeFaces {
        int index = -1;  // the cube map's
        std::unique_ptr<uint8_t[]> faces[6];
    };

    void CreateDevice();
    void ScanCubeMaps();
    // Decodes the faces of the chosen cube map on the image loader and waits for them; false (the
    // faces unchanged) when a stop came first.
    bool LoadCubeMapFaces();
    // The rebuild behind Update, UpdatePreview and Refine.
    bool Rebuild(bool preview, const std::function<bool()>& interrupted);
    void SetupCloudLayers();
    void UpdateSkyTimeAndLocation();
    void UpdateSunLight();
    void FreeFaces();

    std::vector<Light>& lights_;
    ImageLoader* loader_;
    std::function<bool()> stopRequested_;

    uint8_t* faces_[6] = {};  // FR, LF, BK, RT, UP, DN; B, G, R, A rows top first; null if missing
    bool preview_ = false;    // the faces are preview faces
    sky::OpenGLDevice* device_ = nullptr;
    sky::Atmosphere* atmosphere_ = nullptr;
    // Written by Init (the table, the names), read by GetOptions on the owner's thread.
    std::map<BackgroundType, BackgroundParam> params_;
    std::vector<std::wstring> cubeMapNames_;
    // The cube map whose files the faces hold (-1: they hold the sky or nothing), so that a new
    // time of day over a cube map does not decode the same six files again. Rebuild only.
    int loadedCubeMapIndex_ = -1;
    std::shared_ptr<PendingCubeFaces> pendingFaces_;  // rebuild only

    // Guards the settings and the two flags between the setters and the rebuild. The rebuild
    // holds it only to copy the settings and, at its end, to clear the flags when generation_
    // shows that no setter ran since the copy, so that a change made during a rebuild is never
    // lost.
    std::mutex mutex_;
    SunSettings sun_;
    BackgroundType type_ = BackgroundFine2;
    int cubeMapIndex_ = -1;
    bool dirty_ = false;
    bool typeChanged_ = true;
    uint64_t generation_ = 0;
};
