/*
 * Runs one model's viewer window: it builds the header buttons, statistics row, render view and
 * footer, and routes the renderer adapter's frames, progress and messages into them. Image
 * capture, the light-map bake, preset animations and movies all use the same renderer object, so
 * animationRunning_, hasPreparedRendering_, windowClosed_ and canStartAnimation decide which of
 * them may start. Cameras and backgrounds from the plug-in pass through the camera link rules, and
 * a camera that arrives during a bake waits for bakeDidFinish. Reload, takeOver and
 * windowWillClose first end the movie, capture, bake and presets' hold before the renderer object
 * is replaced or released.
 */
#include "app/LumaroamController.h"

#include <QAction>
#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <new>
#include <system_error>

#include "app/BackgroundSheet.h"
#include "app/CalendarTime.h"
#include "app/EyeHeightPopover.h"
#include "app/LumaroamPresetsController.h"
#include "app/ImageCapture.h"
#include "app/LightImagePanel.h"
#include "app/LightMapDriver.h"
#include "app/LRFooterView.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamWindow.h"
#include "app/MovieGenerator.h"
#include "app/OptionsFileExport.h"
#include "app/PresetAnimationRenderer.h"
#include "app/PushMarks.h"
#include "app/PresetStorage.h"
#include "app/RendererSettings.h"
#include "app/UserDefaults.h"
#include "app/WindowTexts.h"
#include "base/Log.h"
#include "service/CameraLinkRule.h"
#include "service/SceneInput.h"
#include "service/LRDocument.h"

namespace {

// Makes a header tool button, appends it to the row and returns it so the caller can connect or
// keep it; NoFocus keeps clicks from taking focus away from the render view, which showWindow
// focuses.
QToolButton* AddButton(QHBoxLayout* layout, const QString& title, bool checkable, const QString& tip) {
    auto* button = new QToolButton;
    button->setText(title);
    button->setCheckable(checkable);
    button->setToolTip(tip);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    return button;
}

// %1 is filled with modelName_ in closeForLackOfResources; an empty name leaves empty quotes in
// the message.
const QString kLackOfResourcesAlert = QStringLiteral(
    "The window of the model \"%1\" has closed: the viewer has no memory or threads left for it.");

// Window size before the first show; windowDidLoad resizes to it and activates the layout, then
// sizes the renderer's image from the render view.
constexpr int kInitialWidth = 1024;
constexpr int kInitialHeight = 720;

}  // namespace

