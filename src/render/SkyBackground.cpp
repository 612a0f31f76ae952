// The background rebuild: the six cube faces and the sun light, renewed at the start of a render
// request when the background settings changed. Faces come from the sky model drawn offscreen,
// or from the chosen cube map's files for the texture type and whenever there is no OpenGL.

#include "base/JulianDay.h"
#include "base/Log.h"
#include "base/ResourceFolder.h"
#include "render/RaytraceImpl.h"
#include "sky/Atmosphere.h"
#include "sky/CubeFaceViews.h"
#include "sky/GlobalSkyLock.h"
#include "sky/OpenGLDevice.h"
#include "sky/SkyModel.h"
#include "sky/SunLight.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <system_error>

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

void RaytraceImpl::DrawFirstSkyBesideBuild() {
    std::lock_guard lock(backgroundStartMutex_);
    earlyBackground_ = !prepared_;
}

void RaytraceImpl::StartFirstSkyFaces() {
    // Under backgroundStartMutex_, from PrepareRendering.
    if (!earlyBackground_)
        return;
    try {
        firstSkyFaces_ = std::async(std::launch::async, [this] { UpdateBackground(); }).share();
    } catch (const std::system_error&) {
        // No thread to spare: the render loop draws the faces.
    }
}

void RaytraceImpl::WaitForFirstSkyFaces() {
    std::lock_guard lock(backgroundStartMutex_);
    if (!firstSkyFaces_.valid())
        return;
    const std::shared_future<void> done = std::move(firstSkyFaces_);
    // The waiters (the render loop, a bake's sky samples, Release on the GUI thread) must not meet
    // what the drawing thread threw. A failed draw leaves the old faces and the background marked
    // dirty: the render loop draws them again on its own thread, where running out of memory
    // again is the window's error; until then the background stays plain.
    try {
        done.get();
    } catch (const std::exception& error) {
        Log("renderer: the first sky could not be drawn (%s); it is drawn again with the next frame",
            error.what());
    } catch (...) {
        Log("renderer: the first sky could not be drawn; it is drawn again with the next frame");
    }
}

void RaytraceImpl::InitBackground() {
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    CreateOpenGLDevice();
    if (!atmosphere) {
        // Without OpenGL the model still places the sun; the faces then come from cube maps.
        auto model = std::make_unique<sky::SkyModel>();
        const std::string folder = (std::filesystem::path(ResourceFolder()) / "sky").string();
        const int err = model->Initialize(0, folder.c_str(), true, nullptr);
        if (err != sky::Atmosphere::E_NOERROR) {
            Log("err: %d", err);
            Log("The sky cannot be initialised from %s; backgrounds come from cube maps", folder.c_str());
        } else {
            atmosphere = model.release();
        }
    }
    if (openGLDevice)
        openGLDevice->SetAtmosphere(atmosphere);
    InitBackgroundParams();
    ScanCubeMaps();
}

void RaytraceImpl::CreateOpenGLDevice() {
    if (openGLDevice)
        return;
    openGLDevice = new sky::OpenGLDevice();
    if (!openGLDevice->IsUsable()) {
        Log("No offscreen OpenGL for the sky; backgrounds come from cube maps");
        delete openGLDevice;
        openGLDevice = nullptr;
    }
}

void RaytraceImpl::UpdateBackground() {
    RebuildBackground(false, false);
}

void RaytraceImpl::UpdateBackgroundPreview() {
    RebuildBackground(true, false);
}

bool RaytraceImpl::RefineBackground(bool mayInterrupt) {
    return !backgroundPreview || RebuildBackground(false, mayInterrupt);
}

bool RaytraceImpl::RebuildBackground(bool preview, bool mayInterrupt) {
    uint64_t generation;
    BackgroundType type;
    bool typeChanged;
    {
        std::lock_guard lock(backgroundMutex_);
        if (!backgroundDirty && !backgroundTypeChanged && (preview || !backgroundPreview))
            return true;
        generation = backgroundGeneration_;
        type = backgroundType;
        typeChanged = backgroundTypeChanged;
    }
    std::unique_lock skyLock(sky::GlobalSkyLock::Get());
    const bool current = openGLDevice && openGLDevice->MakeCurrent();
    // A draw that throws (no memory for a face) lets go of the context before the lock, as the
    // end below does: a context left current on a thread that ends is lost to every other.
    struct ReleaseContext {
        sky::OpenGLDevice* device;
        ~ReleaseContext() {
            if (device)
                device->ReleaseCurrent();
        }
    } releaseContext{current ? openGLDevice : nullptr};
    bool complete = true;
    bool loadFaces = false;
    if (atmosphere && current && type != BackgroundTexture) {
        if (typeChanged)
            SetupCloudLayers();
        UpdateSkyTimeAndLocation();
        const float north = GetSunSettings().northAngle;
        const float northAngle = std::isfinite(north) ? north : 0.0f;
        openGLDevice->SetDrawSize(preview ? kPreviewFaceSize : sky::OpenGLDevice::kFaceSize);
        // The new faces replace the old ones only once all six are drawn, so that an interrupted
        // (or failed) rebuild leaves a consistent set.
        std::unique_ptr<uint8_t[]> faces[6];
        for (int k = 0; k < 6 && complete; ++k) {
            if (mayInterrupt && Interrupted()) {
                complete = false;
                break;
            }
            openGLDevice->SetPitch(sky::kCubeFaceViews[k].pitch);
            openGLDevice->SetYaw(sky::kCubeFaceViews[k].yawOffset - northAngle);
            openGLDevice->Draw();
            // A failed read-back leaves the face null: black, never stale or undefined bytes.
            faces[k].reset(openGLDevice->GetBytes());
        }
        openGLDevice->SetDrawSize(sky::OpenGLDevice::kFaceSize);
        if (complete) {
            FreeCubeFaces();
            for (int k = 0; k < 6; ++k)
                cubeFaces[k] = faces[k].release();
            backgroundPreview = preview;
            UpdateSunLight();
        }
    } else {
        if (atmosphere)
            ClearWeather(*atmosphere);
        UpdateSkyTimeAndLocation();
        if (atmosphere && current)
            atmosphere->DrawSky(true, false, 0.0, true, true, true);
        UpdateSunLight();
        int index;
        {
            std::lock_guard lock(backgroundMutex_);
            index = cubeMapIndex;
        }
        // The same cube map gives the same faces: keep them.
        loadFaces = index != loadedCubeMapIndex_;
        backgroundPreview = false;
    }
    // The context is current on one thread at a time: let go of it before the lock.
    if (current)
        openGLDevice->ReleaseCurrent();
    releaseContext.device = nullptr;
    skyLock.unlock();
    // The files are read without the lock, which every other window's sky waits for. A stop
    // during the wait keeps the flags for the next request.
    if (loadFaces && !LoadCubeMapFaces())
        return false;
    if (complete) {
        // A setter that ran during the rebuild keeps its flags for the next request.
        std::lock_guard lock(backgroundMutex_);
        if (generation == backgroundGeneration_)
            backgroundDirty = backgroundTypeChanged = false;
    }
    return complete;
}

