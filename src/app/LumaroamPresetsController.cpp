/*
 * Runs the presets tool window of a model window: a table over the presets_ list, buttons and a
 * context menu to create, reorder, delete, explode, update and play presets. presets_ is the one
 * list that the table model, the storage and every action share, and each change goes through the
 * table model's reload, so the table, its selection and the buttons' enabled states stay in step.
 * Loading from storage is asynchronous and walks the stored order under a byte budget; each later
 * change saves the changed preset's buffer and the order list. A new view, animation or path gets
 * its name from a create sheet and is added in sheetDidEnd. Playing hands a preset's animation to
 * the renderer adapter and learns of its end through a static completion handler. The code that
 * uses this controller sets the storage and the renderer, then calls initializeScene to load.
 */
#include "app/LumaroamPresetsController.h"

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "app/CreatePresetSheet.h"
#include "app/LumaroamTableView.h"
#include "app/PresetAnimationRenderer.h"
#include "app/PresetStorage.h"
#include "app/PresetTableModel.h"
#include "app/UserDefaults.h"
#include "base/JulianDay.h"
#include "base/Log.h"
#include "base/UUIDString.h"
#include "presets/CameraAnimationPreset.h"
#include "presets/CameraKeyAnimationPreset.h"
#include "presets/CsvImport.h"
#include "presets/StoredPresetBudget.h"
#include "presets/MonotonicClock.h"
#include "presets/PresetAnimation.h"
#include "presets/PresetBuffer.h"
#include "presets/PresetListRules.h"
#include "presets/PresetNames.h"
#include "presets/RecordConversions.h"
#include "presets/SceneImport.h"
#include "presets/TourAnimationPreset.h"
#include "presets/ViewPreset.h"
#include "service/LRScene.h"

using presets::PresetKind;

namespace {

// Shown when GenerateName or SceneImportName finds no unused name for a new preset.
const QString kNoNameAlert = QStringLiteral("Couldn't generate name for preset");
// Shown by checkSelectedViewPresets when fewer than two selected views carry camera settings.
const QString kSelectViewsAlert = QStringLiteral("Please select multiple View Presets.");

// Storage key of a preset's buffer, made from its id. Saving, removing and loading all go through
// this mapping, so they meet on the same key for the same id.
QString BufferName(const std::wstring& id) {
    return QString::fromStdWString(presets::PresetBufferName(id));
}

// Push button added to a row of the tool window; it is not auto-default.
QAbstractButton* AddButton(QBoxLayout* layout, const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    layout->addWidget(button);
    return button;
}

// Anything that is not a view counts as a camera preset (animations, tours, paths); only these can
// become a movie in validateGenerateMovie.
bool IsCameraPreset(const presets::Preset& preset) {
    return preset.kind != PresetKind::View;
}

}  // namespace

// Preset defaults are registered before anything can read them: the create sheet, the camera speed
// of key-frame animations and the record-time flag.
LumaroamPresetsController::LumaroamPresetsController(UserDefaults& defaults, QWidget* parent)
    : defaults_(defaults), parentWindow_(parent) {
    defaults_.registerDefaults(defaults::PresetDefaults());
    buildWindow();
}

// The tool window is deleted here explicitly because its Qt parent is the model window, not this
// controller.
LumaroamPresetsController::~LumaroamPresetsController() {
    // An animation holds the renderer and this controller; it ends before either goes.
    detachRenderer();
    delete window_;
}