// Order matters: the adapter is made before buildWindow, and the window before capture, bake
// driver, presets and movie objects, which take window_ as parent; windowDidLoad runs last because
// it reads the laid-out view and the adapter's state.
LumaroamController::LumaroamController(DocumentHandle document, const PluginSettings& settings,
                                       UserDefaults& defaults, QObject* parent)
    : QObject(parent), document_(std::move(document)), defaults_(defaults) {
    // Handed to the camera link rules with each plug-in camera, which may change it; reload and
    // takeOver set it again so the next model starts the same way.
    firstDoRendering_ = true;
    showStatistics_ = defaults_.boolValue(defaults::kShowStatistics);
    renderer_ = std::make_unique<LumaroamRenderer>(document_, settings);
    connect(renderer_.get(), &LumaroamRenderer::didRenderImage, this, &LumaroamController::showRenderedImage);
    connect(renderer_.get(), &LumaroamRenderer::didRetoneImage, this, [this](const QImage& image) {
        // A re-toned picture is for the eye only: captures and movies wait for rendered frames.
        if (!capture_->isCapturingImage())
            renderView_->setImage(image);
    });
    // Each progress report also refreshes the footer's date text.
    connect(renderer_.get(), &LumaroamRenderer::progressUpdated, this, [this](float progress) {
        setProgress(progress);
        updateDateTime();
    });
    connect(renderer_.get(), &LumaroamRenderer::messageUpdated, this, &LumaroamController::showMessage);
    connect(renderer_.get(), &LumaroamRenderer::resourcesExhausted, this,
            &LumaroamController::closeForLackOfResources);
    // Changes of the eye height in the settings update the footer button and step the view.
    connect(&renderer_->settings(), &RendererSettings::eyeHeightChanged, this,
            &LumaroamController::showEyeHeight);
    connect(&defaults_, &UserDefaults::valueChanged, this, &LumaroamController::userDefaultsChanged);
    buildWindow();
    capture_ = std::make_unique<ImageCapture>(renderer_->requests(), defaults_, window_.get());
    // The view keeps its size while a capture renders at another one.
    connect(capture_.get(), &ImageCapture::captureStarted, this,
            [this] { renderView_->setShouldUpdateOnResize(false); });
    // Resize rendering comes back only if no animation still holds the view's size.
    connect(capture_.get(), &ImageCapture::captureEnded, this,
            [this] { renderView_->setShouldUpdateOnResize(!animationRunning_); });
    // The bake driver shares the adapter's bake, requests and settings; its start and finish
    // signals switch resize rendering and the light-map indicator.
    lightMapDriver_ = std::make_unique<LightMapDriver>(renderer_->lightMapBake(), renderer_->requests(),
                                                       renderer_->settings(), window_.get());
    connect(lightMapDriver_.get(), &LightMapDriver::lightMapStarted, this, &LumaroamController::bakeDidStart);
    connect(lightMapDriver_.get(), &LightMapDriver::lightMapFinished, this,
            &LumaroamController::bakeDidFinish);
    // Presets window: the model's saved views and camera animations.
    presetsController_ = std::make_unique<LumaroamPresetsController>(defaults_, window_.get());
    // The first predicate tells the presets window whether an animation runs, the second whether
    // one may start now; both are evaluated on each call.
    presetsController_->setWindowGate([this] { return isAnimationRunning(); },
                                      [this] { return canStartAnimation(); });
    // Falls back to the document's model GUID while modelName_ is empty and a document exists.
    presetsController_->setModelLabel([this] {
        if (modelName_.isEmpty() && document_.get())
            return document_->modelGUID();
        return modelName_;
    });
    connect(presetsController_.get(), &LumaroamPresetsController::animationWillStart, this,
            &LumaroamController::willStartAnimation);
    connect(presetsController_.get(), &LumaroamPresetsController::animationWillEnd, this,
            &LumaroamController::didEndAnimation);
    connect(presetsController_.get(), &LumaroamPresetsController::animationCompleted, this,
            &LumaroamController::updateDateTime);
    // Animations and movies play on the adapter's roles, not on this window.
    const PresetAnimationRenderer animationTarget(renderer_->requests(), renderer_->background(),
                                                  renderer_->pluginLink(), renderer_->settings());
    // make_unique copies animationTarget, so the presets window owns its own target built on the
    // same adapter roles as the movie generator's.
    presetsController_->setRenderer(std::make_unique<PresetAnimationRenderer>(animationTarget));
    presetsController_->setStorage(
        std::make_unique<DocumentPresetStorage>(document_, presetsController_.get()));
    connect(presetsController_.get(), &LumaroamPresetsController::visibilityChanged, presetButton_,
            &QAbstractButton::setChecked);
    movieGenerator_ =
        std::make_unique<MovieGenerator>(renderer_->requests(), animationTarget, defaults_, window_.get());
    // The three callbacks are read when the movie generator calls them, so it sees the current
    // modelName_ and antialiasMode_, not the values at construction.
    movieGenerator_->setWindowGate({[this] { return canStartAnimation(); }, [this] { return modelName_; },
                                    [this] { return antialiasMode_; }});
    // Each rendered frame reaches both showRenderedImage and the movie generator.
    connect(renderer_.get(), &LumaroamRenderer::didRenderImage, movieGenerator_.get(),
            &MovieGenerator::frameArrived);
    // A movie can block plug-in input; blockSUInput also reports blocked while a capture runs.
    connect(movieGenerator_.get(), &MovieGenerator::pluginInputBlocked, this,
            &LumaroamController::setBlockSUInput);
    // Movies and preset animations share willStartAnimation and didEndAnimation, so both lock the
    // same buttons.
    connect(movieGenerator_.get(), &MovieGenerator::animationWillStart, this,
            &LumaroamController::willStartAnimation);
    connect(movieGenerator_.get(), &MovieGenerator::animationDidEnd, this,
            &LumaroamController::didEndAnimation);
    connect(presetsController_.get(), &LumaroamPresetsController::generateMovieRequested,
            movieGenerator_.get(), &MovieGenerator::generateMovie);
    // Plain pointer: the panel is parented to window_ and lives as long as it does.
    lightImagePanel_ = new LightImagePanel(defaults_, window_.get());
    connect(lightImagePanel_, &LightImagePanel::visibilityChanged, lightImageButton_,
            &QAbstractButton::setChecked);
    windowDidLoad();
}

// Members are reset in a fixed order: movie, bake, presets, then the adapter.
LumaroamController::~LumaroamController() {
    // A movie still being written is finalised while the window and the renderer exist.
    movieGenerator_.reset();
    // Disconnecting first keeps window signals such as windowWillClose and cancelOperation from
    // reaching this controller while its members go.
    if (window_)
        window_->disconnect(this);
    // A bake reads the renderer object: it stops first.
    lightMapDriver_.reset();
    // An animation of the presets window ends before the renderer object goes.
    presetsController_.reset();
    // The adapter stops its renderer object before the window and the views go.
    renderer_.reset();
}

