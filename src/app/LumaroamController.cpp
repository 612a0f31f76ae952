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

#include <mutex>

#include "app/BackgroundSheet.h"
#include "app/CalendarTime.h"
#include "app/EyeHeightPopover.h"
#include "app/ImageCapture.h"
#include "app/LightImagePanel.h"
#include "app/LRFooterView.h"
#include "app/LumaroamRenderView.h"
#include "app/LumaroamWindow.h"
#include "app/MovieGenerator.h"
#include "app/OptionsFileExport.h"
#include "app/RendererNavigationWorld.h"
#include "app/UserDefaults.h"
#include "app/WindowTexts.h"
#include "base/Log.h"
#include "render/EmbreeXMLWriter.h"
#include "render/RaytraceImpl.h"
#include "service/LRDocument.h"
#include "app/RaytraceSceneInput.h"

namespace {

QToolButton* AddButton(QHBoxLayout* layout, const QString& title, bool checkable, const QString& tip) {
    auto* button = new QToolButton;
    button->setText(title);
    button->setCheckable(checkable);
    button->setToolTip(tip);
    button->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(button);
    return button;
}

// An action whose part of the window comes later: shown, but not available yet.
void AddUnavailable(QHBoxLayout* layout, const QString& title, const QString& tip) {
    AddButton(layout, title, false, tip)->setEnabled(false);
}

constexpr int kInitialWidth = 1024;
constexpr int kInitialHeight = 720;

}  // namespace

LumaroamController::LumaroamController(std::shared_ptr<LRDocument> document, UserDefaults& defaults,
                                       QObject* parent)
    : QObject(parent), document_(std::move(document)), defaults_(defaults) {
    firstDoRendering_ = true;
    showStatistics_ = defaults_.boolValue(defaults::kShowStatistics);
    renderer_ = std::make_unique<LumaroamRenderer>(document_);
    rebuildSceneInput();
    connect(renderer_.get(), &LumaroamRenderer::didRenderImage, this, &LumaroamController::didRenderImage);
    connect(renderer_.get(), &LumaroamRenderer::didRetoneImage, this, [this](const QImage& image) {
        // A re-toned picture is for the eye only: captures and movies wait for rendered frames.
        if (!capture_->isCapturingImage())
            renderView_->setImage(image);
    });
    connect(renderer_.get(), &LumaroamRenderer::progressUpdated, this, [this](float progress) {
        setProgress(progress);
        updateDateTime();
    });
    connect(renderer_.get(), &LumaroamRenderer::messageUpdated, this, &LumaroamController::showMessage);
    connect(renderer_.get(), &LumaroamRenderer::eyeHeightChanged, this,
            &LumaroamController::eyeHeightChanged);
    connect(&defaults_, &UserDefaults::valueChanged, this, &LumaroamController::userDefaultsChanged);
    buildWindow();
    capture_ = std::make_unique<ImageCapture>(*renderer_, defaults_, window_.get());
    // The view keeps its size while a capture renders at another one.
    connect(capture_.get(), &ImageCapture::captureStarted, this,
            [this] { renderView_->setShouldUpdateOnResize(false); });
    connect(capture_.get(), &ImageCapture::captureEnded, this,
            [this] { renderView_->setShouldUpdateOnResize(!animationRunning_); });
    movieGenerator_ = std::make_unique<MovieGenerator>(*this, defaults_);
    lightImagePanel_ = new LightImagePanel(defaults_, window_.get());
    connect(lightImagePanel_, &LightImagePanel::visibilityChanged, lightImageButton_,
            &QAbstractButton::setChecked);
    windowDidLoad();
}

LumaroamController::~LumaroamController() {
    // A movie still being written is finalised while the window and the renderer exist.
    movieGenerator_.reset();
    if (window_)
        window_->disconnect(this);
    // The adapter stops its renderer object before the window and the views go.
    sceneInput_.reset();
    renderer_.reset();
}

void LumaroamController::rebuildSceneInput() {
    sceneInputRenderer_ = renderer_->renderer();
    sceneInput_ = std::make_unique<RaytraceSceneInput>(*sceneInputRenderer_);
}