void LumaroamPresetsController::buildWindow() {
    // A Qt::Tool window over the model window.
    window_ = new QWidget(parentWindow_, Qt::Tool);
    window_->setWindowTitle(QStringLiteral("Presets"));
    window_->resize(360, 420);
    // The event filter turns the window's show and hide into visibilityChanged.
    window_->installEventFilter(this);
    auto* layout = new QVBoxLayout(window_);
    table_ = new LumaroamTableView(window_);
    // The table model is given presets_ and is refreshed through reload after each change to the
    // list.
    model_ = new PresetTableModel(presets_, this);
    table_->setModel(model_);
    // The icon column keeps a fixed 28-pixel width, so only the other columns resize.
    table_->horizontalHeader()->setSectionResizeMode(PresetTableModel::PresetIcon, QHeaderView::Fixed);
    table_->setColumnWidth(PresetTableModel::PresetIcon, 28);
    layout->addWidget(table_);

    auto* createRow = new QHBoxLayout;
    addViewButton_ = AddButton(createRow, QStringLiteral("Add View"), window_);
    keyFrameButton_ = AddButton(createRow, QStringLiteral("Key-frame Animation"), window_);
    tourButton_ = AddButton(createRow, QStringLiteral("Tour"), window_);
    layout->addLayout(createRow);
    auto* pathRow = new QHBoxLayout;
    recordButton_ = AddButton(pathRow, QStringLiteral("Record Path"), window_);
    importPathButton_ = AddButton(pathRow, QStringLiteral("Import Path..."), window_);
    importScenesButton_ = AddButton(pathRow, QStringLiteral("Import Scenes"), window_);
    layout->addLayout(pathRow);
    auto* editRow = new QHBoxLayout;
    moveUpButton_ = AddButton(editRow, QStringLiteral("Move Up"), window_);
    moveDownButton_ = AddButton(editRow, QStringLiteral("Move Down"), window_);
    deleteButton_ = AddButton(editRow, QStringLiteral("Delete"), window_);
    movieButton_ = AddButton(editRow, QStringLiteral("Generate Movie..."), window_);
    layout->addLayout(editRow);

    connect(addViewButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::addPresetView);
    connect(keyFrameButton_, &QAbstractButton::clicked, this,
            &LumaroamPresetsController::addKeyframeAnimation);
    connect(tourButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::addTourAnimation);
    connect(recordButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::recordCameraMovement);
    connect(importPathButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::importPath);
    connect(importScenesButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::importScenes);
    connect(moveUpButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::moveItemUp);
    connect(moveDownButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::moveItemDown);
    connect(deleteButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::deleteItem);
    connect(movieButton_, &QAbstractButton::clicked, this, &LumaroamPresetsController::generateMovie);

    // The context menu offers a subset of the actions. validateButtons does not touch its actions,
    // so their enabled states are worked out each time the menu is about to show.
    contextMenu_ = new QMenu(window_);
    addViewAction_ =
        contextMenu_->addAction(QStringLiteral("Add View"), this, &LumaroamPresetsController::addPresetView);
    updateViewAction_ =
        contextMenu_->addAction(QStringLiteral("Update View"), this, &LumaroamPresetsController::updateView);
    explodeAction_ =
        contextMenu_->addAction(QStringLiteral("Explode"), this, &LumaroamPresetsController::explode);
    contextMenu_->addSeparator();
    deleteAction_ =
        contextMenu_->addAction(QStringLiteral("Delete"), this, &LumaroamPresetsController::deleteItem);
    connect(contextMenu_, &QMenu::aboutToShow, this, [this] {
        addViewAction_->setEnabled(validateAddView());
        updateViewAction_->setEnabled(validateUpdateView());
        explodeAction_->setEnabled(validateExplode());
        deleteAction_->setEnabled(validateDeletePreset());
    });
    table_->setContextMenu(contextMenu_);

    // Double-click plays the selected preset: the current row if it is selected, else the first
    // selected row.
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { activatePreset(); });
    // The table's delete key goes to deleteItemBackward, which beeps when nothing selected can be
    // deleted.
    connect(table_, &LumaroamTableView::deleteBackward, this, &LumaroamPresetsController::deleteItemBackward);
    // A new selection or a model reset can change every button's validity, so both revalidate.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LumaroamPresetsController::validateButtons);
    connect(model_, &QAbstractItemModel::modelReset, this, &LumaroamPresetsController::validateButtons);
    // In-place renames from the table come back here, so the new name is stored.
    connect(model_, &PresetTableModel::renameRequested, this, &LumaroamPresetsController::renamePreset);
    validateButtons();
}

// The filter only observes: the event always goes on to QObject's default handling. isVisible is
// true for Show and false for Hide.
bool LumaroamPresetsController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        emit visibilityChanged(event->type() == QEvent::Show);
    return QObject::eventFilter(watched, event);
}

// The adapter used to create views, record paths and play animations; several actions do nothing
// while it is null.
void LumaroamPresetsController::setRenderer(std::unique_ptr<PresetAnimationRenderer> renderer) {
    animationRenderer_ = std::move(renderer);
}

// The open create sheet, or null; only one exists at a time.
CreatePresetSheet* LumaroamPresetsController::createPresetSheet() const {
    return sheet_;
}

QMessageBox* LumaroamPresetsController::alert() const {
    return alert_;
}

void LumaroamPresetsController::setStorage(std::unique_ptr<PresetStorage> storage) {
    storage_ = std::move(storage);
}

// loadingPresets_ stays true until the asynchronous load calls back. The table is then reloaded
// with nothing selected.
void LumaroamPresetsController::initializeScene() {
    loadingPresets_ = true;
    loadPresets([this] {
        loadingPresets_ = false;
        reloadTable({});
    });
}

// --- Storage -----------------------------------------------------------------------------------------

