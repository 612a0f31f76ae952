#pragma once

// The presets window of one model: the list of saved views and camera animations, stored as the
// plug-in's named buffers ("preset_" + id) plus their order after every change. It creates presets
// from the camera, from selected views, from a recorded or imported path and from the plug-in's
// scenes; reorders, renames, deletes, explodes and updates them; and plays them on the model's
// renderer, one animation at a time, advanced by the finished frames the model window hands in.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "presets/PathRecorder.h"
#include "presets/Preset.h"
#include "presets/ViewPreset.h"
#include "service/LRScene.h"

class QAbstractButton;
class QAction;
class QImage;
class QMenu;
class QMessageBox;
class QWidget;
class CreatePresetSheet;
class LumaroamTableView;
class PresetAnimationRenderer;
class PresetStorage;
class PresetTableModel;
class UserDefaults;

namespace presets {
class CameraAnimationPreset;
class PresetAnimation;
}  // namespace presets

class LumaroamPresetsController : public QObject {
    Q_OBJECT
public:
    // The window is a tool window of parent (the model window).
    LumaroamPresetsController(UserDefaults& defaults, QWidget* parent);
    ~LumaroamPresetsController() override;

    // What else drives the renderer object, as the model window knows it: whether its own
    // animation or movie runs, and whether one may start (no bake holds the renderer object).
    // Unset: nothing else.
    void setWindowGate(std::function<bool()> windowAnimationRunning,
                       std::function<bool()> windowAllowsStart) {
        windowAnimationRunning_ = std::move(windowAnimationRunning);
        windowAllowsStart_ = std::move(windowAllowsStart);
    }
    // How alerts name the model (its name, or its GUID before it has one).
    void setModelLabel(std::function<QString()> label) { modelLabel_ = std::move(label); }
    // What the presets read of the model's renderer and play on it.
    void setRenderer(std::unique_ptr<PresetAnimationRenderer> renderer);
    // Where the presets are kept: the plug-in's document, or another store in tests.
    void setStorage(std::unique_ptr<PresetStorage> storage);
    // Loads the model's presets and shows them.
    void initializeScene();
    // The stored presets are still being read from the plug-in.
    bool isLoadingPresets() const { return loadingPresets_; }

    // --- From the model window --------------------------------------------------------------------
    // Every frame of the renderer; only the last delivery of a request advances an animation.
    void rendererDidRenderImage(const QImage& image, bool isDone);
    void cameraDidMove();
    // Escape: the running animation ends at its next frame.
    void cancelOperation();
    // The renderer object is about to go (reload, closing window): a running animation ends now
    // without touching it again.
    void detachRenderer();
    void closeWindow();

    // --- Actions ---------------------------------------------------------------------------------
    void addPresetView();
    void addKeyframeAnimation();
    void addTourAnimation();
    void recordCameraMovement();
    void importScenes();
    // Opens the file panel; importPathFile does the rest.
    void importPath();
    void importPathFile(const QString& path);
    void activatePreset();
    void moveItemUp();
    void moveItemDown();
    void deleteItem();
    void deleteItemBackward();
    void explode();
    void updateView();
    void generateMovie();

    // --- Validation ------------------------------------------------------------------------------
    bool validateAddView() const;
    bool validateAddKeyframeAnimation() const;
    bool validateAddTourAnimation() const;
    bool validateMovePresetUp() const;
    bool validateMovePresetDown() const;
    bool validateDeletePreset() const;
    bool validateGenerateMovie() const;
    bool validateExplode() const;
    bool validateUpdateView() const;
    void validateButtons();