SceneInput* LumaroamController::sceneInput() {
    // A reload replaces the renderer object and its scene input.
    return renderer_->sceneInput();
}

// Builds the vertical stack menu bar, header, statistics row, render view and footer; every widget
// ends up owned by window_ through the layout.
void LumaroamController::buildWindow() {
    window_ = std::make_unique<LumaroamWindow>();
    window_->setWindowTitle(QStringLiteral("Lumaroam"));
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* menuBar = new QMenuBar(window_.get());
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Export Embree XML..."), this, &LumaroamController::exportEmbreeXML);
    captureAction_ =
        file->addAction(QStringLiteral("Capture Image..."), this, &LumaroamController::captureImage);
    // Ctrl+R and the Reload button both call reload and drop its result.
    reloadAction_ = file->addAction(QStringLiteral("Reload"), QKeySequence(Qt::CTRL | Qt::Key_R), this,
                                    [this] { reload(); });
    file->addSeparator();
    file->addAction(QStringLiteral("Close"), QKeySequence::Close, window_.get(), &QWidget::close);
    QMenu* edit = menuBar->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("Preferences..."), QKeySequence::Preferences, this,
                    &LumaroamController::preferencesRequested);
    layout->setMenuBar(menuBar);

    header_ = new QWidget;
    header_->setObjectName(QStringLiteral("header"));
    header_->setAutoFillBackground(true);
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(8, 4, 8, 4);
    flyModeButton_ = AddButton(headerLayout, QStringLiteral("Fly"), true, QStringLiteral("Fly mode"));
    walkModeButton_ = AddButton(headerLayout, QStringLiteral("Walk"), true, QStringLiteral("Walk mode"));
    // A QButtonGroup is exclusive by default, so at most one of Fly and Walk stays checked;
    // selectFlyMode and selectWalkMode also set both explicitly.
    auto* modes = new QButtonGroup(header_);
    modes->addButton(flyModeButton_);
    modes->addButton(walkModeButton_);
    connect(flyModeButton_, &QAbstractButton::clicked, this, &LumaroamController::selectFlyMode);
    connect(walkModeButton_, &QAbstractButton::clicked, this, &LumaroamController::selectWalkMode);
    headerLayout->addSpacing(12);
    // The Link button's checked state is set from the plug-in link in windowDidLoad and
    // toggleCameraLink, not taken as truth on its own.
    cameraLinkButton_ = AddButton(headerLayout, QStringLiteral("Link"), true,
                                  QStringLiteral("Link the camera with the modeller"));
    connect(cameraLinkButton_, &QAbstractButton::clicked, this, &LumaroamController::toggleCameraLink);
    connect(
        AddButton(headerLayout, QStringLiteral("Sync"), false, QStringLiteral("Take the modeller's camera")),
        &QAbstractButton::clicked, this, &LumaroamController::syncCamera);
    headerLayout->addSpacing(12);
    useAOButton_ = AddButton(headerLayout, QStringLiteral("AO"), true, QStringLiteral("Ambient occlusion"));
    connect(useAOButton_, &QAbstractButton::clicked, this, &LumaroamController::toggleAO);
    useLEMButton_ =
        AddButton(headerLayout, QStringLiteral("LEM"), true, QStringLiteral("Light-emitting meshes"));
    connect(useLEMButton_, &QAbstractButton::clicked, this, &LumaroamController::toggleLEM);
    headerLayout->addSpacing(12);
    presetButton_ = AddButton(headerLayout, QStringLiteral("Presets"), true, QStringLiteral("Presets"));
    connect(presetButton_, &QAbstractButton::clicked, this, &LumaroamController::togglePresetPanel);
    lightImageButton_ = AddButton(headerLayout, QStringLiteral("Light/Image"), true,
                                  QStringLiteral("Light and image settings"));
    connect(lightImageButton_, &QAbstractButton::clicked, this,
            &LumaroamController::toggleLightImageSettingsPanel);
    connect(
        AddButton(headerLayout, QStringLiteral("Background"), false, QStringLiteral("Background settings")),
        &QAbstractButton::clicked, this, &LumaroamController::showBackgroundSettings);
    lightMapButton_ =
        AddButton(headerLayout, QStringLiteral("Light Map"), false, QStringLiteral("Create light maps"));
    connect(lightMapButton_, &QAbstractButton::clicked, this, &LumaroamController::showCreateLightMap);
    captureButton_ =
        AddButton(headerLayout, QStringLiteral("Capture"), false, QStringLiteral("Capture an image"));
    connect(captureButton_, &QAbstractButton::clicked, this, &LumaroamController::captureImage);
    // The stretch pushes Reload to the right end of the header.
    headerLayout->addStretch(1);
    reloadButton_ =
        AddButton(headerLayout, QStringLiteral("Reload"), false, QStringLiteral("Reload the model"));
    connect(reloadButton_, &QAbstractButton::clicked, this, [this] { reload(); });
    layout->addWidget(header_);

    // renderTime1_ shows the timing text on the left, renderTime2_ the geometry counts on the
    // right, with the light-map indicator centred between two stretches.
    statistics_ = new QWidget;
    statistics_->setObjectName(QStringLiteral("statistics"));
    auto* statisticsLayout = new QHBoxLayout(statistics_);
    statisticsLayout->setContentsMargins(8, 2, 8, 2);
    renderTime1_ = new QLabel;
    renderTime2_ = new QLabel;
    statisticsLayout->addWidget(renderTime1_);
    statisticsLayout->addStretch(1);
    lightMapIndicator_ = new QLabel(QStringLiteral("Light maps on"));
    lightMapIndicator_->setObjectName(QStringLiteral("lightMapIndicator"));
    // Stays hidden until bakeDidFinish finds light maps; prepareRendering and bakeDidStart hide it
    // again.
    lightMapIndicator_->hide();
    statisticsLayout->addWidget(lightMapIndicator_);
    statisticsLayout->addStretch(1);
    statisticsLayout->addWidget(renderTime2_);
    layout->addWidget(statistics_);

    renderView_ = new LumaroamRenderView;
    renderView_->setObjectName(QStringLiteral("renderView"));
    // Stretch factor 1 gives the render view all the spare height.
    layout->addWidget(renderView_, 1);

    footer_ = new LRFooterView;
    footer_->setObjectName(QStringLiteral("footer"));
    layout->addWidget(footer_);

    // Escape or cancel in the window goes to the presets window, which stops its animation.
    connect(window_.get(), &LumaroamWindow::cancelOperation, this, &LumaroamController::cancelOperation);
    connect(window_.get(), &LumaroamWindow::windowWillClose, this, &LumaroamController::windowWillClose);
}