void LumaroamPresetsController::loadPresets(std::function<void()> done) {
    // The list is emptied at once. Without storage, done runs synchronously and leaves the list
    // empty.
    presets_.clear();
    if (!storage_)
        return done();
    // Each load bumps the generation. Callbacks of an earlier load find a newer number and return
    // without touching presets_ or calling their done, so only the latest load fills the list.
    const unsigned generation = ++loadGeneration_;
    storage_->presetOrder([this, generation, done](std::optional<QStringList> order) {
        if (generation != loadGeneration_)
            return;
        // No stored order means no presets: done runs and the list stays empty.
        if (!order)
            return done();
        // Load is shared by the step and every buffer callback, so it outlives the stack frame
        // that starts the walk.
        struct Load {
            QStringList names;
            int next = 0;
            // Admits presets until their total size would pass kMaxModelPresetBytes; Refused
            // counts those turned away.
            presets::StoredPresetBudget budget;
            bool stepping = false;        // the step's loop is running
            bool answeredAtOnce = false;  // the store answered within its loadBuffer call
        };
        auto load = std::make_shared<Load>();
        std::vector<std::wstring> ids;
        for (const QString& id : *order)
            ids.push_back(id.toStdWString());
        // The stored ids pass through PresetListRules::FirstPlaces. Its result sets which buffers
        // are read and in what order.
        for (const std::wstring& id : presets::PresetListRules::FirstPlaces(ids))
            load->names.push_back(BufferName(id));
        // One buffer after the other, in the stored order. A store that answers at once is served
        // by the loop, not by nesting a call per buffer: thousands of buffers would use up the
        // stack.
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, generation, done, load, step] {
            // Handshake between loop and callback. The loop sets stepping and calls loadBuffer. If
            // the store answers inside that call, the callback sees stepping, sets answeredAtOnce,
            // and the loop goes on to the next name. If the store answers later, the loop sees
            // answeredAtOnce false, clears stepping and returns; the later callback then finds
            // stepping false and calls step again.
            load->stepping = true;
            for (;;) {
                // A newer load started while this one waited: the walk stops silently.
                if (generation != loadGeneration_) {
                    load->stepping = false;
                    return;
                }
                // All names are read.
                if (load->next >= load->names.size()) {
                    // Dropping the cycle through the captured step destroys this lambda and what it
                    // captured: what is still needed is taken out first.
                    LumaroamPresetsController* self = this;
                    // refused and done are copied out before step is cleared, because clearing it
                    // destroys this very lambda and its captures.
                    const int refused = load->budget.Refused();
                    const std::function<void()> finish = done;
                    load->stepping = false;
                    *step = nullptr;
                    // The over-cap alert is raised before done, while the list is complete.
                    if (refused > 0)
                        self->reportPresetsOverCap(refused);
                    return finish();
                }
                // next is advanced before loadBuffer, so a synchronous answer followed by the next
                // pass reads the following name.
                const QString name = load->names[load->next++];
                load->answeredAtOnce = false;
                storage_->loadBuffer(
                    name, [this, generation, load, step, name](std::optional<QByteArray> data) {
                        if (generation != loadGeneration_)
                            return;
                        // A missing or empty buffer adds nothing. A preset over the budget is
                        // reset to null before AppendLoaded gets it, as is one that
                        // ReadPresetBuffer returns as null.
                        if (data && !data->isEmpty()) {
                            std::shared_ptr<presets::Preset> preset =
                                presets::ReadPresetBuffer(reinterpret_cast<const uint8_t*>(data->constData()),
                                                          size_t(data->size()), name.toStdWString());
                            if (preset && !load->budget.Admit(*preset))
                                preset.reset();
                            presets::PresetListRules::AppendLoaded(presets_, std::move(preset));
                        }
                        // Inside the loop's loadBuffer call the answer is only flagged; outside
                        // it, this callback resumes the walk itself, unless the walk has already
                        // finished and cleared step.
                        if (load->stepping)
                            load->answeredAtOnce = true;
                        else if (*step)
                            (*step)();
                    });
                // The store will answer later: the walk pauses and the callback picks it up.
                if (!load->answeredAtOnce) {
                    load->stepping = false;
                    return;
                }
            }
        };
        (*step)();
    });
}

// The model name comes from the modelLabel_ callback, or is empty without one. It is cut to 200
// characters in the log and the alert.
void LumaroamPresetsController::reportPresetsOverCap(int refused) {
    const QString model = modelLabel_ ? modelLabel_() : QString();
    Log("Presets of model \"%s\": %d stored presets not loaded, over the %zu bytes a model's presets may "
        "take together",
        qPrintable(model.left(200)), refused, presets::kMaxModelPresetBytes);
    // The presets window is seldom open while a model loads: the alert goes on the model window.
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Presets"),
        QStringLiteral("Some presets of the model \"%1\" were not loaded.").arg(model.left(200)),
        QMessageBox::Ok, parentWindow_);
    // The cap is shown in MiB with >> 20, which divides by 1,048,576 and rounds down: a cap of
    // 3,145,728 bytes shows as 3.
    box->setInformativeText(QStringLiteral("%1 of its stored presets would take its presets past %2 MiB in "
                                           "memory, the most a model's presets may take together.")
                                .arg(refused)
                                .arg(presets::kMaxModelPresetBytes >> 20));
    // The box deletes itself when closed. Being window-modal, it blocks only the model window.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    alert_ = box;
    box->open();
}

// An index outside the list, such as the -1 passed after a move, saves no buffer and stores only
// the order. A valid index saves that preset's bytes under its id's key, then the order.
void LumaroamPresetsController::savePresetAtIndex(int index) {
    if (!storage_)
        return;
    if (index >= 0 && index < int(presets_.size())) {
        const presets::Preset& preset = *presets_[size_t(index)];
        const std::vector<uint8_t> bytes = presets::WritePresetBuffer(preset);
        storage_->saveBuffer(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                             BufferName(preset.id));
    }
    storeOrder();
}

// Writes the ids in list order; the next loadPresets reads them back to rebuild the list in this
// order.
void LumaroamPresetsController::storeOrder() {
    if (!storage_)
        return;
    QStringList order;
    for (const auto& preset : presets_)
        order.push_back(QString::fromStdWString(preset->id));
    storage_->setPresetOrder(order);
}

