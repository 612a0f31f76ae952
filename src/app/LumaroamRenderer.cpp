#include "app/LumaroamRenderer.h"

#include <QFile>
#include <QMetaObject>

#include <cmath>
#include <utility>

#include "app/FrameConversion.h"
#include "app/PushMarks.h"
#include "app/RaytraceSceneInput.h"
#include "app/RendererSettings.h"
#include "base/Geometry.h"
#include "base/Log.h"
#include "bake/LightMapWrapper.h"
#include "render/RaytraceImpl.h"
#include "service/LRDocument.h"

namespace {

bool IsBackgroundType(int type) {
    return (type >= BackgroundClearSky && type <= BackgroundCloudy2) || type == BackgroundTexture;
}

// A setting from the plug-in, or the fallback when it is not a usable number.
float Checked(float value, float fallback, const char* name) {
    if (std::isfinite(value))
        return value;
    Log("The plug-in's %s is not a number; using %g", name, double(fallback));
    return fallback;
}

}  // namespace

// The settings role: its edits go into the renderer object and the plug-in through the adapter.
class LumaroamRenderer::Settings final : public RendererSettings {
public:
    explicit Settings(LumaroamRenderer& adapter) : adapter_(adapter) {}

    // The plug-in's stored values, each replaced by its fallback when it is not a usable number.
    void load(const PluginSettings& settings) {
        brightness_ = Checked(settings.brightness, 0.0f, "brightness");
        contrast_ = Checked(settings.contrast, 0.0f, "contrast");
        gamma_ = Checked(settings.gamma, 1.0f, "gamma");
        eyeHeight_ = Checked(settings.eyeHeight, 70.0f, "eye height");
        // Checked where they were unpacked.
        factors_ = settings.lightFactors;
        meshSize_ = Checked(settings.meshSize, 2.0f, "mesh size");
    }
    // A fresh renderer object starts with its own shading switches.
    void takeShading(bool useAO, bool useLEM) {
        useAO_ = useAO;
        useLEM_ = useLEM;
    }
    // Every value changed at once (another plug-in's settings).
    void announceAll() {
        emit brightnessChanged(brightness_);
        emit contrastChanged(contrast_);
        emit gammaChanged(gamma_);
        emit eyeHeightChanged(eyeHeight_);
        emit lightFactorsChanged();
        emit meshSizeChanged(meshSize_);
    }
    const LightFactors& factors() const { return factors_; }

private:
    void toneEdited() override { adapter_.pushTone(); }
    void gammaEdited() override { adapter_.pushGamma(); }
    void eyeHeightEdited() override { adapter_.document_->setEyeHeight(eyeHeight_); }
    void lightFactorsEdited() override { adapter_.pushLightFactors(); }
    void meshSizeEdited() override { adapter_.document_->setMeshSize(meshSize_); }
    void shadingEdited() override { adapter_.pushShading(); }

    LumaroamRenderer& adapter_;
};

LumaroamRenderer::LumaroamRenderer(DocumentHandle document, const PluginSettings& settings, QObject* parent)
    : QObject(parent), document_(std::move(document)), settings_(std::make_unique<Settings>(*this)) {
    qRegisterMetaType<RenderInfo>();
    createRenderer();
    settings_->load(settings);
    pushSettings(settings.backgroundType, settings.backgroundTexture);
}

void LumaroamRenderer::PrepareSharedTables() {
    RaytraceImpl::PrepareSharedTables();
}

PluginSettings LumaroamRenderer::DefaultSettings() {
    return PluginSettings{};
}

LumaroamRenderer::~LumaroamRenderer() {
    // Stop the render queue while this object and its renderer pointer are still whole: a frame
    // that finishes meanwhile still calls back into draw().
    sceneInput_.reset();
    if (renderer_)
        renderer_->Release();
    renderer_.reset();
}

RendererSettings& LumaroamRenderer::settings() {
    return *settings_;
}

void LumaroamRenderer::createRenderer() {
    ++rendererGeneration_;
    frameShown_ = false;
    // Both or neither: what throws here leaves no half-made pair behind. Its textures and their
    // decodes take their share as the plug-in's process's.
    auto renderer = std::make_unique<RaytraceImpl>(document_ ? document_->process() : 0);
    renderer->DrawFirstSkyBesideBuild();
    renderer->SetCallbacks(
        {&LumaroamRenderer::RendererFinishedCallback, &LumaroamRenderer::RendererProgressCallback,
         &LumaroamRenderer::RendererMessageCallback, this, &LumaroamRenderer::RendererFailureCallback,
         &LumaroamRenderer::RendererIdleCallback});
    auto input = std::make_unique<RaytraceSceneInput>(*renderer);
    renderer_ = std::move(renderer);
    sceneInput_ = std::move(input);
    settings_->takeShading(renderer_->GetUseAO(), renderer_->GetUseLEM());
}