// Resizing and activating the layout before reading renderView_->size() makes the renderer's first
// image match the laid-out view, not the view's default size.
void LumaroamController::windowDidLoad() {
    connect(footer_->eyeHeightButton(), &QPushButton::clicked, this,
            &LumaroamController::showEyeHeightPopover);
    // Follows interactionEnabled_, which only enableUserInteraction(true) turns on once the scene
    // is prepared.
    footer_->eyeHeightButton()->setEnabled(interactionEnabled_);
    statistics_->setVisible(showStatistics_);
    window_->resize(kInitialWidth, kInitialHeight);
    window_->layout()->activate();

    // The same name-to-index conversion runs in userDefaultsChanged; a change there restarts the
    // render with the new index.
    antialiasMode_ = LumaroamRenderer::antialiasIndex(defaults_.stringValue(defaults::kAntialias));
    renderer_->requests().setImageSize(renderView_->size(), antialiasMode_);
    renderView_->setRenderer(renderer_.get());

    // The window always starts in fly mode; the Link, AO and LEM buttons copy the adapter's
    // current state.
    flyModeButton_->setChecked(true);
    renderView_->setCameraMoveMode(kFlyMode);
    cameraLinkButton_->setChecked(renderer_->pluginLink().isCameraLinked());
    useAOButton_->setChecked(renderer_->settings().useAO());
    useLEMButton_->setChecked(renderer_->settings().useLEM());

    // Labels start empty; frames, progress and prepareRendering fill them.
    renderTime1_->clear();
    renderTime2_->clear();
    footer_->statusMessageTextField()->clear();
    footer_->dateTimeTextField()->clear();
    footer_->eyeHeightButton()->setText(QString());

    connect(renderView_, &LumaroamRenderView::didMoveCamera, this, [this] {
        if (presetsController_)
            presetsController_->cameraDidMove();
    });
    // At the end of a camera movement the requested camera is sent over the plug-in link, not on
    // every step.
    connect(renderView_, &LumaroamRenderView::didEndCameraMovement, this,
            [this] { renderer_->pluginLink().cameraChanged(renderer_->requests().requestedCamera()); });
    connect(renderView_, &LumaroamRenderView::didUpdateDateTime, this, &LumaroamController::updateDateTime);
}

// The preset scene, status text, date and eye height are shown before the long prepare; PushMarks
// brackets the whole step.
void LumaroamController::prepareRendering() {
    PushMarks::Take(PushMarks::Mark::PrepareStart);
    presetsController_->initializeScene();
    showMessage(QStringLiteral("Processing objects..."));
    updateDateTime();
    setEyeHeightButtonTitle(EyeHeightTitle(renderer_->settings().eyeHeight()));
    // On false the window has already been closed for lack of resources, so interaction stays off
    // and hasPreparedRendering_ stays false.
    if (!withResources([this] { renderer_->prepareRendering(); }))
        return;
    // A new scene (the first, a reload's, a restarted plug-in's) has no light maps until baked.
    lightMapIndicator_->hide();
    showMessage(QString());
    enableUserInteraction(true);
    hasPreparedRendering_ = true;
    PushMarks::Take(PushMarks::Mark::PrepareEnd);
}

