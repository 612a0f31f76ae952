// The background rebuild: the six cube faces and the sun light, renewed at the start of a render
// request when the background settings changed. Faces come from the sky model drawn offscreen,
// or from the chosen cube map's files for the texture type and whenever there is no OpenGL.
// Also the cube-map generator's way in: one rebuild on the calling thread.

#include "base/JulianDay.h"
#include "base/Log.h"
#include "base/ResourceFolder.h"
#include "render/Background.h"
#include "render/RaytraceImpl.h"
#include "sky/CubeFaceLookup.h"
#include "sky/Atmosphere.h"
#include "sky/CubeFaceViews.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OpenGLDevice.h"
#include "sky/SkyModel.h"
#include "sky/SunLight.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <exception>
#include <memory>

namespace {

bool InRange(double value, double lo, double hi) {
    return value >= lo && value <= hi;
}  // false for NaN

double InRangeOr(double value, double lo, double hi, double fallback) {
    return InRange(value, lo, hi) ? value : fallback;
}

// The sky frame (y up, x east, z south) turned into the world (z up) with north at
// Rz(northAngle) * (0, 1, 0): world = Rz(northAngle) * (x, -z, y).
Vec3 SkyToWorld(float x, float y, float z, float northAngle) {
    const float c = std::cos(northAngle), s = std::sin(northAngle);
    const float wx = x, wy = -z, wz = y;
    return {c * wx - s * wy, s * wx + c * wy, wz};
}

// Precipitation, cloud layers and wind removed; a light haze without depth.
void ClearWeather(sky::Atmosphere& atmosphere) {
    sky::AtmosphericConditions& conditions = atmosphere.GetConditions();
    conditions.SetPrecipitation(sky::NONE, 0.0, 0, -1.0, -1.0);
    conditions.RemoveAllCloudLayers();
    conditions.RemoveAllWindVolumes();
    atmosphere.SetHaze(0.8f, 0.8f, 0.8f, 0.0, 0.001);
}

void CreateCloudLayer(sky::CloudLayerType type, sky::Atmosphere& atmosphere, bool infinite,
                      double baseAltitude, double thickness, double length, double width, double coverage) {
    std::unique_ptr<sky::CloudLayer> layer = sky::CloudLayerFactory::Create(type);
    layer->SetIsInfinite(infinite);
    layer->SetBaseAltitude(baseAltitude);
    layer->SetThickness(thickness);
    layer->SetBaseLength(length);
    layer->SetBaseWidth(width);
    layer->SetCoverage(coverage);
    layer->SetLayerPosition(0.0, 0.0);
    layer->SetFadeTowardEdges(false);
    layer->GenerateClouds(atmosphere);
    atmosphere.GetConditions().AddCloudLayer(std::move(layer));
}

}  // namespace

// The lookups read the faces at the size the device draws them.
static_assert(Background::kFaceSize == sky::OpenGLDevice::kFaceSize);

Background::Background(std::vector<Light>& lights, ImageLoader* loader, std::function<bool()> stopRequested)
    : lights_(lights), loader_(loader), stopRequested_(std::move(stopRequested)) {}

Background::~Background() {
    Release();
}

void Background::Init() {
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    CreateDevice();
    if (!atmosphere_) {
        // The model draws the faces on the processor and places the sun; without it the faces come
        // from cube maps.
        auto model = std::make_unique<sky::SkyModel>();
        const std::string folder = (std::filesystem::path(ResourceFolder()) / "sky").string();
        const int err = model->Initialize(0, folder.c_str(), true, nullptr);
        if (err != sky::Atmosphere::E_NOERROR) {
            Log("err: %d", err);
            Log("The sky cannot be initialised from %s; backgrounds come from cube maps", folder.c_str());
        } else {
            atmosphere_ = model.release();
        }
    }
    if (device_)
        device_->SetAtmosphere(atmosphere_);
    InitParameters();
    ScanCubeMaps();
}

void Background::CreateDevice() {
    if (device_)
        return;
    // Cheap: its OpenGL context is made only for a sky model that cannot draw on the processor.
    device_ = new sky::OpenGLDevice();
}

void Background::Update() {
    Rebuild(false, nullptr);
}

void Background::UpdatePreview() {
    Rebuild(true, nullptr);
}

bool Background::Refine(const std::function<bool()>& interrupted) {
    return !preview_ || Rebuild(false, interrupted);
}