void LumaroamRenderer::replaceRenderer(QSize size) {
    // The scene input points into the old renderer object: it goes first. The old object goes
    // before the new one is made, so that a process short of memory needs room for one only; when
    // none can be made the exception leaves this adapter without one.
    sceneInput_.reset();
    renderer_->Release();
    renderer_.reset();
    createRenderer();
    renderer_->SetImageSize(size.width(), size.height(), -1);
}

void LumaroamRenderer::pushSettings(int backgroundType, int cubeMapIndex) {
    RaytraceImpl& r = *renderer_;
    r.SetTone(settings_->brightness(), settings_->contrast(), settings_->gamma(), false);
    storeLightFactors();
    if (!IsBackgroundType(backgroundType)) {
        Log("The plug-in's background type %d is unknown; using %d", backgroundType, int(BackgroundFine2));
        backgroundType = BackgroundFine2;
    }
    r.SetBackgroundType(BackgroundType(backgroundType));
    r.SetBackgroundTexture(cubeMapIndex);
}

void LumaroamRenderer::storeLightFactors() {
    renderer_->SetLightFactors(settings_->factors());
}

void LumaroamRenderer::pushTone() {
    const float brightness = settings_->brightness(), contrast = settings_->contrast();
    renderer_->SetTone(brightness, contrast, settings_->gamma(), false);
    document_->setBrightnessContrast(brightness, contrast);
    redrawAfterToneChange();
}

void LumaroamRenderer::pushGamma() {
    renderer_->SetTone(settings_->brightness(), settings_->contrast(), settings_->gamma(), false);
    document_->setGamma(settings_->gamma());
    redrawAfterToneChange();
}

void LumaroamRenderer::pushLightFactors() {
    document_->setLightFactors(settings_->factors());
    if (baking_) {
        // The bake reads the factors on its own thread: they go in once it is over.
        factorsHeldBack_ = true;
    } else {
        storeLightFactors();
        renderer_->Rerender(RenderMode::Settings, true);
    }
}

void LumaroamRenderer::pushShading() {
    renderer_->SetUseAO(settings_->useAO());
    renderer_->SetUseLEM(settings_->useLEM());
    renderer_->Rerender(RenderMode::Settings, true);
}

bool LumaroamRenderer::hasLightMaps() const {
    return renderer_->HasLightMaps();
}

std::unique_ptr<bake::LightMapWrapper> LumaroamRenderer::beginLightMapBake(void* userData, float meshSize) {
    baking_ = true;
    renderer_->BeginLightMapBake();
    return std::make_unique<bake::LightMapWrapper>(userData, renderer_.get(), meshSize);
}

void LumaroamRenderer::endBake() {
    baking_ = false;
    if (factorsHeldBack_) {
        factorsHeldBack_ = false;
        storeLightFactors();
    }
}

void LumaroamRenderer::abandonLightMapBake() {
    endBake();
    renderer_->EndLightMapBake(false);
}

void LumaroamRenderer::endLightMapBake() {
    endBake();
    renderer_->EndLightMapBake(true);
    renderer_->Rerender(RenderMode::Settings, true);
}

bool LumaroamRenderer::reloadWithImageSize(QSize size) {
    if (!document_->isConnected())
        return false;
    replaceRenderer(size);
    // Nothing here waits for the plug-in: its answers arrive while it sends the model again.
    auto type = std::make_shared<int>(2);
    document_->backgroundType([type](int t) { *type = t; }, this);
    document_->backgroundTexture([this, type](int texture) { pushSettings(*type, texture); }, this);
    document_->reload([this] { renderer_->Rerender(RenderMode::Settings, true); }, this);
    return true;
}

void LumaroamRenderer::adoptDocument(const PluginSettings& settings, QSize size) {
    replaceRenderer(size);
    settings_->load(settings);
    pushSettings(settings.backgroundType, settings.backgroundTexture);
    settings_->announceAll();
}

void LumaroamRenderer::cameraChanged(const Camera& camera) {
    if (!cameraLinked_)
        return;
    skipNextFrame_ = true;
    document_->cameraChanged(camera);
}

