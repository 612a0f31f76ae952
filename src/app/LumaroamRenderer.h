#pragma once

// The bridge between a model window and its renderer object. It owns the RaytraceImpl, mirrors the
// model's stored settings as properties (a change is pushed into the renderer object, saved through
// the plug-in and shown), turns each finished frame into a top-down RGB image delivered on the GUI
// thread, replaces the renderer object on a reload and carries the camera link with the plug-in.
//
// Windows, views, panels and captures reach the renderer object only through the calls below: one
// request call in (render, rerender), one finished-frame signal out (didRenderImage); the renderer
// object's mutex and state stay inside it.

#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include "records/BackgroundSettings.h"
#include "records/Camera.h"
#include "service/DocumentHandle.h"
#include "service/PluginSettings.h"
#include "records/RenderingSettings.h"
#include "service/WireRecords.h"

class LRDocument;
class RaytraceImpl;
class SceneInput;
namespace bake {
class LightMapWrapper;
}

// What the background sheet offers: the current choice, the simulated skies (type and name, in the
// renderer's order) and the cube-map folders.
struct BackgroundChoices {
    int backgroundType = BackgroundFine2;
    int textureIndex = -1;  // -1: no cube map chosen
    QList<QPair<int, QString>> skies;
    QStringList cubeMaps;
};

struct RenderInfo {
    double renderTime = 0;    // seconds, base image
    double renderTimeAA = 0;  // seconds, antialiasing image
    int renderBlockCallCount = 0;
};