// The buffer is removed before the erase, while the preset's id can still be read; the order is
// stored after it.
void LumaroamPresetsController::deletePresetAtIndex(int index) {
    if (index < 0 || index >= int(presets_.size()))
        return;
    if (storage_)
        storage_->removeBuffer(BufferName(presets_[size_t(index)]->id));
    presets_.erase(presets_.begin() + index);
    storeOrder();
}

// An out-of-range row or an empty name is ignored. Otherwise the name is set and the preset
// stored.
void LumaroamPresetsController::renamePreset(int row, const QString& name) {
    if (row < 0 || row >= int(presets_.size()) || name.isEmpty())
        return;
    presets_[size_t(row)]->name = name.toStdWString();
    savePresetAtIndex(row);
}

// --- Table -------------------------------------------------------------------------------------------

void LumaroamPresetsController::reloadTable(const std::vector<int>& selection) {
    model_->reload();
    table_->selectRows(selection);
    validateButtons();
}

// Rows at or past the end of presets_ are dropped, so every caller can index presets_ with the
// result.
std::vector<int> LumaroamPresetsController::selectedPresetRows() const {
    std::vector<int> rows = table_->selectedRowList();
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r >= int(presets_.size()); }),
               rows.end());
    return rows;
}

// The set of names in use, for GenerateName and SceneImportName to avoid duplicates.
std::set<std::wstring> LumaroamPresetsController::usedPresetNames() const {
    std::set<std::wstring> names;
    for (const auto& preset : presets_)
        names.insert(preset->name);
    return names;
}

// --- Validation --------------------------------------------------------------------------------------

bool LumaroamPresetsController::isAnimationRunning() const {
    // A movie of the model window counts as well: it drives the same renderer.
    return currentAnimation_ || (windowAnimationRunning_ && windowAnimationRunning_());
}

// A start needs no animation of this controller. If the model window gave a windowAllowsStart_
// hook, it must agree as well.
bool LumaroamPresetsController::canStartAnimation() const {
    return !currentAnimation_ && (!windowAllowsStart_ || windowAllowsStart_());
}

// No new view while a path is being recorded.
bool LumaroamPresetsController::validateAddView() const {
    return !recorder_.IsRecording();
}

// More than one selected row of any kind. checkSelectedViewPresets then asks for two views with
// camera settings.
bool LumaroamPresetsController::validateAddKeyframeAnimation() const {
    return selectedPresetRows().size() > 1;
}

bool LumaroamPresetsController::validateAddTourAnimation() const {
    return selectedPresetRows().size() > 1;
}

bool LumaroamPresetsController::validateMovePresetUp() const {
    return presets::PresetListRules::CanMoveUp(presets_, selectedPresetRows());
}

bool LumaroamPresetsController::validateMovePresetDown() const {
    return presets::PresetListRules::CanMoveDown(presets_, selectedPresetRows());
}

// Every selected preset must be editable; an empty selection cannot be deleted.
bool LumaroamPresetsController::validateDeletePreset() const {
    const std::vector<int> rows = selectedPresetRows();
    return !rows.empty() &&
           std::all_of(rows.begin(), rows.end(), [this](int r) { return presets_[size_t(r)]->editable; });
}

// Exactly one selected camera preset, and no animation may be running or blocked from starting.
bool LumaroamPresetsController::validateGenerateMovie() const {
    const std::vector<int> rows = selectedPresetRows();
    return rows.size() == 1 && IsCameraPreset(*presets_[size_t(rows.front())]) && canStartAnimation();
}

bool LumaroamPresetsController::validateExplode() const {
    const std::vector<int> rows = selectedPresetRows();
    return rows.size() == 1 && presets::PresetListRules::CanExplode(presets_, rows.front());
}

// Only a single selected view that is editable can take the current camera.
bool LumaroamPresetsController::validateUpdateView() const {
    const std::vector<int> rows = selectedPresetRows();
    if (rows.size() != 1)
        return false;
    const presets::Preset& preset = *presets_[size_t(rows.front())];
    return preset.kind == PresetKind::View && preset.editable;
}

void LumaroamPresetsController::validateButtons() {
    addViewButton_->setEnabled(validateAddView());
    keyFrameButton_->setEnabled(validateAddKeyframeAnimation());
    tourButton_->setEnabled(validateAddTourAnimation());
    moveUpButton_->setEnabled(validateMovePresetUp());
    moveDownButton_->setEnabled(validateMovePresetDown());
    deleteButton_->setEnabled(validateDeletePreset());
    movieButton_->setEnabled(validateGenerateMovie());
    // The record button doubles as the stop button; its title shows which.
    recordButton_->setText(recorder_.IsRecording() ? QStringLiteral("Stop Recording")
                                                   : QStringLiteral("Record Path"));
}

// --- Alerts and the create sheet ---------------------------------------------------------------------

void LumaroamPresetsController::showAlert(const QString& title, const QString& message,
                                          std::function<void()> then) {
    // A window-modal warning on the presets window; the informative text is set only when message
    // is not empty.
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Presets"), title, QMessageBox::Ok, window_);
    if (!message.isEmpty())
        box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // A sheet that follows (the name of an imported path) waits until this one is dismissed.
    if (then)
        connect(
            box, &QDialog::finished, this, [then = std::move(then)] { then(); }, Qt::QueuedConnection);
    alert_ = box;
    box->open();
}