void LumaroamRenderer::dateTimeChanged(const DateTime& dateTime) {
    if (!cameraLinked_)
        return;
    skipNextFrame_ = true;
    document_->dateTimeChanged(dateTime);
}

QSize LumaroamRenderer::imageSize() const {
    int width = 0, height = 0;
    renderer_->GetImageSize(&width, &height);
    return QSize(width, height);
}

void LumaroamRenderer::setImageSize(QSize size, int antialiasIndex) {
    renderer_->SetImageSize(size.width(), size.height(), antialiasIndex);
}

void LumaroamRenderer::prepareRendering() {
    renderer_->PrepareRendering();
}

void LumaroamRenderer::render(const Camera& camera, RenderMode mode, bool reportProgress) {
    renderer_->Render(camera, mode, reportProgress);
}

void LumaroamRenderer::rerender(RenderMode mode, bool reportProgress) {
    renderer_->Rerender(mode, reportProgress);
}

void LumaroamRenderer::stop() {
    renderer_->Stop();
}

void LumaroamRenderer::releaseRenderer() {
    if (renderer_)
        renderer_->Release();
}

Quat LumaroamRenderer::cameraOrientation() const {
    return DirectionToQuaternion(renderer_->GetRequestedCamera().direction);
}

Camera LumaroamRenderer::requestedCamera() const {
    return renderer_->GetRequestedCamera();
}

void LumaroamRenderer::markSceneDirty() {
    renderer_->SetSceneDirty();
}

int LumaroamRenderer::antialiasIndex(const QString& name) {
    return AntialiasIndex(name.toStdWString());
}

bool LumaroamRenderer::pickPoint(const int pixel[2], Vec3& point) const {
    unsigned geomID = 0;
    int primID = 0;
    return renderer_->PickPoint(pixel, point, geomID, primID);
}

bool LumaroamRenderer::castRay(const Vec3& origin, const Vec3& direction, float& t) const {
    Vec3 point;
    unsigned geomID = 0;
    int primID = 0;
    return renderer_->CastRay(origin, direction, t, point, geomID, primID);
}

void LumaroamRenderer::pixelStep(Vec3& x, Vec3& y, float scale) const {
    renderer_->GetPixelStep(x, y, scale);
}

int LumaroamRenderer::triangleCount() const {
    return renderer_->GetSceneSummary().triangleCount;
}

int LumaroamRenderer::materialCount() const {
    return renderer_->GetSceneSummary().materialCount;
}

Vec3 LumaroamRenderer::boundsMin() const {
    return renderer_->GetSceneSummary().boundsMin;
}

Vec3 LumaroamRenderer::boundsMax() const {
    return renderer_->GetSceneSummary().boundsMax;
}

bool LumaroamRenderer::exportEmbreeXML(const QString& xmlPath, const QString& binPath,
                                       const QString& baseFolder, QString* error) const {
    std::string reason;
    const bool written = renderer_->ExportEmbreeXML(QFile::encodeName(xmlPath).toStdString(),
                                                    QFile::encodeName(binPath).toStdString(),
                                                    QFile::encodeName(baseFolder).toStdString(), &reason);
    if (!written && error)
        *error = QString::fromStdString(reason);
    return written;
}

double LumaroamRenderer::julianDay() const {
    return renderer_->GetSunSettings().julianDay;
}

void LumaroamRenderer::setJulianDay(double julianDay) {
    renderer_->SetJulianDay(julianDay);
}

SunSettings LumaroamRenderer::sunSettings() const {
    return renderer_->GetSunSettings();
}

void LumaroamRenderer::setBackgroundSettings(const BackgroundSettings& settings) {
    static_cast<SceneInputTarget&>(*renderer_).SetBackgroundSettings(settings);
}

BackgroundChoices LumaroamRenderer::backgroundChoices() const {
    BackgroundChoices choices;
    const BackgroundOptions options = renderer_->GetBackgroundOptions();
    choices.backgroundType = options.type;
    choices.textureIndex = options.cubeMap;
    for (const auto& [type, param] : options.params)
        if (type != BackgroundTexture)
            choices.skies.append({int(type), QString::fromStdWString(param.name)});
    for (const std::wstring& name : options.cubeMapNames)
        choices.cubeMaps.append(QString::fromStdWString(name));
    return choices;
}

void LumaroamRenderer::applyBackground(int backgroundType, int textureIndex) {
    renderer_->SetBackgroundType(BackgroundType(backgroundType));
    renderer_->SetBackgroundTexture(textureIndex);
    document_->setBackgroundType(backgroundType);
    document_->setBackgroundTexture(textureIndex);
    renderer_->Rerender(RenderMode::Settings, true);
}