class LumaroamRenderer : public QObject {
    Q_OBJECT
    // The window tests' documented seam (tests/app/RendererTestSeam.h): reads a few facts.
    friend class RendererTestSeam;
    Q_PROPERTY(float brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(float contrast READ contrast WRITE setContrast NOTIFY contrastChanged)
    Q_PROPERTY(float gamma READ gamma WRITE setGamma NOTIFY gammaChanged)
    Q_PROPERTY(float eyeHeight READ eyeHeight WRITE setEyeHeight NOTIFY eyeHeightChanged)
    Q_PROPERTY(float sun READ sun WRITE setSun NOTIFY lightFactorsChanged)
    Q_PROPERTY(float ambient READ ambient WRITE setAmbient NOTIFY lightFactorsChanged)
    Q_PROPERTY(float point READ point WRITE setPoint NOTIFY lightFactorsChanged)
    Q_PROPERTY(float lem READ lem WRITE setLem NOTIFY lightFactorsChanged)
    Q_PROPERTY(bool useSkyColorForAmbient READ useSkyColorForAmbient WRITE setUseSkyColorForAmbient NOTIFY
                   lightFactorsChanged)
    Q_PROPERTY(float meshSize READ meshSize WRITE setMeshSize NOTIFY meshSizeChanged)
    Q_PROPERTY(int brightnessInt READ brightnessInt NOTIFY brightnessChanged)
    Q_PROPERTY(int contrastInt READ contrastInt NOTIFY contrastChanged)

public:
    // Creates the renderer object with the model's stored settings as the plug-in reported them.
    LumaroamRenderer(DocumentHandle document, const PluginSettings& settings, QObject* parent = nullptr);
    ~LumaroamRenderer() override;

    // The model's current document (it follows a restarted plug-in); parts that keep it keep the
    // handle.
    LRDocument* document() const { return document_.get(); }
    const DocumentHandle& documentHandle() const { return document_; }
    // The scene input of the current renderer object (a reload replaces it).
    SceneInput* sceneInput() const { return sceneInput_.get(); }

    // --- Requests and frames ----------------------------------------------------------------------
    QSize imageSize() const;
    // Stops a running frame first. antialiasIndex -1 keeps the antialias factor.
    void setImageSize(QSize size, int antialiasIndex = -1);
    // After the model's upload: the scene is built and scene input ends.
    void prepareRendering();
    // Frames arrive through didRenderImage.
    void render(const Camera& camera, RenderMode mode, bool reportProgress = true);
    // render with the requested camera.
    void rerender(RenderMode mode, bool reportProgress = true);
    // Returns when no frame is being rendered.
    void stop();
    // Stops and frees the renderer object's images and scene; nothing renders afterwards.
    void release();
    // The camera of the latest request.
    Camera requestedCamera() const;
    // Orientation of the requested camera, as the presets store it.
    Quat cameraOrientation() const;
    // The scene is brought up to date (billboards turned) with the next frame.
    void markSceneDirty();
    // "4x", "16x", "64x" to the renderer's antialias index (0 for anything else).
    static int antialiasIndex(const QString& name);

    // --- Picks and collision rays -----------------------------------------------------------------
    // The scene point under a pixel of the image (row 0 at the bottom); false into the sky.
    bool pickPoint(const int pixel[2], Vec3& point) const;
    // t along direction to the first hit; false on a miss.
    bool castRay(const Vec3& origin, const Vec3& direction, float& t) const;
    void pixelStep(Vec3& x, Vec3& y, float scale) const;

    // --- Scene figures ----------------------------------------------------------------------------
    int triangleCount() const;
    int materialCount() const;
    Vec3 boundsMin() const;
    Vec3 boundsMax() const;
    // The scene in embree's XML format; false with the reason in error.
    bool exportEmbreeXML(const QString& xmlPath, const QString& binPath, const QString& baseFolder,
                         QString* error) const;

    // --- Shading switches, time and background ----------------------------------------------------
    bool useAO() const;
    // Each of these renders again (settings mode).
    void setUseAO(bool use);
    bool useLEM() const;
    void setUseLEM(bool use);
    double julianDay() const;
    void setJulianDay(double julianDay);
    SunSettings sunSettings() const;
    // Location and local time from the plug-in; the background follows with the next frame.
    void setBackgroundSettings(const wire::BackgroundSettings& settings);
    BackgroundChoices backgroundChoices() const;
    // Into the renderer object and the plug-in, then a settings render.
    void applyBackground(int backgroundType, int textureIndex);

    float brightness() const { return brightness_; }
    float contrast() const { return contrast_; }
    float gamma() const { return gamma_; }
    float eyeHeight() const { return eyeHeight_; }
    float sun() const { return factors_.sun; }
    float ambient() const { return factors_.ambient; }
    float point() const { return factors_.point; }
    float lem() const { return factors_.lem; }
    bool useSkyColorForAmbient() const { return factors_.useSkyColorForAmbient; }
    float meshSize() const { return meshSize_; }
    int brightnessInt() const { return int(brightness_ * 100.0f); }
    int contrastInt() const { return int(contrast_ * 100.0f); }

    void setBrightness(float value);
    void setContrast(float value);
    void setGamma(float value);
    void setEyeHeight(float value);
    void setSun(float value);
    void setAmbient(float value);
    void setPoint(float value);
    void setLem(float value);
    void setUseSkyColorForAmbient(bool value);
    void setMeshSize(float value);

    bool isCameraLinked() const { return cameraLinked_; }
    void setCameraLinked(bool linked) { cameraLinked_ = linked; }
    bool shouldSkipNextFrame() const { return skipNextFrame_; }
    void setShouldSkipNextFrame(bool skip) { skipNextFrame_ = skip; }

    // Replaces the renderer object and asks the plug-in for the model again; the frame follows
    // once the plug-in has sent it. False (and nothing changes) while the plug-in is disconnected.
    bool reloadWithImageSize(QSize size);
    // A restarted plug-in, which the document handle already reaches: a fresh renderer object for
    // the model it sends, with its settings.
    void adoptDocument(const PluginSettings& settings, QSize size);
    // What a window starts from when the plug-in answers nothing: the renderer's own factors.
    static PluginSettings DefaultSettings();

    // Tell the plug-in about the viewer's camera or date; only while linked.
    void cameraChanged(const Camera& camera);
    void dateTimeChanged(const wire::DateTime& dateTime);

    // --- Light maps -------------------------------------------------------------------------------
    bool hasLightMaps() const;
    // A bake request: stops the renderer object, drops its light maps, holds back render requests
    // (light-factor edits) until endLightMapBake, so that nothing reads the scene while the bake
    // does, and returns the job that bakes into the renderer object (run it off the GUI thread;
    // userData goes to its progress and finish functions).
    std::unique_ptr<bake::LightMapWrapper> beginLightMapBake(void* userData, float meshSize);
    // After a bake: light maps on, held-back settings pushed, a frame of the settings mode.
    void endLightMapBake();
    // After a bake cut short by a close or a reload: held-back settings pushed, no frame.
    void abandonLightMapBake();
    bool isBakingLightMap() const { return baking_; }

signals:
    void didRenderImage(const QImage& image, const RenderInfo& info, bool isDone);
    // The last frame re-toned after a brightness, contrast or gamma change: for the view only, it
    // is not a new rendered frame.
    void didRetoneImage(const QImage& image);
    void progressUpdated(float progress);
    void messageUpdated(const QString& message);

    void brightnessChanged(float value);
    void contrastChanged(float value);
    void gammaChanged(float value);
    void eyeHeightChanged(float value);
    void lightFactorsChanged();
    void meshSizeChanged(float value);

private:
    // Converts the renderer object's current 8-bit image. On the render queue (from the finished
    // callback) it delivers didRenderImage on the GUI thread; see redrawAfterToneChange otherwise.
    void draw(bool isDone);
    void createRenderer();
    // Releases the renderer object and makes a fresh one for an image of size.
    void replaceRenderer(QSize size);
    // After a bake, finished or not: held-back settings go in.
    void endBake();
    void applySettings(const PluginSettings& settings);
    void pushSettings(int backgroundType, int cubeMapIndex);
    void toneChanged();
    void setFactor(float& factor, float value);
    void storeLightFactors();
    void lightFactorsEdited();
    void redrawAfterToneChange();
    QImage currentImage(RenderInfo* info) const;

    static void RendererFinishedCallback(void* userData, bool isDone);
    static void RendererProgressCallback(void* userData, float progress);
    static void RendererMessageCallback(void* userData, const char* message);

    DocumentHandle document_;
    std::unique_ptr<RaytraceImpl> renderer_;
    std::unique_ptr<SceneInput> sceneInput_;
    float brightness_ = 0, contrast_ = 0, gamma_ = 1, eyeHeight_ = 70;
    LightFactors factors_;
    float meshSize_ = 2;
    bool cameraLinked_ = false;
    bool skipNextFrame_ = false;
    bool baking_ = false;
    bool factorsHeldBack_ = false;
    // Progress arrives from worker threads: only the latest value is posted, once at a time.
    std::atomic<float> pendingProgress_{0};
    std::atomic<bool> progressPosted_{false};
};

Q_DECLARE_METATYPE(RenderInfo)