SceneInput* LumaroamController::sceneInput() {
    // A reload replaces the renderer object.
    if (sceneInputRenderer_ != renderer_->renderer())
        rebuildSceneInput();
    return sceneInput_.get();
}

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
    auto* modes = new QButtonGroup(header_);
    modes->addButton(flyModeButton_);
    modes->addButton(walkModeButton_);
    connect(flyModeButton_, &QAbstractButton::clicked, this, &LumaroamController::selectFlyMode);
    connect(walkModeButton_, &QAbstractButton::clicked, this, &LumaroamController::selectWalkMode);
    headerLayout->addSpacing(12);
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
    AddUnavailable(headerLayout, QStringLiteral("Presets"), QStringLiteral("Presets"));
    lightImageButton_ = AddButton(headerLayout, QStringLiteral("Light/Image"), true,
                                  QStringLiteral("Light and image settings"));
    connect(lightImageButton_, &QAbstractButton::clicked, this,
            &LumaroamController::toggleLightImageSettingsPanel);
    connect(
        AddButton(headerLayout, QStringLiteral("Background"), false, QStringLiteral("Background settings")),
        &QAbstractButton::clicked, this, &LumaroamController::showBackgroundSettings);
    AddUnavailable(headerLayout, QStringLiteral("Light Map"), QStringLiteral("Create light maps"));
    captureButton_ =
        AddButton(headerLayout, QStringLiteral("Capture"), false, QStringLiteral("Capture an image"));
    connect(captureButton_, &QAbstractButton::clicked, this, &LumaroamController::captureImage);
    headerLayout->addStretch(1);
    reloadButton_ =
        AddButton(headerLayout, QStringLiteral("Reload"), false, QStringLiteral("Reload the model"));
    connect(reloadButton_, &QAbstractButton::clicked, this, [this] { reload(); });
    layout->addWidget(header_);

    statistics_ = new QWidget;
    statistics_->setObjectName(QStringLiteral("statistics"));
    auto* statisticsLayout = new QHBoxLayout(statistics_);
    statisticsLayout->setContentsMargins(8, 2, 8, 2);
    renderTime1_ = new QLabel;
    renderTime2_ = new QLabel;
    statisticsLayout->addWidget(renderTime1_);
    statisticsLayout->addStretch(1);
    statisticsLayout->addWidget(renderTime2_);
    layout->addWidget(statistics_);

    renderView_ = new LumaroamRenderView;
    renderView_->setObjectName(QStringLiteral("renderView"));
    layout->addWidget(renderView_, 1);

    footer_ = new LRFooterView;
    footer_->setObjectName(QStringLiteral("footer"));
    layout->addWidget(footer_);

    connect(window_.get(), &LumaroamWindow::cancelOperation, this, &LumaroamController::cancelOperation);
    connect(window_.get(), &LumaroamWindow::windowWillClose, this, &LumaroamController::windowWillClose);
}

void LumaroamController::windowDidLoad() {
    connect(footer_->eyeHeightButton(), &QPushButton::clicked, this,
            &LumaroamController::showEyeHeightPopover);
    footer_->eyeHeightButton()->setEnabled(interactionEnabled_);
    statistics_->setVisible(showStatistics_);
    window_->resize(kInitialWidth, kInitialHeight);
    window_->layout()->activate();

    antialiasMode_ = RaytraceImpl::AntialiasIndex(defaults_.stringValue(defaults::kAntialias).toStdWString());
    renderer_->renderer()->SetImageSize(renderView_->width(), renderView_->height(), antialiasMode_);
    renderView_->setRenderer(renderer_.get());

    flyModeButton_->setChecked(true);
    renderView_->setCameraMoveMode(kFlyMode);
    cameraLinkButton_->setChecked(renderer_->isCameraLinked());
    useAOButton_->setChecked(renderer_->renderer()->useAO.load());
    useLEMButton_->setChecked(renderer_->renderer()->useLEM.load());

    renderTime1_->clear();
    renderTime2_->clear();
    footer_->statusMessageTextField()->clear();
    footer_->dateTimeTextField()->clear();
    footer_->eyeHeightButton()->setText(QString());

    connect(renderView_, &LumaroamRenderView::didMoveCamera, this, [] {
        // Camera-path recording of the presets window follows every step here once it exists.
    });
    connect(renderView_, &LumaroamRenderView::didEndCameraMovement, this,
            [this] { renderer_->cameraChanged(RequestedCamera(*renderer_->renderer())); });
    connect(renderView_, &LumaroamRenderView::didUpdateDateTime, this, &LumaroamController::updateDateTime);
}

