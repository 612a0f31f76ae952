#pragma once

// The save dialog of an image capture: a file dialog titled "Capture an image" with an accessory
// that picks the format (PNG, JPEG, BMP) and the size (the view's, or a fixed width and height).
// The accessory's controls read and write the four capture defaults; the allowed extensions follow
// the chosen format.

#include <QFileDialog>

class QButtonGroup;
class QComboBox;
class QSpinBox;
class UserDefaults;

class CaptureSaveDialog : public QFileDialog {
    Q_OBJECT
public:
    CaptureSaveDialog(UserDefaults& defaults, const QString& modelName, QWidget* parent = nullptr);

    // Allowed extensions from the ImageCaptureFormat default; called when the dialog opens and
    // whenever the format changes.
    void updateAllowedFileTypes();
    // The chosen file with an extension the format allows (empty before the dialog was accepted).
    QString chosenPath() const;

    QComboBox* formatList() const { return format_; }
    QButtonGroup* sizeChoice() const { return size_; }
    QSpinBox* widthField() const { return width_; }
    QSpinBox* heightField() const { return height_; }

private:
    QWidget* makeAccessory();
    void updateSizeFields();

    UserDefaults& defaults_;
    QComboBox* format_ = nullptr;
    QButtonGroup* size_ = nullptr;
    QSpinBox* width_ = nullptr;
    QSpinBox* height_ = nullptr;
};
