#pragma once

// Image capture of a model window: the save dialog, then one fully shaded and antialiased frame
// (render mode 5) at the view's size or at the fixed size of the defaults, written as PNG, JPEG or
// BMP. A window-modal progress sheet covers the window meanwhile; afterwards the image size and
// the camera of before are restored. The file is written to a temporary name in the target folder
// and renamed, so a failed capture never leaves a half file under the chosen name.

#include <QImage>
#include <QMessageBox>
#include <QProgressDialog>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <memory>

#include "app/CaptureSaveDialog.h"
#include "records/Camera.h"

class QSaveFile;
class QWidget;
class RenderRequests;
class UserDefaults;

class ImageCapture : public QObject {
    Q_OBJECT
public:
    ImageCapture(RenderRequests& renderer, UserDefaults& defaults, QWidget* window,
                 QObject* parent = nullptr);
    ~ImageCapture() override;

    // The window's capture action: opens the save dialog (window-modal) and starts the capture
    // when a file is chosen. Ignored while disabled, or while a dialog or a capture is running.
    void captureImage(const QString& modelName);
    // Starts the capture into path. False when it ended at once: the size is outside 1..16384 or
    // the destination cannot be written (an alert says so and the view is restored).
    bool startCapture(const QString& path);
    // Abandons a running capture: nothing is written, the view is restored.
    void cancelImageCapture();
    // Every finished frame of the window while capturing: the capture's frame is the first done
    // frame of the capture size delivered after the capture's request. True when it was taken.
    bool frameArrived(const QImage& image, bool isDone);

    // While true the plug-in's scene and camera calls are ignored and frames are not shown.
    bool isCapturingImage() const { return capturing_; }
    // Disabled while an animation or movie plays.
    void setCaptureEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }

    CaptureSaveDialog* saveDialog() const { return dialog_; }
    QProgressDialog* progressSheet() const { return progress_; }
    QMessageBox* alert() const { return alert_; }

signals:
    void captureStarted();
    // written: the file is in place.
    void captureEnded(bool written);

private:
    void delayedSaveImage();
    // Ends the capture: sheet down, destination dropped (unwritten unless committed), view restored.
    void finish(bool written, const QString& failure);
    void restorePreImageCaptureSettings();
    void showAlert(const QString& detail);

    RenderRequests& renderer_;
    UserDefaults& defaults_;
    QWidget* window_;
    QPointer<CaptureSaveDialog> dialog_;
    QPointer<QProgressDialog> progress_;
    QPointer<QMessageBox> alert_;
    std::unique_ptr<QSaveFile> destination_;
    QByteArray writerFormat_;
    QImage frame_;
    QSize captureSize_;
    bool capturing_ = false;
    bool framesOpen_ = false;  // frames delivered now belong to the capture's request
    bool enabled_ = true;
    Camera original_;
    int orgWidth_ = 0;
    int orgHeight_ = 0;
};