void LumaroamController::prepareRendering() {
    // The presets window loads the model's presets here once it exists.
    showMessage(QStringLiteral("Processing objects..."));
    updateDateTime();
    setStatusBarMessage(EyeHeightTitle(renderer_->eyeHeight()));
    renderer_->renderer()->PrepareRendering();
    showMessage(QString());
    setUserInteractionEnabled(true);
    hasPreparedRendering_ = true;
}

void LumaroamController::setUserInteractionEnabled(bool enabled) {
    interactionEnabled_ = enabled;
    renderView_->setUserInteractionEnabled(enabled);
    footer_->eyeHeightButton()->setEnabled(enabled && renderView_->shouldUpdateOnResize());
}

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

void LumaroamController::updateDateTime() {
    RaytraceImpl& r = *renderer_->renderer();
    const SunSettings sun = r.GetSunSettings();
    footer_->dateTimeTextField()->setText(
        DateTimeText(CalendarTimeFromJulianDay(r.GetJulianDay(), sun.longitude)));
}

void LumaroamController::setStatusBarMessage(const QString& message) {
    footer_->eyeHeightButton()->setText(message);
    footer_->eyeHeightButton()->repaint();
}

void LumaroamController::eyeHeightChanged(float value) {
    setStatusBarMessage(EyeHeightTitle(value));
    // One step at least, so that walking lifts the camera to the new height at once.
    renderView_->onButtonDown();
}

void LumaroamController::didRenderImage(const QImage& image, const RenderInfo& info, bool isDone) {
    if (hasDoneCloseStuff_)
        return;
    const bool capturing = capture_->isCapturingImage();
    if (!capturing)
        renderView_->setImage(image);
    const Scene& scene = renderer_->renderer()->scene;
    const StatisticsTexts texts = MakeStatisticsTexts(info.renderTime, info.renderTimeAA, scene.triangleCount,
                                                      int(scene.materials.size()));
    renderTime1_->setText(texts.times);
    renderTime2_->setText(texts.geometry);
    // Animations and movies of the presets window take the frame here once they exist.
    if (capturing)
        capture_->frameArrived(image, isDone);
    else
        emit didShowFrame(isDone);
}

void LumaroamController::userDefaultsChanged(const QString&) {
    if (!hasPreparedRendering_)
        return;
    const bool show = defaults_.boolValue(defaults::kShowStatistics);
    if (show != showStatistics_) {
        showStatistics_ = show;
        updateStatisticsVisibility();
    }
    const int mode = RaytraceImpl::AntialiasIndex(defaults_.stringValue(defaults::kAntialias).toStdWString());
    if (mode != antialiasMode_) {
        antialiasMode_ = mode;
        RaytraceImpl& r = *renderer_->renderer();
        r.Stop();
        int width = 0, height = 0;
        r.GetImageSize(&width, &height);
        r.SetImageSize(width, height, mode);
        r.Rerender(RenderModeSettings, true);
    }
}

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

void LumaroamController::toggleCameraLink() {
    renderer_->setCameraLinked(!renderer_->isCameraLinked());
    cameraLinkButton_->setChecked(renderer_->isCameraLinked());
}

void LumaroamController::syncCamera() {
    renderView_->syncCamera();
}

void LumaroamController::toggleAO() {
    RaytraceImpl& r = *renderer_->renderer();
    r.useAO = !r.useAO.load();
    useAOButton_->setChecked(r.useAO.load());
    r.Rerender(RenderModeSettings, true);
}

void LumaroamController::toggleLEM() {
    RaytraceImpl& r = *renderer_->renderer();
    r.useLEM = !r.useLEM.load();
    useLEMButton_->setChecked(r.useLEM.load());
    r.Rerender(RenderModeSettings, true);
}

void LumaroamController::cancelOperation() {
    // Escape stops a running animation or movie of the presets window once it exists.
}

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
    setUserInteractionEnabled(false);
    firstDoRendering_ = true;
    if (!renderer_->reloadWithImageSize(renderView_->size())) {
        setUserInteractionEnabled(true);
        showMessage(QStringLiteral("The model cannot be reloaded: the modelling tool is not connected."));
        return false;
    }
    rebuildSceneInput();
    return true;
}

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

