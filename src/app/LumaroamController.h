#pragma once

// The window controller of one model: it builds the model window (header actions, statistics bar,
// render view, footer), owns the renderer adapter, shows every finished frame, hosts the window's
// actions and follows the user defaults. The model service creates one per model in the handshake
// and reaches the model through the ModelController interface.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/LumaroamRenderer.h"
#include "service/ModelController.h"

class QAbstractButton;
class QAction;
class QLabel;
class QWidget;
class BackgroundSheet;
class EyeHeightPopover;
class ImageCapture;
class LightImagePanel;
class LightMapDriver;
class LRFooterView;
class LumaroamPresetsController;
class LumaroamRenderView;
class LumaroamWindow;
class MovieGenerator;
class UserDefaults;

class LumaroamController : public QObject, public ModelController {
    Q_OBJECT
public:
    // settings: the model's stored settings as the plug-in reported them in the handshake.
    LumaroamController(DocumentHandle document, const PluginSettings& settings, UserDefaults& defaults,
                       QObject* parent = nullptr);
    ~LumaroamController() override;

    // --- What the model service needs ------------------------------------------------------------
    SceneInput* sceneInput() override;
    void prepareRendering() override;
    void showMessage(const QString& message) override;
    void setProgress(double progress) override;
    void showWindow() override;
    void setModelName(const QString& name) override { modelName_ = name; }
    // Movie export (through setBlockSUInput) and image capture block the plug-in each on their own.
    bool blockSUInput() const override;
    void cameraFromPlugin(const wire::Camera& camera) override;
    void backgroundFromPlugin(const wire::BackgroundSettings& settings) override;
    void takeOver(const PluginSettings& settings) override;
    void textureReport(std::function<void(const TextureReport&)> done) override;

    void updateDateTime();
    bool isFirstDoRendering() const { return firstDoRendering_; }
    void setIsFirstDoRendering(bool first) { firstDoRendering_ = first; }

    // --- Parts of the window ----------------------------------------------------------------------
    LumaroamWindow* window() const { return window_.get(); }
    LumaroamRenderer* renderer() const { return renderer_.get(); }
    LumaroamRenderView* renderView() const { return renderView_; }
    LRFooterView* footerView() const { return footer_; }
    QWidget* statisticsView() const { return statistics_; }
    QLabel* renderTime1TextField() const { return renderTime1_; }
    QLabel* renderTime2TextField() const { return renderTime2_; }

    const QString& modelName() const { return modelName_; }
    bool isUserInteractionEnabled() const { return interactionEnabled_; }
    bool showStatistics() const { return showStatistics_; }
    bool hasPreparedRendering() const { return hasPreparedRendering_; }
    int antialiasMode() const { return antialiasMode_; }
    void setBlockSUInput(bool block) { blockSUInput_ = block; }
    // The eye height stored in view presets: the plug-in proxy's default.
    float eyeHeight() const { return 70.0f; }

    // --- Actions ----------------------------------------------------------------------------------
    void selectFlyMode();
    void selectWalkMode();
    void toggleCameraLink();
    void syncCamera();
    void toggleAO();
    void toggleLEM();
    void cancelOperation();
    // Closes the presets window when it is visible, else shows it.
    void togglePresetPanel();
    // Replaces the renderer object and asks the plug-in for the model again. While the plug-in is
    // disconnected it says so in the status and keeps the window usable; false then.
    bool reload();
    // Asks for a file, then exportScene.
    void exportEmbreeXML();
    // Writes the scene in embree's XML format at scenePath (its arrays beside it with the extension
    // "bin"), then the options file for embree's example renderer (extension "ecs"). A failure is
    // shown in a message box on the window and logged; false then.
    bool exportScene(const QString& scenePath);
    // Title of the footer's eye-height button.
    void setEyeHeightButtonTitle(const QString& title);
    void willStartAnimation();
    void didEndAnimation();
    bool isAnimationRunning() const { return animationRunning_; }
    // A preset animation or a movie may start: none runs, and no light-map bake holds the renderer
    // object (its render requests wait for the bake's end, which an animation cannot).
    bool canStartAnimation() const;

