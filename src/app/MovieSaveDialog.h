#pragma once

// The save dialog of a movie: a file dialog titled "Generate a movie file" with an accessory that
// sets the movie's file type, size, frame rate, bit rate, camera speed, antialiasing and preview
// quality. Every control reads and writes its user default; the allowed extension follows the
// chosen file type (the container is MPEG-4 for each of them).

#include <QFileDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class UserDefaults;

class MovieSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    MovieSaveDialog(UserDefaults& defaults, const QString& modelName, QWidget* parent = nullptr);

    // The extension from the MovieType default; called when the dialog opens and whenever the type
    // changes.
    void updateAllowedFileTypes();
    // The chosen file with the type's extension (empty before the dialog was accepted).
    QString chosenPath() const;

    QComboBox* typeList() const { return type_; }
    QSpinBox* widthField() const { return width_; }
    QSpinBox* heightField() const { return height_; }
    QSpinBox* frameRateField() const { return frameRate_; }
    QSpinBox* bitRateField() const { return bitRate_; }
    QCheckBox* defaultBitRateButton() const { return defaultBitRate_; }
    QDoubleSpinBox* cameraSpeedTextField() const { return cameraSpeed_; }
    QComboBox* antialiasList() const { return antialias_; }
    QCheckBox* previewButton() const { return preview_; }

private:
    QWidget* makeAccessory();
    QSpinBox* makeIntField(const char* key, int minimum, int maximum, int step, const QString& suffix);

    UserDefaults& defaults_;
    QComboBox* type_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
    QSpinBox* frameRate_ = nullptr;
    QSpinBox* bitRate_ = nullptr;
    QCheckBox* defaultBitRate_ = nullptr;
    QDoubleSpinBox* cameraSpeed_ = nullptr;
    QComboBox* antialias_ = nullptr;
    QCheckBox* preview_ = nullptr;
};