// The link rules read the link flag, firstDoRendering_ and the skip-next-frame flag, may change
// the last two through the pointer, and both are written back before anything renders.
void LumaroamController::cameraFromPlugin(const wire::Camera& camera) {
    CameraLinkState link{renderer_->pluginLink().isCameraLinked(), firstDoRendering_,
                         renderer_->pluginLink().shouldSkipNextFrame()};
    const bool render = TakesPluginCamera(&link);
    firstDoRendering_ = link.firstDoRendering;
    renderer_->pluginLink().setShouldSkipNextFrame(link.skipNextFrame);
    if (!render)
        return;
    // A frame now would read the light maps while the bake writes them: the latest camera waits.
    if (renderer_->lightMapBake().isBakingLightMap())
        deferredPluginCamera_ = camera;
    else
        sceneInput()->render(camera);
}

void LumaroamController::backgroundFromPlugin(const wire::BackgroundSettings& settings) {
    // The same rules run with no skip flag, and the copy passed in is not written back, so a
    // background never changes firstDoRendering_.
    if (!TakesPluginBackground({renderer_->pluginLink().isCameraLinked(), firstDoRendering_, false}))
        return;
    sceneInput()->setBackgroundSettings(settings);
    updateDateTime();
}

// The callback is handed to the adapter, which decides when it runs.
void LumaroamController::textureReport(std::function<void(const TextureReport&)> done) {
    renderer_->textureReport(std::move(done));
}

void LumaroamController::takeOver(const PluginSettings& settings) {
    // The restarted plug-in sends its model from nothing into a fresh renderer object: whatever
    // holds the old object lets go of it first, as for a reload, and the window waits for the model.
    // Its presets are read from the new plug-in when the model is prepared.
    movieGenerator_->cancelForRendererLoss();
    capture_->cancelImageCapture();
    stopLightMap();
    presetsController_->detachRenderer();
    enableUserInteraction(false);
    hasPreparedRendering_ = false;
    firstDoRendering_ = true;
    // Without a new renderer object the window closes, and the plug-in's handshake is refused.
    withResources([&] { renderer_->adoptDocument(settings, renderView_->size()); });
}

// The eye height button is on only when interaction is on and the view renders on resize, judged
// at the time of the call; during a bake or animation it stays off.
void LumaroamController::enableUserInteraction(bool enabled) {
    interactionEnabled_ = enabled;
    renderView_->setUserInteractionEnabled(enabled);
    footer_->eyeHeightButton()->setEnabled(enabled && renderView_->shouldUpdateOnResize());
}

// repaint instead of update paints at once, so the text shows even when a long call follows on the
// same thread, as in prepareRendering.
void LumaroamController::showMessage(const QString& message) {
    footer_->statusMessageTextField()->setText(message);
    footer_->statusMessageTextField()->repaint();
    updateDateTime();
}

void LumaroamController::setProgress(double progress) {
    footer_->setProgress(progress);
}

void LumaroamController::showWindow() {
    window_->show();
    window_->raise();
    window_->activateWindow();
    renderView_->setFocus();
}

// The Julian day is turned into calendar time with the sun settings' longitude.
void LumaroamController::updateDateTime() {
    const SunSettings sun = renderer_->background().sunSettings();
    footer_->dateTimeTextField()->setText(
        DateTimeText(CalendarTimeFromJulianDay(renderer_->background().julianDay(), sun.longitude)));
}

void LumaroamController::setEyeHeightButtonTitle(const QString& title) {
    footer_->eyeHeightButton()->setText(title);
    footer_->eyeHeightButton()->repaint();
}

void LumaroamController::showEyeHeight(float value) {
    setEyeHeightButtonTitle(EyeHeightTitle(value));
    // One step at least, so that walking lifts the camera to the new height at once.
    renderView_->onButtonDown();
}

// Once the window is closed, late frames are ignored.
void LumaroamController::showRenderedImage(const QImage& image, const RenderInfo& info, bool isDone) {
    if (windowClosed_)
        return;
    // During a capture the view keeps its old picture and frames go to the capture; otherwise they
    // go to the view, the presets window and didShowFrame. The statistics update in both cases.
    const bool capturing = capture_->isCapturingImage();
    if (!capturing)
        renderView_->setImage(image);
    const StatisticsTexts texts =
        MakeStatisticsTexts(info.renderTime, info.renderTimeAA, renderer_->sceneQueries().triangleCount(),
                            renderer_->sceneQueries().materialCount());
    renderTime1_->setText(texts.times);
    renderTime2_->setText(texts.geometry);
    if (capturing) {
        capture_->frameArrived(image, isDone);
    } else {
        // Animations of the presets window advance on finished frames.
        presetsController_->rendererDidRenderImage(image, isDone);
        emit didShowFrame(isDone);
    }
}

