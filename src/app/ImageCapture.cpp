/*
 * Runs an image capture from the save dialog to the written file. On accept, startCapture stops
 * the renderer, opens the progress sheet, saves the camera and view size, checks the size, opens a
 * QSaveFile and requests a capture render. frameArrived takes the first matching done frame and
 * defers the write by one event-loop turn. Every ending after that point, cancel and early failure
 * included, goes through finish, which commits or discards the file, alerts on failure and
 * restores the view.
 */
#include "app/ImageCapture.h"

#include <QImageWriter>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTimer>

#include "app/CaptureFileTypes.h"
#include "app/CaptureSaveDialog.h"
#include "app/RenderRequests.h"
#include "app/UserDefaults.h"
#include "base/Log.h"

namespace {
const QString kSaveError = QStringLiteral("There was an error saving the image.");
}

ImageCapture::ImageCapture(RenderRequests& renderer, UserDefaults& defaults, QWidget* window, QObject* parent)
    : QObject(parent), renderer_(renderer), defaults_(defaults), window_(window) {}

ImageCapture::~ImageCapture() {
    // A capture still open at destruction is abandoned, so its temporary file is discarded rather
    // than committed.
    if (destination_)
        destination_->cancelWriting();
    delete progress_;
}

void ImageCapture::captureImage(const QString& modelName) {
    if (!enabled_ || capturing_ || dialog_)
        return;
    dialog_ = new CaptureSaveDialog(defaults_, modelName, window_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setWindowModality(Qt::WindowModal);
    connect(dialog_, &QDialog::accepted, this, [this] {
        const QString path = dialog_->chosenPath();
        if (!path.isEmpty())
            startCapture(path);
    });
    dialog_->open();
}

bool ImageCapture::startCapture(const QString& path) {
    Q_ASSERT_X(!destination_, "ImageCapture::startCapture", "_imageCaptureDestination == NULL");
    if (capturing_)
        return false;
    renderer_.stop();

    progress_ =
        new QProgressDialog(QStringLiteral("Rendering..."), QStringLiteral("Cancel"), 0, 100, window_);
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    progress_->setValue(0);
    connect(progress_, &QProgressDialog::canceled, this, &ImageCapture::cancelImageCapture);
    progress_->open();

    // The camera and view size are saved before any early failure, because finish restores them on
    // every ending.
    original_ = renderer_.requestedCamera();
    const QSize viewSize = renderer_.imageSize();
    orgWidth_ = viewSize.width();
    orgHeight_ = viewSize.height();
    capturing_ = true;
    emit captureStarted();

    captureSize_ = QSize(orgWidth_, orgHeight_);
    // Only a stored 1 means the fixed size, as in the dialog. Its width and height come straight
    // from the defaults, so a hand-edited value outside 1..16384 ends the capture here with an
    // alert.
    if (defaults_.intValue(defaults::kImageCaptureSize) == 1)
        captureSize_ = QSize(defaults_.intValue(defaults::kImageCaptureWidth),
                             defaults_.intValue(defaults::kImageCaptureHeight));
    if (!IsValidCaptureSize(captureSize_.width(), captureSize_.height())) {
        finish(false, QStringLiteral("The image size %1 x %2 is not between 1 and %3 pixels.")
                          .arg(captureSize_.width())
                          .arg(captureSize_.height())
                          .arg(kMaxCaptureSide));
        return false;
    }

    const QString uti = defaults_.stringValue(defaults::kImageCaptureFormat);
    writerFormat_ = CaptureWriterFormat(uti);
    destination_ = std::make_unique<QSaveFile>(path);
    if (!destination_->open(QIODevice::WriteOnly)) {
        const QString reason = destination_->errorString();
        finish(false, QStringLiteral("\"%1\" cannot be written: %2").arg(path, reason));
        return false;
    }

    // Frames of earlier requests may still wait in the event queue (the renderer posted them before
    // Stop returned); the capture's frame can only come after this marker.
    framesOpen_ = false;
    QMetaObject::invokeMethod(
        this, [this] { framesOpen_ = true; }, Qt::QueuedConnection);
    // The view is resized only when the sizes differ; restorePreImageCaptureSettings sets the
    // original size back either way.
    if (captureSize_ != QSize(orgWidth_, orgHeight_))
        renderer_.setImageSize(captureSize_);
    renderer_.rerender(RenderMode::Capture);
    return true;
}

bool ImageCapture::frameArrived(const QImage& image, bool isDone) {
    // Example: with a capture size of 1920 x 1080, a frame is refused if it arrives before the
    // queued marker, is not done, or has another size. Once frame_ is set, further frames are
    // refused until finish clears it.
    if (!capturing_ || !framesOpen_ || !frame_.isNull() || !isDone || image.size() != captureSize_)
        return false;
    frame_ = image;
    if (progress_) {
        progress_->setValue(75);
        progress_->setLabelText(QStringLiteral("Writing file..."));
    }
    // One turn of the event loop first, so that the sheet shows its new state while the file is written.
    QTimer::singleShot(0, this, &ImageCapture::delayedSaveImage);
    return true;
}

void ImageCapture::delayedSaveImage() {
    if (!capturing_ || !destination_ || frame_.isNull())
        return;
    QImageWriter writer(destination_.get(), writerFormat_);
    // A failed write reports the writer's message; a failed commit after a good write reports the
    // file's message instead.
    bool written = writer.write(frame_);
    QString failure = writer.errorString();
    if (written && !destination_->commit()) {
        written = false;
        failure = destination_->errorString();
    }
    finish(written, written ? QString() : failure);
}

void ImageCapture::cancelImageCapture() {
    if (!capturing_)
        return;
    finish(false, QString());
}

void ImageCapture::finish(bool written, const QString& failure) {
    // Without a commit the temporary file is discarded, so nothing appears under the chosen name.
    // A cancel passes an empty failure and shows no alert.
    if (destination_ && !written)
        destination_->cancelWriting();
    destination_.reset();
    frame_ = QImage();
    if (progress_) {
        // Disconnecting first keeps the dialog's close from emitting canceled back into
        // cancelImageCapture in the middle of finish.
        progress_->disconnect(this);
        progress_->close();
        progress_->deleteLater();
    }
    if (!failure.isEmpty()) {
        Log("Image capture: %s", qPrintable(failure));
        showAlert(failure);
    }
    capturing_ = false;
    restorePreImageCaptureSettings();
    emit captureEnded(written);
}

void ImageCapture::restorePreImageCaptureSettings() {
    Camera camera = original_;
    // The camera of before comes back, but with the target that is currently requested.
    camera.target = renderer_.requestedCamera().target;
    renderer_.setImageSize(QSize(orgWidth_, orgHeight_));
    renderer_.render(camera, RenderMode::Settings);
}

void ImageCapture::showAlert(const QString& detail) {
    // An alert still open from an earlier capture is replaced.
    delete alert_;
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Capture an image"), kSaveError,
                             QMessageBox::Ok, window_);
    alert_->setInformativeText(detail);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->open();
}
