/*
 * Builds a tool window of spin boxes and a check box that edit the represented RendererSettings,
 * plus an editable combo box of named light records kept in NamedLightSettings. Edits go one way
 * through the bind lambdas into the model's setters; the model's change signals come back through
 * updateControls, which blocks the controls' signals so that showing a value never writes it
 * again. The model is held by QPointer, so a deleted model reads as none. The name list is
 * refilled from settings_ after each save, delete and show.
 */
#include "app/LightImagePanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/RendererSettings.h"

LightImagePanel::LightImagePanel(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Tool), defaults_(defaults), settings_(defaults) {
    setWindowTitle(QStringLiteral("Light & Image"));
    auto* layout = new QVBoxLayout(this);
    auto* names = new QHBoxLayout;
    names_ = new QComboBox;
    names_->setEditable(true);
    // NoInsert keeps typed text out of the list: a name joins it only once Save stores a record
    // under it and the list is refilled.
    names_->setInsertPolicy(QComboBox::NoInsert);
    names_->setMinimumWidth(160);
    names->addWidget(names_, 1);
    auto* save = new QPushButton(QStringLiteral("Save"));
    auto* remove = new QPushButton(QStringLiteral("Delete"));
    names->addWidget(save);
    names->addWidget(remove);
    layout->addLayout(names);

    auto* form = new QFormLayout;
    sun_ = addField(form, QStringLiteral("Sun"), 0, 10, 0.05, 2);
    ambient_ = addField(form, QStringLiteral("Ambient"), 0, 10, 0.05, 2);
    useSky_ = new QCheckBox(QStringLiteral("Use sky colour for ambient"));
    form->addRow(QString(), useSky_);
    point_ = addField(form, QStringLiteral("Point"), 0, 10, 0.05, 2);
    lem_ = addField(form, QStringLiteral("Light-emitting meshes"), 0, 10, 0.05, 2);
    brightness_ = addField(form, QStringLiteral("Brightness"), -1, 1, 0.01, 2);
    contrast_ = addField(form, QStringLiteral("Contrast"), -1, 1, 0.01, 2);
    gamma_ = addField(form, QStringLiteral("Gamma"), 0.1, 5, 0.05, 2);
    layout->addLayout(form);
    auto* reset = new QPushButton(QStringLiteral("Reset All"));
    layout->addWidget(reset, 0, Qt::AlignRight);

    connect(save, &QPushButton::clicked, this, &LightImagePanel::saveSettings);
    connect(remove, &QPushButton::clicked, this, &LightImagePanel::deleteSettings);
    connect(reset, &QPushButton::clicked, this, &LightImagePanel::resetAll);
    connect(names_, &QComboBox::activated, this, &LightImagePanel::comboBoxSelectionDidChange);
    connect(useSky_, &QCheckBox::toggled, this, &LightImagePanel::setUseSkyColorForAmbient);
    // Each spin box writes straight into one model setter, and the QPointer check drops edits
    // while no model is set. Keyboard tracking is off, so typing commits once on Enter or focus
    // loss, not on every keystroke.
    auto bind = [this](QDoubleSpinBox* field, void (RendererSettings::*setter)(float)) {
        connect(field, &QDoubleSpinBox::valueChanged, this, [this, setter](double value) {
            if (model_)
                (model_.data()->*setter)(float(value));
        });
    };
    bind(sun_, &RendererSettings::setSun);
    bind(ambient_, &RendererSettings::setAmbient);
    bind(point_, &RendererSettings::setPoint);
    bind(lem_, &RendererSettings::setLem);
    bind(brightness_, &RendererSettings::setBrightness);
    bind(contrast_, &RendererSettings::setContrast);
    bind(gamma_, &RendererSettings::setGamma);

    // Named records are loaded before the combo box is filled; the null model leaves the value
    // controls disabled until a window sets one.
    settings_.reload();
    reloadComboBox();
    setRepresentedObject(nullptr);
}

QDoubleSpinBox* LightImagePanel::addField(QFormLayout* form, const QString& label, double min, double max,
                                          double step, int decimals) {
    auto* field = new QDoubleSpinBox;
    field->setObjectName(label);
    field->setRange(min, max);
    field->setSingleStep(step);
    field->setDecimals(decimals);
    field->setKeyboardTracking(false);
    form->addRow(label, field);
    return field;
}

void LightImagePanel::setRepresentedObject(RendererSettings* model) {
    // Drops every connection from the old model to this panel, so its later changes no longer
    // refresh the controls.
    if (model_)
        model_->disconnect(this);
    model_ = model;
    // The combo box and the Save, Delete and Reset buttons stay enabled without a model;
    // saveSettings beeps then, and resetAll only empties the name.
    for (QWidget* w : std::initializer_list<QWidget*>{sun_, ambient_, point_, lem_, brightness_, contrast_,
                                                      gamma_, useSky_})
        w->setEnabled(model != nullptr);
    if (!model)
        return;
    connect(model, &RendererSettings::lightFactorsChanged, this, &LightImagePanel::updateControls);
    connect(model, &RendererSettings::brightnessChanged, this, &LightImagePanel::updateControls);
    connect(model, &RendererSettings::contrastChanged, this, &LightImagePanel::updateControls);
    connect(model, &RendererSettings::gammaChanged, this, &LightImagePanel::updateControls);
    updateControls();
}