bool LumaroamController::exportScene(const QString& scenePath) {
    RaytraceImpl& r = *renderer_->renderer();
    QString error;
    bool written = false;
    {
        // The render loop changes the scene only under the mutex; the passes only read it.
        std::lock_guard<std::mutex> lock(r.mutex);
        std::string sceneError;
        const QFileInfo info(scenePath);
        written = ExportEmbreeXML(
            &r.scene, QFile::encodeName(scenePath).toStdString(),
            QFile::encodeName(ReplaceExtension(scenePath, QStringLiteral("bin"))).toStdString(),
            QFile::encodeName(info.absolutePath()).toStdString(), &sceneError);
        if (!written)
            error = QStringLiteral("The scene \"%1\" could not be written: %2")
                        .arg(scenePath, QString::fromStdString(sceneError));
    }
    if (written) {
        const Camera camera = RequestedCamera(r);
        written = WriteOptionsFile(scenePath, camera, Length(r.scene.boundsMax - r.scene.boundsMin), &error);
    }
    if (written)
        return true;
    Log("%s", qPrintable(error));
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Export failed"), error, QMessageBox::Ok,
                                window_.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return false;
}

void LumaroamController::willStartAnimation() {
    animationRunning_ = true;
    renderView_->setShouldUpdateOnResize(false);
    footer_->eyeHeightButton()->setEnabled(false);
    // A capture or reload would take the renderer object away from the animation.
    capture_->setEnabled(false);
    for (QAbstractButton* button : {captureButton_, reloadButton_})
        button->setEnabled(false);
    for (QAction* action : {captureAction_, reloadAction_})
        action->setEnabled(false);
}

void LumaroamController::didEndAnimation() {
    animationRunning_ = false;
    capture_->setEnabled(true);
    for (QAbstractButton* button : {captureButton_, reloadButton_})
        button->setEnabled(true);
    for (QAction* action : {captureAction_, reloadAction_})
        action->setEnabled(true);
    renderView_->setShouldUpdateOnResize(true);
    footer_->eyeHeightButton()->setEnabled(interactionEnabled_);
    RaytraceImpl& r = *renderer_->renderer();
    r.Stop();
    r.SetImageSize(renderView_->width(), renderView_->height(), -1);
}

void LumaroamController::windowWillClose() {
    if (hasDoneCloseStuff_)
        return;
    hasDoneCloseStuff_ = true;
    // The movie's animation goes before the renderer object is released; its file is finalised.
    movieGenerator_->cancelForRendererLoss();
    // No more navigation steps: they would cast rays into the released scene.
    setUserInteractionEnabled(false);
    lightImagePanel_->close();
    capture_->cancelImageCapture();
    renderer_->renderer()->Release();
    renderer_->disconnect(this);
    document_->quit();
    emit windowDidClose(document_->modelGUID());
}

bool LumaroamController::blockSUInput() const {
    return blockSUInput_ || capture_->isCapturingImage();
}

void LumaroamController::captureImage() {
    if (animationRunning_)
        return;
    capture_->captureImage(modelName_);
}

void LumaroamController::showBackgroundSettings() {
    if (backgroundSheet_)
        return;
    backgroundSheet_ = new BackgroundSheet(*renderer_->renderer(), window_.get());
    backgroundSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(backgroundSheet_, &QDialog::accepted, this, [this] {
        BackgroundSheet::Apply(*renderer_->renderer(), *document_, backgroundSheet_->backgroundType(),
                               backgroundSheet_->selectedTextureIndex());
    });
    backgroundSheet_->open();
}

void LumaroamController::toggleLightImageSettingsPanel() {
    if (lightImagePanel_->isVisible()) {
        lightImagePanel_->close();
        return;
    }
    lightImagePanel_->setRepresentedObject(renderer_.get());
    lightImagePanel_->show();
    lightImagePanel_->raise();
}

void LumaroamController::showEyeHeightPopover() {
    if (eyeHeightPopover_)
        return;
    const Scene& scene = renderer_->renderer()->scene;
    eyeHeightPopover_ =
        new EyeHeightPopover(*renderer_, scene.boundsMax.z - scene.boundsMin.z, window_.get());
    eyeHeightPopover_->showAnchoredTo(footer_->eyeHeightButton());
}

BackgroundSheet* LumaroamController::backgroundSettingsSheet() const {
    return backgroundSheet_;
}

EyeHeightPopover* LumaroamController::eyeHeightPopover() const {
    return eyeHeightPopover_;
}
