#pragma once

// The bridge between a model window and its renderer object. It owns the RaytraceImpl, mirrors the
// model's stored settings (a change is pushed into the renderer object, saved through the plug-in
// and shown), turns each finished frame into a top-down RGB image delivered on the GUI thread,
// replaces the renderer object on a reload and carries the camera link with the plug-in.
//
// The window's parts reach the renderer object only through the roles below, each as narrow as
// its callers: requests (frames in, didRenderImage out), scene queries, settings, background,
// light-map bake, plug-in link, and the service's scene input. The window controller owns the
// adapter and hands each part the roles it needs; the renderer object's mutex and state stay
// inside it.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/BackgroundControl.h"
#include "app/LightMapBake.h"
#include "app/PluginLink.h"
#include "app/RenderRequests.h"
#include "app/RendererSettings.h"
#include "app/SceneQueries.h"
#include "records/TextureReport.h"
#include "service/DocumentHandle.h"
#include "service/PluginSettings.h"

class RaytraceImpl;
class SceneInput;

struct RenderInfo {
    double renderTime = 0;    // seconds, base image
    double renderTimeAA = 0;  // seconds, antialiasing image
    int renderBlockCallCount = 0;
};

class LumaroamRenderer : public QObject,
                         private RenderRequests,
                         private SceneQueries,
                         private BackgroundControl,
                         private LightMapBake,
                         private PluginLink {
    Q_OBJECT
    // The window tests' documented seam (tests/app/RendererTestSeam.h): reads a few facts.
    friend class RendererTestSeam;

public:
    // Creates the renderer object with the model's stored settings as the plug-in reported them.
    LumaroamRenderer(DocumentHandle document, const PluginSettings& settings, QObject* parent = nullptr);
    ~LumaroamRenderer() override;

    // --- Roles ------------------------------------------------------------------------------------
    RenderRequests& requests() { return *this; }
    SceneQueries& sceneQueries() { return *this; }
    RendererSettings& settings();
    BackgroundControl& background() { return *this; }
    LightMapBake& lightMapBake() { return *this; }
    PluginLink& pluginLink() { return *this; }
    // The scene input of the current renderer object (a reload replaces it).
    SceneInput* sceneInput() const { return sceneInput_.get(); }

    // --- The owner's calls ------------------------------------------------------------------------
    // After the model's upload: the scene is built and scene input ends.
    void prepareRendering();
    // Stops and frees the renderer object's images and scene; nothing renders afterwards. Also
    // after a failed replacement.
    void releaseRenderer();
    // Replaces the renderer object and asks the plug-in for the model again; the frame follows
    // once the plug-in has sent it. False (and nothing changes) while the plug-in is disconnected.
    // Both throw std::bad_alloc or std::system_error when no new renderer object can be made: the
    // old one is gone, and only release and destruction may follow.
    bool reloadWithImageSize(QSize size);
    // A restarted plug-in, which the document handle already reaches: a fresh renderer object for
    // the model it sends, with its settings.
    void adoptDocument(const PluginSettings& settings, QSize size);
    // What a window starts from when the plug-in answers nothing: the renderer's own factors.
    static PluginSettings DefaultSettings();
    // Makes the tables every renderer object shares (blocks until made): call it off the GUI
    // thread at launch, so that the first model's window does not wait for them.
    static void PrepareSharedTables();
    // "4x", "16x", "64x" to the renderer's antialias index (0 for anything else).
    static int antialiasIndex(const QString& name);
    // What became of the model's textures: done runs once the current renderer object has shown
    // its first frame (its textures are in by then), at once when it has. GUI thread.
    void textureReport(std::function<void(const TextureReport&)> done);

signals:
    void didRenderImage(const QImage& image, const RenderInfo& info, bool isDone);
    // The last frame re-toned after a brightness, contrast or gamma change: for the view only, it
    // is not a new rendered frame.
    void didRetoneImage(const QImage& image);
    void progressUpdated(float progress);
    void messageUpdated(const QString& message);
    // The renderer object found no memory, threads or ray-tracing device for the model (what
    // names it): it renders nothing more, and the window should close.
    void resourcesExhausted(const QString& what);

private:
    class Settings;

    // RenderRequests
    QSize imageSize() const override;
    void setImageSize(QSize size, int antialiasIndex) override;
    void render(const Camera& camera, RenderMode mode, bool reportProgress) override;
    void rerender(RenderMode mode, bool reportProgress) override;
    void stop() override;
    Camera requestedCamera() const override;
    Quat cameraOrientation() const override;
    void markSceneDirty() override;

    // SceneQueries
    bool pickPoint(const int pixel[2], Vec3& point) const override;
    bool castRay(const Vec3& origin, const Vec3& direction, float& t) const override;
    void pixelStep(Vec3& x, Vec3& y, float scale) const override;
    int triangleCount() const override;
    int materialCount() const override;
    Vec3 boundsMin() const override;
    Vec3 boundsMax() const override;
    bool exportEmbreeXML(const QString& xmlPath, const QString& binPath, const QString& baseFolder,
                         QString* error) const override;

    // BackgroundControl
    double julianDay() const override;
    void setJulianDay(double julianDay) override;
    SunSettings sunSettings() const override;
    void setBackgroundSettings(const BackgroundSettings& settings) override;
    BackgroundChoices backgroundChoices() const override;
    void applyBackground(int backgroundType, int textureIndex) override;

    // LightMapBake
    bool hasLightMaps() const override;
    std::unique_ptr<bake::LightMapWrapper> beginLightMapBake(void* userData, float meshSize) override;
    void endLightMapBake() override;
    void abandonLightMapBake() override;
    bool isBakingLightMap() const override { return baking_; }

    // PluginLink
    LRDocument* document() const override { return document_.get(); }
    const DocumentHandle& documentHandle() const override { return document_; }
    bool isCameraLinked() const override { return cameraLinked_; }
    void setCameraLinked(bool linked) override { cameraLinked_ = linked; }
    bool shouldSkipNextFrame() const override { return skipNextFrame_; }
    void setShouldSkipNextFrame(bool skip) override { skipNextFrame_ = skip; }
    void cameraChanged(const Camera& camera) override;
    void dateTimeChanged(const DateTime& dateTime) override;

    void createRenderer();
    // Releases the renderer object and makes a fresh one for an image of size.
    void replaceRenderer(QSize size);
    // After a bake, finished or not: held-back settings go in.
    void endBake();
    void pushSettings(int backgroundType, int cubeMapIndex);
    void pushTone();
    void pushGamma();
    void storeLightFactors();
    void pushLightFactors();
    void pushShading();
    // Re-tones the shown frame for the current tone now when idle, otherwise once the loop has ended.
    void redrawAfterToneChange();
    // Idle only: maps the last frame again with the current tone and shows it.
    void retoneShownFrame();
    QImage currentImage(RenderInfo* info) const;
    // Converts the renderer object's current 8-bit image. On the render queue (from the finished
    // callback) it delivers didRenderImage on the GUI thread; see redrawAfterToneChange otherwise.
    void draw(bool isDone);

    static void RendererFinishedCallback(void* userData, bool isDone);
    static void RendererProgressCallback(void* userData, float progress);
    static void RendererMessageCallback(void* userData, const char* message);
    static void RendererFailureCallback(void* userData, const char* what);
    static void RendererIdleCallback(void* userData);

    DocumentHandle document_;
    std::unique_ptr<RaytraceImpl> renderer_;
    std::unique_ptr<SceneInput> sceneInput_;
    std::unique_ptr<Settings> settings_;
    bool cameraLinked_ = false;
    bool skipNextFrame_ = false;
    bool baking_ = false;
    bool factorsHeldBack_ = false;
    // Progress arrives from worker threads: only the latest value is posted, once at a time.
    std::atomic<float> pendingProgress_{0};
    std::atomic<bool> progressPosted_{false};
    // Counts the renderer objects made, so that a failure posted by a replaced one is dropped.
    std::atomic<uint64_t> rendererGeneration_{0};
    // A tone change waits for the render loop to end (see redrawAfterToneChange).
    std::atomic<bool> retonePending_{false};
    // The current renderer object has shown a frame; the texture reports waiting for that. GUI thread.
    bool frameShown_ = false;
    std::vector<std::function<void(const TextureReport&)>> reportsWaiting_;
};

Q_DECLARE_METATYPE(RenderInfo)