// One create sheet at a time: a second request while one is open only beeps.
void LumaroamPresetsController::createPresetType(int type, const QString& defaultNamePrefix) {
    if (sheet_) {
        QApplication::beep();
        return;
    }
    const std::set<std::wstring> used = usedPresetNames();
    // The new name is the prefix made unique against every name in use.
    const std::optional<std::wstring> name =
        presets::GenerateName(defaultNamePrefix.toStdWString(), false, used);
    // No name: the recorded or imported path waiting for this sheet is dropped, so it cannot be
    // picked up by a later sheet.
    if (!name) {
        // What was waiting for a name is dropped with the action.
        if (type == CreatePresetSheet::RecordedPathType)
            cameraAnimationPreset_.reset();
        if (type == CreatePresetSheet::ImportedPathType)
            importPreset_.reset();
        showAlert(kNoNameAlert, QString());
        return;
    }
    auto* sheet = new CreatePresetSheet(type, QString::fromStdWString(*name), used, defaults_, window_);
    sheet_ = sheet;
    // Both accepting and cancelling end in sheetDidEnd, which does the adding and clears sheet_.
    connect(sheet, &QDialog::finished, this,
            [this, sheet](int result) { sheetDidEnd(sheet, result == QDialog::Accepted); });
    sheet->open();
}

// index is clamped into [0, size]: with 5 presets, 7 becomes 5 (append) and -1 becomes 0. The
// preset is saved, then the table reloads with the new row selected.
void LumaroamPresetsController::insertAndStore(std::shared_ptr<presets::Preset> preset, int index) {
    index = std::clamp(index, 0, int(presets_.size()));
    presets_.insert(presets_.begin() + index, std::move(preset));
    savePresetAtIndex(index);
    reloadTable({index});
}

// The selection is read when the sheet ends, not when it opened, so views chosen for an animation
// are whatever is selected at that moment.
void LumaroamPresetsController::sheetDidEnd(CreatePresetSheet* sheet, bool add) {
    const std::wstring name = sheet->presetName().toStdWString();
    const int type = sheet->type();
    const std::vector<int> rows = selectedPresetRows();
    switch (type) {
        case CreatePresetSheet::ViewType:
            if (add && animationRenderer_) {
                // The view takes the renderer's requested camera and orientation. It goes after
                // the last selected row, or at the end: with rows {1, 3} selected it lands at
                // index 4.
                const Camera camera = animationRenderer_->RequestedCamera();
                // Views keep a standing eye's height, whatever the window's walking height is.
                const float eyeHeight = 70.0f;
                auto view = std::make_shared<presets::ViewPreset>(
                    name, presets::ToEigen(camera.position),
                    presets::ToEigen(animationRenderer_->CameraOrientation()), false, 0, camera.fov, 0.0f,
                    eyeHeight, 0.0, 0.0, 0.0, 0.0f);
                insertAndStore(view, rows.empty() ? int(presets_.size()) : rows.back() + 1);
            }
            break;
        case CreatePresetSheet::KeyFrameAnimationType:
        case CreatePresetSheet::TourType:
            if (add) {
                // The views are checked again at accept time: if the selection changed while the
                // sheet was open and now holds fewer than two views with camera settings, nothing
                // is added.
                const std::vector<presets::ViewPreset> views = selectedViewPresetsWithCameraSettings();
                if (views.size() < 2)
                    break;
                std::shared_ptr<presets::Preset> animation;
                // Key-frame animations take the camera speed from the user defaults; tours use
                // fixed values.
                if (type == CreatePresetSheet::KeyFrameAnimationType)
                    animation = std::make_shared<presets::CameraKeyAnimationPreset>(
                        views, name, false, -1, defaults::PresetCameraSpeed(defaults_), 0.0, 0.0, 0.0, 0.0f,
                        1.0f, 1.0f);
                else
                    animation = std::make_shared<presets::TourAnimationPreset>(
                        views, name, false, -1, 0.0, 0.0, 0.0, 0.0f, 1.0f, 1.0f, 2.0f, 2.0f);
                insertAndStore(animation, int(presets_.size()));
            }
            break;
        case CreatePresetSheet::RecordedPathType:
        case CreatePresetSheet::ImportedPathType: {
            // The waiting path is taken out whether or not the sheet was accepted, so a cancelled
            // sheet drops it.
            std::shared_ptr<presets::CameraAnimationPreset> path =
                type == CreatePresetSheet::RecordedPathType ? std::exchange(cameraAnimationPreset_, nullptr)
                                                            : std::exchange(importPreset_, nullptr);
            if (add && path) {
                path->name = name;
                // Only recorded paths can use time, and only when the record-time default is on.
                path->useTime = type == CreatePresetSheet::RecordedPathType &&
                                defaults_.boolValue(defaults::kPresetCreationRecordTime);
                insertAndStore(path, int(presets_.size()));
            }
            break;
        }
        default:
            break;
    }
    // deleteLater because this runs from the sheet's own finished signal.
    sheet->deleteLater();
    sheet_ = nullptr;
}