    // --- State -----------------------------------------------------------------------------------
    const std::vector<std::shared_ptr<presets::Preset>>& presetList() const { return presets_; }
    std::set<std::wstring> usedPresetNames() const;
    bool isRecordingPath() const { return recorder_.IsRecording(); }
    bool isAnimationRunning() const;
    // No animation runs here or in the model window, and no light-map bake holds its renderer.
    bool canStartAnimation() const;
    QWidget* window() const { return window_; }
    LumaroamTableView* tableView() const { return table_; }
    PresetTableModel* tableModel() const { return model_; }
    QMenu* contextMenu() const { return contextMenu_; }
    CreatePresetSheet* createPresetSheet() const;
    // The alert sheet on the window, while one is open.
    QMessageBox* alert() const;
    QAbstractButton* addPresetViewButton() const { return addViewButton_; }
    QAbstractButton* keyframeAnimationButton() const { return keyFrameButton_; }
    QAbstractButton* tourAnimationButton() const { return tourButton_; }
    QAbstractButton* recordButton() const { return recordButton_; }
    QAbstractButton* generateMovieButton() const { return movieButton_; }
    QAbstractButton* moveUpButton() const { return moveUpButton_; }
    QAbstractButton* moveDownButton() const { return moveDownButton_; }
    QAbstractButton* deleteButton() const { return deleteButton_; }
    QAction* addViewAction() const { return addViewAction_; }
    QAction* deleteAction() const { return deleteAction_; }
    QAction* explodeAction() const { return explodeAction_; }
    QAction* updateViewAction() const { return updateViewAction_; }

signals:
    // "Generate Movie" for the selected camera preset; the movie's panel and loop answer it.
    void generateMovieRequested(std::shared_ptr<const presets::Preset> preset);
    // An animation is about to take the renderer (before animationStateChanged(true)).
    void animationWillStart();
    // An animation is ending: the first thing done when it finishes or is cancelled.
    void animationWillEnd();
    // An animation reported its completion and has ended: the date and time may have moved.
    void animationCompleted();
    // An animation started or ended.
    void animationStateChanged(bool running);
    // The presets window was shown or hidden (the model window's Presets button follows it).
    void visibilityChanged(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void PresetsAnimationCompletionHandler(void* userData);

    void buildWindow();
    // Reads the stored order and then each preset's buffer; done runs once all have answered.
    void loadPresets(std::function<void()> done);
    // The alert and log line for stored presets left out by the model's total cap.
    void reportPresetsOverCap(int refused);
    void importSceneList(const std::vector<LRScene>& scenes);
    // Stores the preset at index (none for -1), then the order.
    void savePresetAtIndex(int index);
    void deletePresetAtIndex(int index);
    void storeOrder();
    void renamePreset(int row, const QString& name);
    void reloadTable(const std::vector<int>& selection);
    std::vector<int> selectedPresetRows() const;
    std::vector<presets::ViewPreset> selectedViewPresetsWithCameraSettings() const;
    std::vector<std::wstring> selectedViewPresetsWithoutCameraSettings() const;
    bool checkSelectedViewPresets();
    void createPresetType(int type, const QString& defaultNamePrefix);
    void sheetDidEnd(CreatePresetSheet* sheet, bool add);
    void insertAndStore(std::shared_ptr<presets::Preset> preset, int index);
    void didFinishAnimation();
    presets::RecordedCamera currentCamera(bool rendererJulianDay) const;
    void showAlert(const QString& title, const QString& message, std::function<void()> then = {});

    UserDefaults& defaults_;
    QWidget* parentWindow_;
    std::function<bool()> windowAnimationRunning_;
    std::function<bool()> windowAllowsStart_;
    std::unique_ptr<PresetAnimationRenderer> animationRenderer_;
    std::unique_ptr<PresetStorage> storage_;
    unsigned loadGeneration_ = 0;
    std::function<QString()> modelLabel_;
    bool loadingPresets_ = false;  // a newer load makes the answers of an older one void
    std::vector<std::shared_ptr<presets::Preset>> presets_;
    presets::PathRecorder recorder_;
    std::shared_ptr<presets::CameraAnimationPreset> cameraAnimationPreset_;  // recorded, until named
    std::shared_ptr<presets::CameraAnimationPreset> importPreset_;           // imported, until named
    std::unique_ptr<presets::PresetAnimation> currentAnimation_;

    QPointer<QWidget> window_;
    LumaroamTableView* table_ = nullptr;
    PresetTableModel* model_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    QPointer<CreatePresetSheet> sheet_;
    QPointer<QMessageBox> alert_;
    QAbstractButton* addViewButton_ = nullptr;
    QAbstractButton* keyFrameButton_ = nullptr;
    QAbstractButton* tourButton_ = nullptr;
    QAbstractButton* recordButton_ = nullptr;
    QAbstractButton* importPathButton_ = nullptr;
    QAbstractButton* importScenesButton_ = nullptr;
    QAbstractButton* movieButton_ = nullptr;
    QAbstractButton* moveUpButton_ = nullptr;
    QAbstractButton* moveDownButton_ = nullptr;
    QAbstractButton* deleteButton_ = nullptr;
    QAction* addViewAction_ = nullptr;
    QAction* deleteAction_ = nullptr;
    QAction* explodeAction_ = nullptr;
    QAction* updateViewAction_ = nullptr;
};