void RaytraceImpl::SetupCloudLayers() {
    BackgroundType type;
    {
        std::lock_guard lock(backgroundMutex_);
        type = backgroundType;
    }
    // A type without a row reads as all zeros; the lookup must not add one.
    const auto row = backgroundParams.find(type);
    const BackgroundParam param = row != backgroundParams.end() ? row->second : BackgroundParam{};
    if (type == BackgroundTexture || !atmosphere)
        return;
    ClearWeather(*atmosphere);
    switch (type) {
        case BackgroundFine1:
            CreateCloudLayer(sky::CIRRUS_FIBRATUS, *atmosphere, false, 8000, 0, 200000, 200000, 1.0);
            break;
        case BackgroundFine2:
            CreateCloudLayer(sky::CIRRUS_FIBRATUS, *atmosphere, false, 8000, 0, 200000, 200000, 1.0);
            CreateCloudLayer(sky::CUMULUS_MEDIOCRIS, *atmosphere, true, 1000, 500, 30000, 30000, 0.15);
            break;
        case BackgroundCloudy1:
            CreateCloudLayer(sky::STRATUS, *atmosphere, false, 2500, 0, 300000, 300000, 0.6);
            CreateCloudLayer(sky::CUMULUS_CONGESTUS, *atmosphere, true, 1000, 500, 30000, 30000, 0.5);
            break;
        case BackgroundCloudy2:
            CreateCloudLayer(sky::STRATUS, *atmosphere, false, 2000, 100, 300000, 300000, 0.85);
            CreateCloudLayer(sky::CUMULUS_CONGESTUS, *atmosphere, true, 500, 1000, 30000, 30000, 0.5);
            atmosphere->SetHaze(0.8f, 0.8f, 0.8f, param.values[3], 0.001);
            break;
        default:
            break;
    }
}

void RaytraceImpl::UpdateSkyTimeAndLocation() {
    if (!atmosphere)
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
    atmosphere->GetConditions().SetTime(time);
    atmosphere->GetConditions().SetLocation(location);
}

void RaytraceImpl::RenderCubeFace(int face, float pitch, float yaw) {
    openGLDevice->SetPitch(pitch);
    openGLDevice->SetYaw(yaw);
    openGLDevice->Draw();
    // A failed read-back leaves the face null: black, never stale or undefined bytes.
    cubeFaces[face] = openGLDevice->GetBytes();
}

void RaytraceImpl::UpdateSunLight() {
    const SunSettings s = GetSunSettings();
    float direction[3], colour[3];
    if (atmosphere) {
        atmosphere->GetSunColor(&colour[0], &colour[1], &colour[2]);
        atmosphere->GetSunPosition(&direction[0], &direction[1], &direction[2]);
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
    if (scene.lights.empty())
        scene.lights.emplace_back();
    Light& sunLight = scene.lights[0];
    sunLight.type = LightTypeDirectional;
    sunLight.direction[0] = d.x, sunLight.direction[1] = d.y, sunLight.direction[2] = d.z;
    for (int c = 0; c < 3; ++c)
        sunLight.colour[c] = std::isfinite(colour[c]) ? colour[c] : 0.0f;
}

void RaytraceImpl::FreeCubeFaces() {
    for (uint8_t*& face : cubeFaces) {
        delete[] face;
        face = nullptr;
    }
    loadedCubeMapIndex_ = -1;
}

void RaytraceImpl::ReleaseBackground() {
    FreeCubeFaces();
    pendingFaces_.reset();
    std::scoped_lock skyLock(sky::GlobalSkyLock::Get());
    const bool current = openGLDevice && openGLDevice->MakeCurrent();
    delete atmosphere;
    atmosphere = nullptr;
    if (current)
        openGLDevice->ReleaseCurrent();
    delete openGLDevice;
    openGLDevice = nullptr;
}