// Selected views with camera settings, copied in the order the selection lists them; views marked
// noCamera and other kinds are skipped.
std::vector<presets::ViewPreset> LumaroamPresetsController::selectedViewPresetsWithCameraSettings() const {
    std::vector<presets::ViewPreset> views;
    for (int row : selectedPresetRows()) {
        const auto& preset = presets_[size_t(row)];
        if (preset->kind != PresetKind::View)
            continue;
        const auto& view = static_cast<const presets::ViewPreset&>(*preset);
        if (!view.noCamera)
            views.push_back(view);
    }
    return views;
}

// Names of the selected views marked noCamera, for the alert that explains why the selection was
// refused.
std::vector<std::wstring> LumaroamPresetsController::selectedViewPresetsWithoutCameraSettings() const {
    std::vector<std::wstring> names;
    for (int row : selectedPresetRows()) {
        const auto& preset = presets_[size_t(row)];
        if (preset->kind == PresetKind::View && static_cast<const presets::ViewPreset&>(*preset).noCamera)
            names.push_back(preset->name);
    }
    return names;
}

// At least two views with camera settings pass. Otherwise the alert names any selected views
// without camera settings, since they explain the shortfall.
bool LumaroamPresetsController::checkSelectedViewPresets() {
    if (selectedViewPresetsWithCameraSettings().size() >= 2)
        return true;
    const std::vector<std::wstring> without = selectedViewPresetsWithoutCameraSettings();
    if (without.empty()) {
        showAlert(kSelectViewsAlert, QString());
    } else {
        QStringList names;
        for (const auto& name : without)
            names.push_back(QString::fromStdWString(name));
        showAlert(kSelectViewsAlert,
                  QStringLiteral("Some View Presets might not have camera settings.\n  -> %1")
                      .arg(names.join(QStringLiteral(", "))));
    }
    return false;
}

// --- Creating ----------------------------------------------------------------------------------------

void LumaroamPresetsController::addPresetView() {
    // The check is repeated because the context menu's enabled state is set only when the menu
    // opens.
    if (validateAddView())
        createPresetType(CreatePresetSheet::ViewType, QStringLiteral("View"));
}

void LumaroamPresetsController::addKeyframeAnimation() {
    if (checkSelectedViewPresets())
        createPresetType(CreatePresetSheet::KeyFrameAnimationType, QStringLiteral("Path"));
}

void LumaroamPresetsController::addTourAnimation() {
    if (checkSelectedViewPresets())
        createPresetType(CreatePresetSheet::TourType, QStringLiteral("Path"));
}

// The sun's latitude and longitude always come from the sun settings. The Julian day comes from
// the renderer when rendererJulianDay is set and from the sun settings otherwise: the recording
// starts with the sun's day and later key frames take the renderer's.
presets::RecordedCamera LumaroamPresetsController::currentCamera(bool rendererJulianDay) const {
    presets::RecordedCamera camera;
    const Camera requested = animationRenderer_->RequestedCamera();
    const SunSettings sun = animationRenderer_->GetSunSettings();
    camera.position = presets::ToEigen(requested.position);
    camera.orientation = presets::ToEigen(animationRenderer_->CameraOrientation());
    camera.fieldOfView = requested.fov;
    camera.julianDay = rendererJulianDay ? animationRenderer_->GetJulianDay() : sun.julianDay;
    camera.latitude = sun.latitude;
    camera.longitude = sun.longitude;
    return camera;
}

// Toggles recording. Starting needs the renderer. Stopping turns the recording into a path; a path
// with no key frames is dropped, and one with frames waits for its name sheet.
void LumaroamPresetsController::recordCameraMovement() {
    if (!recorder_.IsRecording()) {
        if (!animationRenderer_)
            return;
        recorder_.Start(currentCamera(false), presets::SteadyClock().Seconds());
    } else {
        cameraAnimationPreset_ = recorder_.Stop();
        if (cameraAnimationPreset_ && !cameraAnimationPreset_->keyFrames.empty())
            createPresetType(CreatePresetSheet::RecordedPathType, QStringLiteral("Path"));
        else
            cameraAnimationPreset_.reset();
    }
    validateButtons();
}

// Each camera move during a recording adds a key frame stamped with the steady clock's seconds.
void LumaroamPresetsController::cameraDidMove() {
    if (recorder_.IsRecording() && animationRenderer_)
        recorder_.AddKeyFrame(currentCamera(true), presets::SteadyClock().Seconds());
}