QImage LumaroamRenderer::currentImage(RenderInfo* info) const {
    const RenderedFrame frame = renderer_->GetFrame();
    QImage image = ConvertRendererFrame(frame.image, frame.width, frame.height, frame.rowBytes);
    if (info) {
        info->renderTime = frame.renderTime;
        info->renderTimeAA = frame.antialiasTime;
        info->renderBlockCallCount = frame.renderBlockCalls;
    }
    return image;
}

void LumaroamRenderer::draw(bool isDone) {
    RenderInfo info;
    QImage image = currentImage(&info);
    if (image.isNull())
        return;
    const uint64_t generation = rendererGeneration_.load();
    QMetaObject::invokeMethod(
        this,
        [this, image, info, isDone, generation] {
            if (generation == rendererGeneration_.load() && !frameShown_) {
                frameShown_ = true;
                for (auto& done : std::exchange(reportsWaiting_, {}))
                    done(renderer_->GetTextureReport());
            }
            emit didRenderImage(image, info, isDone);
        },
        Qt::QueuedConnection);
}

void LumaroamRenderer::textureReport(std::function<void(const TextureReport&)> done) {
    if (frameShown_ && renderer_)
        done(renderer_->GetTextureReport());
    else
        reportsWaiting_.push_back(std::move(done));
}

void LumaroamRenderer::redrawAfterToneChange() {
    // The renderer re-tones its last frame only while idle, and only this thread makes it busy
    // again. While a frame renders, its next delivery is mapped with the new tone; but a change
    // that comes after the frame's last delivery, before the loop marks itself idle, would be shown
    // by nothing. So the shown frame is re-toned once the loop has ended. The flag is set before
    // the state is read: either this thread finds the renderer idle, or the loop's end finds the
    // flag (RendererIdleCallback).
    retonePending_.store(true);
    if (renderer_->GetState() == RenderState::Idle && retonePending_.exchange(false))
        retoneShownFrame();
}

void LumaroamRenderer::retoneShownFrame() {
    renderer_->SetTone(settings_->brightness(), settings_->contrast(), settings_->gamma(), true);
    QImage image = currentImage(nullptr);
    if (!image.isNull())
        emit didRetoneImage(image);
}

void LumaroamRenderer::RendererFinishedCallback(void* userData, bool isDone) {
    static_cast<LumaroamRenderer*>(userData)->draw(isDone);
}

void LumaroamRenderer::RendererProgressCallback(void* userData, float progress) {
    // The frame loop reports 0.33 before the sky faces and 0.66 after them.
    if (progress < 0.5f)
        PushMarks::Take(PushMarks::Mark::SkyStart);
    else if (progress < 0.9f)
        PushMarks::Take(PushMarks::Mark::SkyEnd);
    auto* self = static_cast<LumaroamRenderer*>(userData);
    self->pendingProgress_.store(progress);
    if (self->progressPosted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->progressPosted_.store(false);
            emit self->progressUpdated(self->pendingProgress_.load());
        },
        Qt::QueuedConnection);
}

void LumaroamRenderer::RendererFailureCallback(void* userData, const char* what) {
    auto* self = static_cast<LumaroamRenderer*>(userData);
    const QString text = QString::fromUtf8(what);
    const uint64_t generation = self->rendererGeneration_.load();
    QMetaObject::invokeMethod(
        self,
        [self, text, generation] {
            if (generation == self->rendererGeneration_.load())
                emit self->resourcesExhausted(text);
        },
        Qt::QueuedConnection);
}

void LumaroamRenderer::RendererIdleCallback(void* userData) {
    auto* self = static_cast<LumaroamRenderer*>(userData);
    if (!self->retonePending_.exchange(false))
        return;
    const uint64_t generation = self->rendererGeneration_.load();
    QMetaObject::invokeMethod(
        self,
        [self, generation] {
            // A frame requested meanwhile is mapped with the new tone as it is delivered.
            if (generation == self->rendererGeneration_.load() && self->renderer_ &&
                self->renderer_->GetState() == RenderState::Idle)
                self->retoneShownFrame();
        },
        Qt::QueuedConnection);
}

void LumaroamRenderer::RendererMessageCallback(void* userData, const char* message) {
    auto* self = static_cast<LumaroamRenderer*>(userData);
    const QString text = message ? QString::fromUtf8(message) : QString();
    QMetaObject::invokeMethod(
        self, [self, text] { emit self->messageUpdated(text); }, Qt::QueuedConnection);
}