    // --- Image capture, settings sheets and panels -------------------------------------------------
    // Opens the capture's save dialog; nothing while an animation or movie runs.
    void captureImage();
    void showBackgroundSettings();
    void toggleLightImageSettingsPanel();
    void showEyeHeightPopover();
    // The Light Map action: bakes light maps for the model.
    void showCreateLightMap();
    LightMapDriver* lightMapDriver() const { return lightMapDriver_.get(); }
    ImageCapture* imageCapture() const { return capture_.get(); }
    // The presets window's Generate Movie starts here.
    MovieGenerator* movieGenerator() const { return movieGenerator_.get(); }
    LightImagePanel* lightImageSettingsPanel() const { return lightImagePanel_; }
    LumaroamPresetsController* presetsController() const { return presetsController_.get(); }
    BackgroundSheet* backgroundSettingsSheet() const;
    EyeHeightPopover* eyeHeightPopover() const;

signals:
    // A frame went into the render view (isDone: the last delivery of its request).
    void didShowFrame(bool isDone);
    void preferencesRequested();
    // The window closed and the model's objects were let go: the service drops this controller.
    void windowDidClose(const QString& modelGUID);

private:
    void buildWindow();
    void windowDidLoad();
    void showRenderedImage(const QImage& image, const RenderInfo& info, bool isDone);
    void userDefaultsChanged(const QString& key);
    void updateStatisticsVisibility();
    void enableUserInteraction(bool enabled);
    void showEyeHeight(float value);
    void windowWillClose();
    // The model's objects could not get the memory or threads they need (what names them): the
    // user is told, and the window closes; other windows go on.
    void closeForLackOfResources(const QString& what);
    // Runs act; when it finds no memory or threads the window closes that way, and false.
    bool withResources(const std::function<void()>& act);
    void bakeDidStart();
    // A close or reload: the bake is cancelled and waited for; what it held back is dropped.
    void stopLightMap();
    // Replays what came in while the bake ran: the plug-in's camera, a new view size.
    void bakeDidFinish();

    DocumentHandle document_;
    UserDefaults& defaults_;
    std::unique_ptr<LumaroamRenderer> renderer_;
    std::unique_ptr<LumaroamWindow> window_;
    LumaroamRenderView* renderView_ = nullptr;
    LRFooterView* footer_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* statistics_ = nullptr;
    QLabel* renderTime1_ = nullptr;
    QLabel* renderTime2_ = nullptr;
    // "Light maps on" in the statistics bar while the frames use baked light maps: a bake changes
    // the picture only slightly, so nothing else tells.
    QLabel* lightMapIndicator_ = nullptr;
    QAbstractButton* flyModeButton_ = nullptr;
    QAbstractButton* walkModeButton_ = nullptr;
    QAbstractButton* cameraLinkButton_ = nullptr;
    QAbstractButton* useAOButton_ = nullptr;
    QAbstractButton* useLEMButton_ = nullptr;
    bool firstDoRendering_ = true;
    bool blockSUInput_ = false;
    bool animationRunning_ = false;
    std::unique_ptr<ImageCapture> capture_;
    std::unique_ptr<LightMapDriver> lightMapDriver_;  // goes before the adapter
    std::optional<wire::Camera> deferredPluginCamera_;
    QAbstractButton* lightMapButton_ = nullptr;
    std::unique_ptr<MovieGenerator> movieGenerator_;
    LightImagePanel* lightImagePanel_ = nullptr;  // a tool window of the model window
    QPointer<BackgroundSheet> backgroundSheet_;
    QPointer<EyeHeightPopover> eyeHeightPopover_;
    QAbstractButton* lightImageButton_ = nullptr;
    std::unique_ptr<LumaroamPresetsController> presetsController_;
    QAbstractButton* presetButton_ = nullptr;
    QAbstractButton* captureButton_ = nullptr;
    QAbstractButton* reloadButton_ = nullptr;
    QAction* captureAction_ = nullptr;
    QAction* reloadAction_ = nullptr;
    bool windowClosed_ = false;  // windowWillClose ran: the model's objects are let go
    QString modelName_;
    bool interactionEnabled_ = false;
    bool showStatistics_ = true;
    bool hasPreparedRendering_ = false;
    int antialiasMode_ = 0;
};
