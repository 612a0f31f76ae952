#pragma once

// The sheet that names a new preset: a plain name field, or with the camera speed of a key-frame
// animation, or with the record-time option of a recorded path. It refuses a name already in the
// list and stays open; an empty name is accepted. Opened window-modal with open(); it ends accepted
// for an add, rejected for a cancel (also by Escape).

#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <set>
#include <string>

class QCheckBox;
class QLineEdit;
class QMessageBox;
class UserDefaults;

class CreatePresetSheet : public QDialog {
    Q_OBJECT
public:
    // Preset types of the presets window.
    enum Type {
        ViewType = 0,
        RecordedPathType = 1,
        KeyFrameAnimationType = 2,
        TourType = 3,
        ImportedPathType = 4
    };

    CreatePresetSheet(int type, const QString& presetName, std::set<std::wstring> usedNames,
                      UserDefaults& defaults, QWidget* parent);

    int type() const { return type_; }
    // The proposed name on entry, the chosen one after an add.
    const QString& presetName() const { return presetName_; }

    QLineEdit* nameField() const { return nameField_; }
    QLineEdit* cameraSpeedField() const { return cameraSpeedField_; }      // null unless key-frame type
    QCheckBox* recordTimeCheckbox() const { return recordTimeCheckbox_; }  // null unless recorded path
    QMessageBox* alert() const;

    void addPreset();
    void cancel();

private:
    int type_;
    QString presetName_;
    std::set<std::wstring> usedNames_;
    UserDefaults& defaults_;
    QLineEdit* nameField_ = nullptr;
    QLineEdit* cameraSpeedField_ = nullptr;
    QCheckBox* recordTimeCheckbox_ = nullptr;
    QMessageBox* alert_ = nullptr;
};

// Keys of the presets window's defaults and their registered values.
namespace defaults {
inline const QString kPresetCreationRecordTime = QStringLiteral("PresetCreation_RecordTime");
inline const QString kPresetCreationCameraSpeed = QStringLiteral("PresetCreation_CameraSpeed");
QVariantMap PresetDefaults();
// The stored camera speed when it is a finite number in (0, kMaxCameraSpeed], else the registered
// 200: a hand-edited settings file must not give an animation without key frames or endless ones.
float PresetCameraSpeed(const UserDefaults& defaults);
inline constexpr float kMaxCameraSpeed = 1.0e6f;
}  // namespace defaults