// Also takes the model's sky-colour flag into the panel's own.
void LightImagePanel::updateControls() {
    if (!model_)
        return;
    // The blocker keeps setValue from firing valueChanged, which would send the shown value back
    // into the model.
    const auto show = [](QDoubleSpinBox* field, float value) {
        const QSignalBlocker block(field);
        field->setValue(double(value));
    };
    show(sun_, model_->sun());
    show(ambient_, model_->ambient());
    show(point_, model_->point());
    show(lem_, model_->lem());
    show(brightness_, model_->brightness());
    show(contrast_, model_->contrast());
    show(gamma_, model_->gamma());
    useSkyColorForAmbient_ = model_->useSkyColorForAmbient();
    const QSignalBlocker block(useSky_);
    useSky_->setChecked(useSkyColorForAmbient_);
}

void LightImagePanel::setUseSkyColorForAmbient(bool use) {
    useSkyColorForAmbient_ = use;
    {
        // Set quietly because this method is also the check box's toggled handler and is called
        // from resetAll and record loading.
        const QSignalBlocker block(useSky_);
        useSky_->setChecked(use);
    }
    if (model_)
        model_->setUseSkyColorForAmbient(use);
}

void LightImagePanel::reloadComboBox() {
    // Refilling selects the first item and replaces the edit text, so the typed name is saved here
    // and put back after deselecting; the blocker keeps the refill from emitting the combo box's
    // signals.
    const QString text = names_->currentText();
    const QSignalBlocker block(names_);
    names_->clear();
    names_->addItems(settings_.sortedSettingNames());
    names_->setCurrentIndex(-1);
    names_->setEditText(text);
}

void LightImagePanel::resetAll() {
    if (model_) {
        // Factory values: each light factor 1, no sky colour, brightness and contrast 0, gamma 1.
        // The sky flag goes through the panel's setter so its check box and own flag follow the
        // model.
        model_->setSun(1);
        model_->setAmbient(1);
        setUseSkyColorForAmbient(false);
        model_->setPoint(1);
        model_->setLem(1);
        model_->setBrightness(0);
        model_->setContrast(0);
        model_->setGamma(1.0f);
    }
    names_->setEditText(QString());
}

void LightImagePanel::saveSettings() {
    const QString name = names_->currentText();
    if (name.isEmpty() || !model_) {
        QApplication::beep();
        return;
    }
    // The record is read from the model rather than from the controls, so it holds what the
    // renderer uses.
    LightSettingsRecord record;
    record.sun = model_->sun();
    record.ambient = model_->ambient();
    record.point = model_->point();
    record.lem = model_->lem();
    record.brightness = model_->brightness();
    record.contrast = model_->contrast();
    record.gamma = model_->gamma();
    record.useSkyColorForAmbient = model_->useSkyColorForAmbient();
    settings_.save(name, record);
    reloadComboBox();
}

void LightImagePanel::deleteSettings() {
    const QString name = names_->currentText();
    if (name.isEmpty()) {
        QApplication::beep();
        return;
    }
    // One confirmation at a time: one still open is deleted; WA_DeleteOnClose frees each once
    // closed, and the QPointer then reads null.
    delete deleteAlert_;
    deleteAlert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete Settings"),
                                   QStringLiteral("Delete the light settings?"), QMessageBox::NoButton, this);
    deleteAlert_->setInformativeText(QStringLiteral("Are you sure you want to delete %1 ?").arg(name));
    QPushButton* confirm = deleteAlert_->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    deleteAlert_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    deleteAlert_->setDefaultButton(confirm);
    deleteAlert_->setAttribute(Qt::WA_DeleteOnClose);
    deleteAlert_->setWindowModality(Qt::WindowModal);
    // The name is captured when asking, so the record removed is the one named in the alert text.
    connect(deleteAlert_, &QMessageBox::buttonClicked, this, [this, confirm, name](QAbstractButton* button) {
        if (button == confirm)
            removeSetting(name);
    });
    deleteAlert_->open();
}

void LightImagePanel::removeSetting(const QString& name) {
    settings_.remove(name);
    // Emptied before the refill so that reloadComboBox does not put the deleted name back as edit
    // text.
    names_->setEditText(QString());
    reloadComboBox();
}

void LightImagePanel::comboBoxSelectionDidChange(int index) {
    // The combo box was filled from this same sorted list by reloadComboBox, so index i names the
    // same record in both; an out-of-range index or no model does nothing, and a name whose record
    // is gone is skipped.
    const QStringList& names = settings_.sortedSettingNames();
    if (index < 0 || index >= names.size() || !model_)
        return;
    const std::optional<LightSettingsRecord> record = settings_.record(names[index]);
    if (!record)
        return;
    model_->setSun(record->sun);
    model_->setAmbient(record->ambient);
    setUseSkyColorForAmbient(record->useSkyColorForAmbient);
    model_->setPoint(record->point);
    model_->setLem(record->lem);
    model_->setBrightness(record->brightness);
    model_->setContrast(record->contrast);
    model_->setGamma(record->gamma);
}

void LightImagePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Other windows may have changed the named settings meanwhile.
    settings_.reload();
    reloadComboBox();
    // Lets the owner follow the panel's shown state however it was opened or closed.
    emit visibilityChanged(true);
}

void LightImagePanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit visibilityChanged(false);
}