bool Background::Rebuild(bool preview, const std::function<bool()>& interrupted) {
    uint64_t generation;
    BackgroundType type;
    bool typeChanged;
    {
        std::lock_guard lock(mutex_);
        if (!dirty_ && !typeChanged_ && (preview || !preview_))
            return true;
        generation = generation_;
        type = type_;
        typeChanged = typeChanged_;
    }
    std::unique_lock skyLock(sky::GlobalSkyLock::Get());
    const bool current = device_ && device_->MakeCurrent();
    // A draw that throws (no memory for a face) lets go of the context before the lock, as the
    // end below does: a context left current on a thread that ends is lost to every other.
    struct ReleaseContext {
        sky::OpenGLDevice* device;
        ~ReleaseContext() {
            if (device)
                device->ReleaseCurrent();
        }
    } releaseContext{current ? device_ : nullptr};
    bool complete = true;
    bool loadFaces = false;
    if (atmosphere_ && current && type != BackgroundTexture) {
        if (typeChanged)
            SetupCloudLayers();
        UpdateSkyTimeAndLocation();
        const float north = GetSunSettings().northAngle;
        const float northAngle = std::isfinite(north) ? north : 0.0f;
        device_->SetDrawSize(preview ? kPreviewFaceSize : sky::OpenGLDevice::kFaceSize);
        // The new faces replace the old ones only once all six are drawn, so that an interrupted
        // (or failed) rebuild leaves a consistent set.
        std::unique_ptr<uint8_t[]> faces[6];
        for (int k = 0; k < 6 && complete; ++k) {
            if (interrupted && interrupted()) {
                complete = false;
                break;
            }
            device_->SetPitch(sky::kCubeFaceViews[k].pitch);
            device_->SetYaw(sky::kCubeFaceViews[k].yawOffset - northAngle);
            device_->Draw();
            // A failed read-back leaves the face null: black, never stale or undefined bytes.
            faces[k].reset(device_->GetBytes());
        }
        device_->SetDrawSize(sky::OpenGLDevice::kFaceSize);
        if (complete) {
            FreeFaces();
            for (int k = 0; k < 6; ++k)
                faces_[k] = faces[k].release();
            preview_ = preview;
            UpdateSunLight();
        }
    } else {
        if (atmosphere_)
            ClearWeather(*atmosphere_);
        UpdateSkyTimeAndLocation();
        if (atmosphere_ && current)
            atmosphere_->DrawSky(true, false, 0.0, true, true, true);
        UpdateSunLight();
        int index;
        {
            std::lock_guard lock(mutex_);
            index = cubeMapIndex_;
        }
        // The same cube map gives the same faces: keep them.
        loadFaces = index != loadedCubeMapIndex_;
        preview_ = false;
    }
    // The context is current on one thread at a time: let go of it before the lock.
    if (current)
        device_->ReleaseCurrent();
    releaseContext.device = nullptr;
    skyLock.unlock();
    // The files are read without the lock, which every other window's sky waits for. A stop
    // during the wait keeps the flags for the next request.
    if (loadFaces && !LoadCubeMapFaces())
        return false;
    if (complete) {
        // A setter that ran during the rebuild keeps its flags for the next request.
        std::lock_guard lock(mutex_);
        if (generation == generation_)
            dirty_ = typeChanged_ = false;
    }
    return complete;
}

void Background::SetupCloudLayers() {
    BackgroundType type;
    {
        std::lock_guard lock(mutex_);
        type = type_;
    }
    // A type without a row reads as all zeros; the lookup must not add one.
    const auto row = params_.find(type);
    const BackgroundParam param = row != params_.end() ? row->second : BackgroundParam{};
    if (type == BackgroundTexture || !atmosphere_)
        return;
    ClearWeather(*atmosphere_);
    switch (type) {
        case BackgroundFine1:
            CreateCloudLayer(sky::CIRRUS_FIBRATUS, *atmosphere_, false, 8000, 0, 200000, 200000, 1.0);
            break;
        case BackgroundFine2:
            CreateCloudLayer(sky::CIRRUS_FIBRATUS, *atmosphere_, false, 8000, 0, 200000, 200000, 1.0);
            CreateCloudLayer(sky::CUMULUS_MEDIOCRIS, *atmosphere_, true, 1000, 500, 30000, 30000, 0.15);
            break;
        case BackgroundCloudy1:
            CreateCloudLayer(sky::STRATUS, *atmosphere_, false, 2500, 0, 300000, 300000, 0.6);
            CreateCloudLayer(sky::CUMULUS_CONGESTUS, *atmosphere_, true, 1000, 500, 30000, 30000, 0.5);
            break;
        case BackgroundCloudy2:
            CreateCloudLayer(sky::STRATUS, *atmosphere_, false, 2000, 100, 300000, 300000, 0.85);
            CreateCloudLayer(sky::CUMULUS_CONGESTUS, *atmosphere_, true, 500, 1000, 30000, 30000, 0.5);
            atmosphere_->SetHaze(0.8f, 0.8f, 0.8f, param.values[3], 0.001);
            break;
        default:
            break;
    }
}