// The key is ignored: both watched values are read again on every change, and nothing happens
// before the scene is prepared.
void LumaroamController::userDefaultsChanged(const QString&) {
    if (!hasPreparedRendering_)
        return;
    const bool show = defaults_.boolValue(defaults::kShowStatistics);
    if (show != showStatistics_) {
        showStatistics_ = show;
        updateStatisticsVisibility();
    }
    // A new antialias index stops the frame under way, keeps the current image size with the new
    // index and renders again in Settings mode.
    const int mode = LumaroamRenderer::antialiasIndex(defaults_.stringValue(defaults::kAntialias));
    if (mode != antialiasMode_) {
        antialiasMode_ = mode;
        renderer_->requests().stop();
        renderer_->requests().setImageSize(renderer_->requests().imageSize(), mode);
        renderer_->requests().rerender(RenderMode::Settings);
    }
}

// Activating the layout gives the render view its new height before updateSizeAndRedraw reads it.
void LumaroamController::updateStatisticsVisibility() {
    statistics_->setVisible(showStatistics_);
    window_->layout()->activate();
    renderView_->updateSizeAndRedraw();
}

void LumaroamController::selectFlyMode() {
    flyModeButton_->setChecked(true);
    walkModeButton_->setChecked(false);
    renderView_->setCameraMoveMode(kFlyMode);
}

void LumaroamController::selectWalkMode() {
    flyModeButton_->setChecked(false);
    walkModeButton_->setChecked(true);
    renderView_->setCameraMoveMode(kWalkMode);
}

// The button is set from the link's state after the toggle, so it shows what the link accepted.
void LumaroamController::toggleCameraLink() {
    renderer_->pluginLink().setCameraLinked(!renderer_->pluginLink().isCameraLinked());
    cameraLinkButton_->setChecked(renderer_->pluginLink().isCameraLinked());
}

void LumaroamController::syncCamera() {
    renderView_->syncCamera();
}

// As with the link, the AO and LEM buttons read the setting back after flipping it.
void LumaroamController::toggleAO() {
    renderer_->settings().setUseAO(!renderer_->settings().useAO());
    useAOButton_->setChecked(renderer_->settings().useAO());
}

void LumaroamController::toggleLEM() {
    renderer_->settings().setUseLEM(!renderer_->settings().useLEM());
    useLEMButton_->setChecked(renderer_->settings().useLEM());
}

void LumaroamController::cancelOperation() {
    // Escape stops a running animation of the presets window.
    presetsController_->cancelOperation();
}

// The button follows the window's real visibility after show or close; visibilityChanged also
// keeps it in step when the window closes itself.
void LumaroamController::togglePresetPanel() {
    QWidget* presets = presetsController_->window();
    if (presets->isVisible()) {
        presets->close();
    } else {
        presets->show();
        presets->raise();
    }
    presetButton_->setChecked(presets->isVisible());
}

// Returns true only when the adapter replaced its renderer object; a running animation, a lost
// connection, lack of resources or a refused reload return false.
bool LumaroamController::reload() {
    // A reload takes the renderer object from a movie: the movie ends first, its file finalised.
    if (movieGenerator_->isRunning() && document_->isConnected())
        movieGenerator_->cancelForRendererLoss();
    if (animationRunning_)
        return false;
    if (!document_->isConnected()) {
        showMessage(QStringLiteral("The model cannot be reloaded: the modelling tool is not connected."));
        return false;
    }
    // The bake, user input and preset animations give up the renderer object before it is
    // replaced.
    stopLightMap();
    enableUserInteraction(false);
    firstDoRendering_ = true;
    // No animation may hold the renderer object that the reload replaces.
    presetsController_->detachRenderer();
    bool replaced = false;
    // False here means the window has already closed, so nothing is restored.
    if (!withResources([&] { replaced = renderer_->reloadWithImageSize(renderView_->size()); }))
        return false;
    // The old scene is still on screen, so interaction is turned back on with the message.
    if (!replaced) {
        enableUserInteraction(true);
        showMessage(QStringLiteral("The model cannot be reloaded: the modelling tool is not connected."));
        return false;
    }
    return true;
}