// The dialog deletes itself on close; a chosen file goes on to importPathFile.
void LumaroamPresetsController::importPath() {
    auto* panel = new QFileDialog(window_, QStringLiteral("Choose a file to import"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilter(QStringLiteral("CSV files (*.csv)"));
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::fileSelected, this, &LumaroamPresetsController::importPathFile);
    panel->open();
}

void LumaroamPresetsController::importPathFile(const QString& path) {
    // Imported key frames take the renderer's current field of view, or a default Camera's when
    // there is no renderer.
    const float fieldOfView = animationRenderer_ ? animationRenderer_->RequestedCamera().fov : Camera{}.fov;
    const std::string filePath = QFile::encodeName(path).toStdString();
    presets::CsvImportResult result;
    // A path that is not a CSV candidate is not read; result stays default-constructed and goes
    // through the checks below.
    if (presets::IsCsvPathCandidate(filePath, false))
        result = presets::ImportCsvPath(filePath, fieldOfView);
    std::function<void()> next;
    // A refused file only shows its line alert, and nothing is imported.
    if (result.refused) {
        showAlert(QString::fromStdString(result.lineAlert), QString());
        return;
    }
    // Two key frames or more make a path, held in importPreset_ until the name sheet ends.
    if (result.keyFrames.size() > 1) {
        importPreset_ =
            std::make_shared<presets::CameraAnimationPreset>(std::wstring(), false, -1, 0.0, 0.0, 0.0, 0.0f);
        importPreset_->keyFrames = std::move(result.keyFrames);
        next = [this] { createPresetType(CreatePresetSheet::ImportedPathType, QStringLiteral("Path")); };
    } else {
        next = [this] { showAlert(QString::fromUtf8(presets::kTooFewKeyFramesAlert), QString()); };
    }
    // Per-line warnings are shown first; naming the path or the too-few alert follows only once
    // that box is dismissed.
    if (result.lineAlert.empty())
        next();
    else
        showAlert(QString::fromStdString(result.lineAlert), QString(), std::move(next));
}

// The stored scenes arrive asynchronously; an empty optional imports nothing.
void LumaroamPresetsController::importScenes() {
    if (!storage_)
        return;
    storage_->scenes([this](std::optional<std::vector<LRScene>> scenes) {
        if (scenes)
            importSceneList(*scenes);
    });
}

void LumaroamPresetsController::importSceneList(const std::vector<LRScene>& scenes) {
    // Views from scenes take the renderer's eye height, or 70 without a renderer.
    const float eyeHeight = animationRenderer_ ? animationRenderer_->EyeHeight() : 70.0f;
    bool nameMissing = false;
    for (const LRScene& scene : scenes) {
        presets::SceneCamera camera;
        camera.name = scene.name.value_or(QString()).toStdWString();
        camera.eye = scene.eye;
        camera.direction = scene.direction;
        camera.fovY = scene.fovY;
        camera.useTime = scene.useTime;
        camera.year = scene.year;
        camera.month = scene.month;
        camera.day = scene.day;
        camera.hour = scene.hour;
        camera.minute = scene.min;
        camera.second = scene.sec;
        camera.latitude = scene.latitude;
        camera.longitude = scene.longitude;
        camera.sunAzimuth = scene.sunAzimuth;
        // The used names are collected anew for each scene, so a name taken earlier in this batch
        // is not handed out twice.
        const std::optional<std::wstring> name = presets::SceneImportName(camera.name, usedPresetNames());
        if (!name) {
            nameMissing = true;
            continue;
        }
        std::shared_ptr<presets::ViewPreset> view = presets::ViewPresetFromScene(camera, *name, eyeHeight);
        // A scene whose camera cannot make a view is logged and skipped.
        if (!view) {
            Log("[%p] scene \"%s\" has no usable camera; not imported", static_cast<void*>(this),
                qPrintable(QString::fromStdWString(camera.name)));
            continue;
        }
        // Each imported view is appended, stored and shown at once, selected.
        insertAndStore(view, int(presets_.size()));
    }
    // One alert covers every scene that got no name.
    if (nameMissing)
        showAlert(kNoNameAlert, QString());
}

// --- Editing -----------------------------------------------------------------------------------------

void LumaroamPresetsController::moveItemUp() {
    if (!validateMovePresetUp())
        return;
    // MoveUp returns the moved presets' new rows. Index -1 saves no buffer, only the new order;
    // the moved rows stay selected.
    const std::vector<int> moved = presets::PresetListRules::MoveUp(presets_, selectedPresetRows());
    savePresetAtIndex(-1);
    reloadTable(moved);
}

void LumaroamPresetsController::moveItemDown() {
    if (!validateMovePresetDown())
        return;
    // Same as moving up, the other way.
    const std::vector<int> moved = presets::PresetListRules::MoveDown(presets_, selectedPresetRows());
    savePresetAtIndex(-1);
    reloadTable(moved);
}

void LumaroamPresetsController::deleteItem() {
    if (!validateDeletePreset())
        return;
    // The rows are walked from the end: with ascending rows {1, 3}, row 3 is deleted first, so row
    // 1 still names the same preset.
    std::vector<int> rows = selectedPresetRows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        deletePresetAtIndex(*it);
    reloadTable({});
}

// The delete key: deletes when allowed, else beeps.
void LumaroamPresetsController::deleteItemBackward() {
    if (validateDeletePreset())
        deleteItem();
    else
        QApplication::beep();
}

void LumaroamPresetsController::explode() {
    if (!validateExplode())
        return;
    // The animation's id is read before Explode changes the list.
    const int row = selectedPresetRows().front();
    const std::wstring animationId = presets_[size_t(row)]->id;
    // Explode returns the rows of the new views, each given a fresh UUID id.
    const std::vector<int> copies = presets::PresetListRules::Explode(presets_, row, &GenerateUUIDString);
    // The new views, the removal and the order are stored, so that a restart finds the same list.
    if (storage_) {
        for (int i : copies) {
            const presets::Preset& preset = *presets_[size_t(i)];
            const std::vector<uint8_t> bytes = presets::WritePresetBuffer(preset);
            storage_->saveBuffer(
                QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                BufferName(preset.id));
        }
        storage_->removeBuffer(BufferName(animationId));
    }
    storeOrder();
    reloadTable(copies);
}

// Only an editable single view, and only with a renderer.
void LumaroamPresetsController::updateView() {
    if (!validateUpdateView() || !animationRenderer_)
        return;
    const int row = selectedPresetRows().front();
    auto& view = static_cast<presets::ViewPreset&>(*presets_[size_t(row)]);
    const std::wstring oldId = view.id;
    const Camera camera = animationRenderer_->RequestedCamera();
    // Position, orientation and field of view come from the renderer. Name, time use, mark, eye
    // height and sun settings are kept from the old view.
    presets::ViewPreset updated(view.name, presets::ToEigen(camera.position),
                                presets::ToEigen(animationRenderer_->CameraOrientation()), view.useTime,
                                view.mark, camera.fov, float(view.viewMark), view.eyeHeight, view.julianDay,
                                view.latitude, view.longitude, view.sunAzimuth);
    // viewMark goes into the constructor as a float, so it is copied back exactly afterwards.
    updated.viewMark = view.viewMark;
    view = updated;
    // Stored under the new id, the old buffer removed, so that a restart finds the updated view.
    savePresetAtIndex(row);
    // The old buffer is removed only after the new one is saved.
    if (storage_)
        storage_->removeBuffer(BufferName(oldId));
    reloadTable({row});
}

// --- Playing -----------------------------------------------------------------------------------------

void LumaroamPresetsController::activatePreset() {
    // Nothing plays while another animation runs, a window movie or bake forbids a start, or there
    // is no renderer.
    if (!canStartAnimation() || !animationRenderer_)
        return;
    const std::vector<int> rows = selectedPresetRows();
    if (rows.empty())
        return;
    // The current row wins when it is among the selected rows; otherwise the first selected row
    // plays.
    int row = rows.front();
    const QModelIndex current = table_->currentIndex();
    if (current.isValid() && std::find(rows.begin(), rows.end(), current.row()) != rows.end())
        row = current.row();
    std::unique_ptr<presets::PresetAnimation> animation =
        presets_[size_t(row)]->CreatePlayAnimation(*animationRenderer_, presets::SteadyClock());
    // A preset that gives no play animation does nothing.
    if (!animation)
        return;
    // The static handler gets this controller back as its user data.
    animation->SetCompletionHandler(&LumaroamPresetsController::PresetsAnimationCompletionHandler, this);
    // The start signals go out before Start, because the completion handler may run inside Start
    // and end the animation.
    emit animationWillStart();
    currentAnimation_ = std::move(animation);
    validateButtons();
    emit animationStateChanged(true);
    // The completion handler may run inside Start and delete the animation.
    currentAnimation_->Start();
}

// Trampoline from the animation's C-style callback: the finish steps run first, then
// animationCompleted is emitted.
void LumaroamPresetsController::PresetsAnimationCompletionHandler(void* userData) {
    auto* controller = static_cast<LumaroamPresetsController*>(userData);
    controller->didFinishAnimation();
    emit controller->animationCompleted();
}

void LumaroamPresetsController::didFinishAnimation() {
    Log("[%p] %s", static_cast<void*>(this), "-[LumaroamPresetsController didFinishAnimation]");
    emit animationWillEnd();
    // The animation is moved out first, so isAnimationRunning is already false and a nested call
    // finds no animation.
    std::unique_ptr<presets::PresetAnimation> animation = std::move(currentAnimation_);
    // HasRenderer is read before Finish.
    const bool attached = animation && animation->HasRenderer();
    if (animation)
        animation->Finish();
    animation.reset();
    // After an animation that still had the renderer, the sun's Julian day is converted back to a
    // date and time and pushed to the renderer, so the window's date matches where the animation
    // left the sun.
    if (attached && animationRenderer_) {
        const SunSettings sun = animationRenderer_->GetSunSettings();
        DateTime dateTime;
        JulianDayToDateTime(dateTime.year, dateTime.month, dateTime.day, dateTime.hour, dateTime.minute,
                            dateTime.second, sun.julianDay, sun.longitude);
        animationRenderer_->DateTimeChanged(dateTime);
    }
    validateButtons();
    emit animationStateChanged(false);
}

// Each request's last frame advances the running animation one step.
void LumaroamPresetsController::rendererDidRenderImage(const QImage&, bool isDone) {
    if (isDone && currentAnimation_)
        currentAnimation_->Update();
}

// Cancels the running animation; nothing happens when none runs.
void LumaroamPresetsController::cancelOperation() {
    if (currentAnimation_)
        currentAnimation_->Cancel();
}

// Cuts the running animation off from the renderer, so it stops using it before the renderer or
// this controller goes.
void LumaroamPresetsController::detachRenderer() {
    if (currentAnimation_)
        currentAnimation_->DetachRenderer();
}

void LumaroamPresetsController::closeWindow() {
    // Rejecting the open sheet runs sheetDidEnd without adding, which drops any path waiting for a
    // name.
    if (sheet_)
        sheet_->reject();
    window_->close();
}

void LumaroamPresetsController::generateMovie() {
    if (!validateGenerateMovie())
        return;
    // The selected camera preset is shared with the receiver, which makes the movie.
    emit generateMovieRequested(presets_[size_t(selectedPresetRows().front())]);
}