void Background::UpdateSkyTimeAndLocation() {
    if (!atmosphere_)
        return;
    const SunSettings s = GetSunSettings();
    sky::Location location;
    if (InRange(s.latitude, -90.0, 90.0))
        location.latitude = s.latitude;
    if (InRange(s.longitude, -180.0, 180.0))
        location.longitude = s.longitude;

    sky::LocalTime time;
    // Days far outside the calendar's range would overflow the integer fields.
    if (InRange(s.julianDay, 0.0, 1e8)) {
        int year, month, day, hour, minute, second;
        JulianDayToDateTime(year, month, day, hour, minute, second, s.julianDay,
                            std::isfinite(s.longitude) ? s.longitude : 0.0f);
        if (year >= 1582)
            time.year = year;
        if (InRange(month, 1, 12))
            time.month = month;
        if (InRange(day, 1, 31))
            time.day = day;
        if (InRange(hour, 0, 23))
            time.hour = hour;
        if (InRange(minute, 0, 59))
            time.minute = minute;
        if (InRange(second, 0, 59))
            time.seconds = second;
    }
    time.daylightSaving = false;
    // Real zones reach from -12 to +14 hours.
    if (InRange(s.timeZone, -12.0, 14.0))
        time.timeZone = s.timeZone;
    atmosphere_->GetConditions().SetTime(time);
    atmosphere_->GetConditions().SetLocation(location);
}

void Background::UpdateSunLight() {
    const SunSettings s = GetSunSettings();
    float direction[3], colour[3];
    if (atmosphere_) {
        atmosphere_->GetSunColor(&colour[0], &colour[1], &colour[2]);
        atmosphere_->GetSunPosition(&direction[0], &direction[1], &direction[2]);
    } else {
        const double julianDay = std::isfinite(s.julianDay) ? s.julianDay : 2451545.0;
        const sky::SunLight light =
            sky::ComputeSunLight(julianDay, InRangeOr(s.latitude, -90.0, 90.0, 0.0),
                                 InRangeOr(s.longitude, -180.0, 180.0, 0.0), sky::kClearTurbidity);
        for (int c = 0; c < 3; ++c)
            direction[c] = light.direction[c], colour[c] = light.colour[c];
    }
    const float northAngle = std::isfinite(s.northAngle) ? s.northAngle : 0.0f;
    // The light travels away from the sun.
    Vec3 d = SkyToWorld(-direction[0], -direction[1], -direction[2], northAngle);
    const float length = Length(d);
    if (!(length > 0.0f) || !std::isfinite(length))
        return;
    d = d * (1.0f / length);
    if (lights_.empty())
        lights_.emplace_back();
    Light& sunLight = lights_[0];
    sunLight.type = LightTypeDirectional;
    sunLight.direction[0] = d.x, sunLight.direction[1] = d.y, sunLight.direction[2] = d.z;
    for (int c = 0; c < 3; ++c)
        sunLight.colour[c] = std::isfinite(colour[c]) ? colour[c] : 0.0f;
}

void Background::FreeFaces() {
    for (uint8_t*& face : faces_) {
        delete[] face;
        face = nullptr;
    }
    loadedCubeMapIndex_ = -1;
}

void Background::Release() {
    FreeFaces();
    pendingFaces_.reset();
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    const bool current = device_ && device_->MakeCurrent();
    delete atmosphere_;
    atmosphere_ = nullptr;
    if (current)
        device_->ReleaseCurrent();
    delete device_;
    device_ = nullptr;
}

void Background::ReplaceAtmosphere(sky::Atmosphere* atmosphere) {
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    const bool current = device_ && device_->MakeCurrent();
    delete atmosphere_;
    atmosphere_ = atmosphere;
    if (device_)
        device_->SetAtmosphere(atmosphere);
    if (current)
        device_->ReleaseCurrent();
}

void Background::DropSkyDevice() {
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    delete device_;
    device_ = nullptr;
}

void Background::MakeDefaultCloudShapes() {
    // Only a head start: without the memory or threads for it, the first window draws its sky as
    // before, and the viewer goes on.
    try {
        std::vector<Light> lights(1);
        Background background(lights, nullptr, nullptr);
        background.Init();
        background.Update();
    } catch (const std::exception& error) {
        Log("The default sky's cloud shapes could not be made ahead (%s)", error.what());
    }
}

bool RenderSkyFaces(const SunSettings& sun, BackgroundType type, SkyFaceSet& out, std::string& error) {
    std::vector<Light> lights(1);
    Background background(lights, nullptr, nullptr);
    background.Init();
    const auto* model = dynamic_cast<const sky::SkyModel*>(background.Atmosphere());
    if (!model || !background.HasSkyDevice()) {
        error = "the sky model or offscreen OpenGL is not available";
        return false;
    }
    background.SetSunSettings(sun);
    background.SetType(type);
    background.Update();

    static_assert(SkyFaceSet::kFaces == sky::CubeFaceCount);
    out.size = sky::OpenGLDevice::kFaceSize;
    const size_t bytes = size_t(out.size) * size_t(out.size) * 4;
    for (int k = 0; k < sky::CubeFaceCount; ++k) {
        out.names[k] = sky::kCubeFaceNames[k];
        const uint8_t* face = background.Face(k);
        if (!face) {
            error = std::string("the sky face ") + sky::kCubeFaceNames[k] + " was not drawn";
            return false;
        }
        out.faces[k].assign(face, face + bytes);
    }
    for (int c = 0; c < 3; ++c) {
        out.towardSun[c] = -lights[0].direction[c];
        out.sunColour[c] = lights[0].colour[c];
    }
    out.exposure = model->Config().exposure;
    return true;
}