// The dialog is window-modal and asynchronous, deletes itself on close, and proposes the model
// name or Untitled.
void LumaroamController::exportEmbreeXML() {
    auto* dialog = new QFileDialog(window_.get(), QStringLiteral("Export Embree XML"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("XML files (*.xml)"));
    dialog->setDefaultSuffix(QStringLiteral("xml"));
    dialog->selectFile(modelName_.isEmpty() ? QStringLiteral("Untitled") : modelName_);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) { exportScene(path); });
    dialog->open();
}

// Writes the scene XML, a binary file at the path from ReplaceExtension with "bin", and then an
// options file with the requested camera and the bounds' diagonal length; the first step that
// fails supplies the error shown.
bool LumaroamController::exportScene(const QString& scenePath) {
    QString error;
    QString sceneError;
    bool written = renderer_->sceneQueries().exportEmbreeXML(
        scenePath, ReplaceExtension(scenePath, QStringLiteral("bin")), QFileInfo(scenePath).absolutePath(),
        &sceneError);
    if (!written)
        error = QStringLiteral("The scene \"%1\" could not be written: %2").arg(scenePath, sceneError);
    if (written) {
        const Camera camera = renderer_->requests().requestedCamera();
        written = WriteOptionsFile(
            scenePath, camera,
            Length(renderer_->sceneQueries().boundsMax() - renderer_->sceneQueries().boundsMin()), &error);
    }
    if (written)
        return true;
    // Failures are logged and shown in a window-modal box that deletes itself; success shows
    // nothing.
    Log("%s", qPrintable(error));
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export failed"), error, QMessageBox::Ok,
                                window_.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return false;
}

// Both preset animations and movies call this; the view keeps its size and the eye height,
// capture, reload and light-map controls are disabled.
void LumaroamController::willStartAnimation() {
    animationRunning_ = true;
    renderView_->setShouldUpdateOnResize(false);
    footer_->eyeHeightButton()->setEnabled(false);
    // A capture or reload would take the renderer object away from the animation.
    capture_->setCaptureEnabled(false);
    for (QAbstractButton* button : {captureButton_, reloadButton_, lightMapButton_})
        button->setEnabled(false);
    for (QAction* action : {captureAction_, reloadAction_})
        action->setEnabled(false);
}

// Controls come back, and any frame is stopped before the image size returns to the view's, which
// the animation or movie may have changed.
void LumaroamController::didEndAnimation() {
    animationRunning_ = false;
    capture_->setCaptureEnabled(true);
    for (QAbstractButton* button : {captureButton_, reloadButton_, lightMapButton_})
        button->setEnabled(true);
    for (QAction* action : {captureAction_, reloadAction_})
        action->setEnabled(true);
    renderView_->setShouldUpdateOnResize(true);
    footer_->eyeHeightButton()->setEnabled(interactionEnabled_);
    renderer_->requests().stop();
    renderer_->requests().setImageSize(renderView_->size());
}

// windowClosed_ makes this run once, whether from the window's close or from
// closeForLackOfResources.
void LumaroamController::windowWillClose() {
    if (windowClosed_)
        return;
    windowClosed_ = true;
    // The movie's animation goes before the renderer object is released; its file is finalised.
    movieGenerator_->cancelForRendererLoss();
    // No more navigation steps: they would cast rays into the released scene.
    enableUserInteraction(false);
    lightImagePanel_->close();
    capture_->cancelImageCapture();
    // The bake reads the renderer object: it is stopped and waited for before the object goes.
    lightMapDriver_->cancelAndWait();
    presetsController_->detachRenderer();
    presetsController_->closeWindow();
    // After the release, the adapter's and settings' signals are cut so nothing late reaches the
    // controller; the document is told to quit and the model GUID is reported.
    renderer_->releaseRenderer();
    renderer_->disconnect(this);
    renderer_->settings().disconnect(this);
    document_->quit();
    emit windowDidClose(document_->modelGUID());
}

// Runs act and returns true if it returns; bad_alloc closes the window for lack of memory,
// std::system_error, as thrown when a thread cannot start, for lack of threads; any other
// exception passes on to the caller.
bool LumaroamController::withResources(const std::function<void()>& act) {
    try {
        act();
        return true;
    } catch (const std::bad_alloc&) {
        closeForLackOfResources(QStringLiteral("memory"));
    } catch (const std::system_error& error) {
        Log("Error: %s", error.what());
        closeForLackOfResources(QStringLiteral("threads"));
    }
    return false;
}

// Also connected to the adapter's resourcesExhausted; once the window is closed, later calls do
// nothing.
void LumaroamController::closeForLackOfResources(const QString& what) {
    if (windowClosed_)
        return;
    Log("Error: the window of model %s closes: the viewer has no %s left for it",
        qPrintable(document_->modelGUID()), qPrintable(what));
    // Not a child of the window that goes: the message stays until the user has read it.
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Lumaroam"),
                                kLackOfResourcesAlert.arg(modelName_), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // windowWillClose releases everything first, so window_->close finds windowClosed_ set and
    // does no second teardown.
    windowWillClose();
    window_->close();
}

