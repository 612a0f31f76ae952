/*
 * Builds the new-preset sheet and the presets window's defaults. The constructor adds a
 * camera-speed field for key-frame animations and a record-time checkbox for recorded paths.
 * addPreset stores a valid speed, then either opens a window-modal alert on a duplicate name and
 * leaves the sheet open, or records the name and accepts. The checkbox writes its default on every
 * toggle, whether the sheet ends added or cancelled.
 */
#include "app/CreatePresetSheet.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "app/UserDefaults.h"

namespace defaults {

QVariantMap PresetDefaults() {
    return {{kPresetCreationRecordTime, true}, {kPresetCreationCameraSpeed, 200.0}};
}

// A value that does not convert falls back to 200, and so do NaN, infinities, zero, negatives and
// speeds above 1e6.
float PresetCameraSpeed(const UserDefaults& defaults) {
    bool ok = false;
    const double speed = defaults.value(kPresetCreationCameraSpeed).toDouble(&ok);
    if (ok && std::isfinite(speed) && speed > 0 && speed <= kMaxCameraSpeed)
        return float(speed);
    return 200.0f;
}

}  // namespace defaults

CreatePresetSheet::CreatePresetSheet(int type, const QString& presetName, std::set<std::wstring> usedNames,
                                     UserDefaults& defaults, QWidget* parent)
    : QDialog(parent)
    , type_(type)
    , presetName_(presetName)
    , usedNames_(std::move(usedNames))
    , defaults_(defaults) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("New Preset"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    nameField_ = new QLineEdit(presetName_, this);
    nameField_->selectAll();
    form->addRow(QStringLiteral("Preset name:"), nameField_);
    if (type_ == KeyFrameAnimationType) {
        cameraSpeedField_ = new QLineEdit(this);
        // The validator takes 0.001 up to 1e6 with three decimals in the C locale, so a point is
        // the decimal separator whatever the user's locale; addPreset parses the text with the
        // same locale.
        auto* validator = new QDoubleValidator(0.001, defaults::kMaxCameraSpeed, 3, cameraSpeedField_);
        validator->setLocale(QLocale::c());
        validator->setNotation(QDoubleValidator::StandardNotation);
        cameraSpeedField_->setValidator(validator);
        cameraSpeedField_->setText(QString::number(defaults::PresetCameraSpeed(defaults_)));
        form->addRow(QStringLiteral("Camera speed (units per second):"), cameraSpeedField_);
    }
    if (type_ == RecordedPathType) {
        recordTimeCheckbox_ =
            new QCheckBox(QStringLiteral("Record date and time (position of the sun)"), this);
        recordTimeCheckbox_->setChecked(defaults_.boolValue(defaults::kPresetCreationRecordTime));
        // Bound to the default, as the option is remembered for the next recording.
        connect(recordTimeCheckbox_, &QCheckBox::toggled, this,
                [this](bool on) { defaults_.setValue(defaults::kPresetCreationRecordTime, on); });
        layout->addWidget(recordTimeCheckbox_);
    }
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CreatePresetSheet::addPreset);
    connect(buttons, &QDialogButtonBox::rejected, this, &CreatePresetSheet::cancel);
    layout->addWidget(buttons);
}

QMessageBox* CreatePresetSheet::alert() const {
    return alert_;
}

void CreatePresetSheet::addPreset() {
    if (cameraSpeedField_) {
        bool ok = false;
        // The speed is stored before the name check, so it is kept even when the duplicate alert
        // stops the add. An empty, unparsable or out-of-range text leaves the stored speed
        // unchanged.
        const double speed = QLocale::c().toDouble(cameraSpeedField_->text().trimmed(), &ok);
        if (ok && std::isfinite(speed) && speed > 0 && speed <= defaults::kMaxCameraSpeed)
            defaults_.setValue(defaults::kPresetCreationCameraSpeed, speed);
    }
    const QString name = nameField_->text();
    // Names are compared exactly as wide strings, so a name that differs only in letter case or
    // surrounding spaces is not a duplicate.
    if (usedNames_.count(name.toStdWString())) {
        alert_ = new QMessageBox(QMessageBox::Warning, QString(),
                                 QStringLiteral("Specified name already exists."), QMessageBox::Ok, this);
        alert_->setAttribute(Qt::WA_DeleteOnClose);
        alert_->setWindowModality(Qt::WindowModal);
        // Clearing alert_ when the self-deleting alert is destroyed makes alert() return null once
        // the alert has closed.
        connect(alert_, &QObject::destroyed, this, [this] { alert_ = nullptr; });
        alert_->open();
        return;
    }
    presetName_ = name;
    accept();
}

void CreatePresetSheet::cancel() {
    reject();
}
