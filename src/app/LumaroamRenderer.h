#pragma once

// The bridge between a model window and its renderer object. It owns the RaytraceImpl, mirrors the
// model's stored settings as properties (a change is pushed into the renderer object, saved through
// the plug-in and shown), turns each finished frame into a top-down RGB image delivered on the GUI
// thread, replaces the renderer object on a reload and carries the camera link with the plug-in.

#include <QImage>
#include <QObject>
#include <QSize>

#include <atomic>
#include <memory>

#include "records/Camera.h"
#include "service/PluginSettings.h"
#include "service/WireRecords.h"

class LRDocument;
class RaytraceImpl;

struct RenderInfo {
    double renderTime = 0;    // seconds, base image
    double renderTimeAA = 0;  // seconds, antialiasing image
    int renderBlockCallCount = 0;
};

class LumaroamRenderer : public QObject {
    Q_OBJECT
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
    LumaroamRenderer(std::shared_ptr<LRDocument> document, const PluginSettings& settings,
                     QObject* parent = nullptr);
    ~LumaroamRenderer() override;

    // Changes after a reload: read it again rather than keeping it.
    RaytraceImpl* renderer() const { return renderer_.get(); }
    LRDocument* document() const { return document_.get(); }

    float brightness() const { return brightness_; }
    float contrast() const { return contrast_; }
    float gamma() const { return gamma_; }
    float eyeHeight() const { return eyeHeight_; }
    float sun() const { return factors_.sun; }
    float ambient() const { return factors_.ambient; }
    float point() const { return factors_.point; }
    float lem() const { return factors_.lem; }
    bool useSkyColorForAmbient() const { return factors_.useSkyColorForAmbient != 0; }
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
    // A restarted plug-in: a fresh renderer object for the model it sends, with its settings.
    void adoptDocument(std::shared_ptr<LRDocument> document, const PluginSettings& settings, QSize size);
    // What a window starts from when the plug-in answers nothing: the renderer's own factors.
    static PluginSettings DefaultSettings();

    // Tell the plug-in about the viewer's camera or date; only while linked.
    void cameraChanged(const Camera& camera);
    void dateTimeChanged(const wire::DateTime& dateTime);

    // --- Light maps -------------------------------------------------------------------------------
    bool hasLightMaps() const;
    // Stops the renderer object's frame in progress.
    void stopRendering();
    // Before a bake: stops the renderer object, drops its light maps and holds back render
    // requests (light-factor edits) until endLightMapBake, so that nothing reads the maps while
    // the bake writes them.
    void beginLightMapBake();
    // After a bake: light maps on, held-back settings pushed, a frame of the settings mode.
    void endLightMapBake();
    // After a bake cut short by a close or a reload: held-back settings pushed, no frame.
    void abandonLightMapBake();
    bool isBakingLightMap() const { return baking_; }

    // Converts the renderer object's current 8-bit image. On the render queue (from the finished
    // callback) it delivers didRenderImage on the GUI thread; see redrawAfterToneChange otherwise.
    void draw(bool isDone);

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
    void createRenderer();
    void applySettings(const PluginSettings& settings);
    void pushSettings(int backgroundType, int cubeMapIndex);
    void toneChanged();
    void setFactor(float& factor, float value);
    void storeLightFactors();
    void lightFactorsEdited();
    void redrawAfterToneChange();
    QImage currentImage(RenderInfo* info) const;

    static void FinishedCallback(void* userData, bool isDone);
    static void ProgressCallback(void* userData, float progress);
    static void MessageCallback(void* userData, const char* message);

    std::shared_ptr<LRDocument> document_;
    std::unique_ptr<RaytraceImpl> renderer_;
    float brightness_ = 0, contrast_ = 0, gamma_ = 1, eyeHeight_ = 70;
    wire::LightFactors factors_;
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