// Plug-in input counts as blocked while a movie asks for it or a capture runs.
bool LumaroamController::blockSUInput() const {
    return blockSUInput_ || capture_->isCapturingImage();
}

// No capture while an animation holds the renderer object.
void LumaroamController::captureImage() {
    if (animationRunning_)
        return;
    capture_->captureImage(modelName_);
}

// While backgroundSheet_ is set, a second click does nothing; on accept the chosen type and
// texture index are read from the sheet and applied to the background.
void LumaroamController::showBackgroundSettings() {
    if (backgroundSheet_)
        return;
    backgroundSheet_ = new BackgroundSheet(renderer_->background().backgroundChoices(), window_.get());
    backgroundSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(backgroundSheet_, &QDialog::accepted, this, [this] {
        renderer_->background().applyBackground(backgroundSheet_->backgroundType(),
                                                backgroundSheet_->selectedTextureIndex());
    });
    backgroundSheet_->open();
}

// The panel is bound to the adapter's settings on each show.
void LumaroamController::toggleLightImageSettingsPanel() {
    if (lightImagePanel_->isVisible()) {
        lightImagePanel_->close();
        return;
    }
    lightImagePanel_->setRepresentedObject(&renderer_->settings());
    lightImagePanel_->show();
    lightImagePanel_->raise();
}

// The popover gets the scene's height as its range: boundsMin.z 0 and boundsMax.z 12 give 12.
void LumaroamController::showEyeHeightPopover() {
    if (eyeHeightPopover_)
        return;
    eyeHeightPopover_ = new EyeHeightPopover(
        renderer_->settings(),
        renderer_->sceneQueries().boundsMax().z - renderer_->sceneQueries().boundsMin().z, window_.get());
    eyeHeightPopover_->showAnchoredTo(footer_->eyeHeightButton());
}

BackgroundSheet* LumaroamController::backgroundSettingsSheet() const {
    return backgroundSheet_;
}

EyeHeightPopover* LumaroamController::eyeHeightPopover() const {
    return eyeHeightPopover_;
}

// No bake while an animation or a capture holds the renderer object, or before the scene is
// prepared.
void LumaroamController::showCreateLightMap() {
    if (animationRunning_ || !hasPreparedRendering_ || capture_->isCapturingImage())
        return;
    lightMapDriver_->showCreateLightMap();
}

// running is read before cancelAndWait ends the bake; only then are resize rendering and the
// presets buttons restored, as bakeDidFinish would have done. A waiting plug-in camera is dropped,
// not replayed.
void LumaroamController::stopLightMap() {
    const bool running = lightMapDriver_->isRunning();
    lightMapDriver_->cancelAndWait();
    deferredPluginCamera_.reset();
    if (running) {
        renderView_->setShouldUpdateOnResize(!animationRunning_ && !capture_->isCapturingImage());
        presetsController_->validateButtons();
    }
}

// A bake holding the renderer object blocks animations as a running one does.
bool LumaroamController::canStartAnimation() const {
    return !animationRunning_ && !lightMapDriver_->holdsRenderer();
}

void LumaroamController::bakeDidStart() {
    // The bake drops the old maps first.
    lightMapIndicator_->hide();
    // A resize would render into the scene the bake is writing.
    renderView_->setShouldUpdateOnResize(false);
    // The presets buttons are checked again, so they follow canStartAnimation.
    presetsController_->validateButtons();
}

// A camera that arrived during the bake is rendered, and a view resized during the bake gets its
// image size; e.g. 800x600 becoming 1000x600 sets the new size, and then one Settings render
// follows.
void LumaroamController::bakeDidFinish() {
    if (windowClosed_)
        return;
    // Read once the bake is over: while it runs the maps are being written on its queue.
    lightMapIndicator_->setVisible(renderer_->lightMapBake().hasLightMaps());
    presetsController_->validateButtons();
    renderView_->setShouldUpdateOnResize(!animationRunning_ && !capture_->isCapturingImage());
    bool replayed = false;
    if (deferredPluginCamera_) {
        sceneInput()->render(*deferredPluginCamera_);
        deferredPluginCamera_.reset();
        replayed = true;
    }
    if (renderView_->shouldUpdateOnResize() && renderer_->requests().imageSize() != renderView_->size()) {
        renderer_->requests().setImageSize(renderView_->size());
        replayed = true;
    }
    // The frame with the new maps comes last, whatever was replayed before it.
    if (replayed)
        renderer_->requests().rerender(RenderMode::Settings);
}
