#include "app/MovieGenerator.h"

#include <QImage>
#include <QMessageBox>

#include <cmath>

#include "app/LumaroamRenderer.h"
#include "app/RenderRequests.h"
#include "app/MovieAnimationPath.h"
#include "app/MovieProgressSheet.h"
#include "app/MovieSaveDialog.h"
#include "app/UserDefaults.h"
#include "base/Log.h"
#include "movie/LumaroamMovieEncoder.h"
#include "movie/MovieDefaults.h"
#include "movie/MovieFrameLoop.h"
#include "presets/CameraAnimationPreset.h"
#include "presets/MovieAnimation.h"
#include "presets/Preset.h"

namespace {
const QString kSaveError = QStringLiteral("There was an error saving the movie.");
}

MovieGenerator::MovieGenerator(RenderRequests& requests, const PresetAnimationRenderer& target,
                               UserDefaults& defaults, QWidget* window, QObject* parent)
    : QObject(parent), requests_(requests), defaults_(defaults), window_(window), target_(target) {
    defaults_.registerDefaults(defaults::MovieDefaults());
}

MovieGenerator::~MovieGenerator() {
    if (loop_)
        cancelForRendererLoss();
    // The encoder finishes a started movie before it goes; its posted answers die with this object.
    encoder_.reset();
    delete sheet_;
}

bool MovieGenerator::isRunning() const {
    return dialog_ || encoder_ || loop_;
}

void MovieGenerator::generateMovie(std::shared_ptr<const presets::Preset> preset) {
    if (!preset || isRunning() || !windowAllowsStart())
        return;
    dialog_ = new MovieSaveDialog(defaults_, gate_.modelName ? gate_.modelName() : QString(), window_);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->setWindowModality(Qt::WindowModal);
    connect(dialog_, &QDialog::accepted, this, [this, preset = std::move(preset)] {
        const QString path = dialog_->chosenPath();
        // The dialog is still on its way out: the movie may start now.
        dialog_ = nullptr;
        if (!path.isEmpty())
            startMovie(preset, path);
    });
    dialog_->open();
}

bool MovieGenerator::startMovie(std::shared_ptr<const presets::Preset> preset, const QString& path) {
    // A bake may have started while the save dialog was up.
    if (!preset || encoder_ || loop_ || !windowAllowsStart())
        return false;
    const movie::MovieDefaults settings = defaults::ReadMovieDefaults(defaults_);
    movie::MovieEncoderSettings encoderSettings;
    encoderSettings.width = settings.width;
    encoderSettings.height = settings.height;
    encoderSettings.frameRate = settings.frameRate;
    encoderSettings.bitRate = settings.bitRate;
    encoderSettings.shouldUseDefaultBitRate = settings.shouldUseDefaultBitRate;

    ++movie_;
    moviePath_ = path;
    rendererLost_ = false;
    // Frames of the window's size must not reach the movie, nor may a frame be under way while the
    // animation sets the movie's size.
    requests_.stop();
    movieSize_ = QSize(settings.width, settings.height);
    const int antialias = LumaroamRenderer::antialiasIndex(defaults_.stringValue(defaults::kMovieAntialias));
    // The animation counts the movie's frames: one with too many is refused before its file is made.
    animation_ = preset->CreateMovieAnimation(target_, settings.width, settings.height, settings.frameRate,
                                              antialias, settings.cameraSpeed);
    if (!animation_) {
        endAnimation();
        fail(noMovieReason(*preset, settings.frameRate, settings.cameraSpeed));
        return false;
    }

    std::string error;
    encoder_ =
        movie::LumaroamMovieEncoder::Create(QFile::encodeName(path).toStdString(), encoderSettings, &error);
    if (!encoder_) {
        Log("Error creating movie encoder: %s", error.c_str());
        endAnimation();
        showAlert(QString::fromStdString(error));
        emit finished(false);
        return false;
    }
    preset_ = std::move(preset);
    animation_->SetPreview(settings.shouldPreview);

    const uint64_t movie = movie_;
    encoder_->SetReadyHandler([this, movie] {
        QMetaObject::invokeMethod(
            this,
            [this, movie] {
                if (movie == movie_ && loop_)
                    loop_->SinkBecameReady();
            },
            Qt::QueuedConnection);
    });
    emit pluginInputBlocked(true);
    if (!encoder_->Start()) {
        encoder_.reset();
        endAnimation();
        fail(QStringLiteral("The movie file could not be started."));
        return false;
    }

    framePath_ = std::make_unique<MovieAnimationPath>(*animation_);
    loop_ = std::make_unique<movie::MovieFrameLoop>(
        *framePath_, *encoder_,
        [this](const movie::MovieProgress& p) {
            if (sheet_)
                sheet_->setProgress(p.frameIndex, p.frameCount,
                                    QString::fromStdString(movie::MovieStatusText(p)));
        },
        [this](movie::MovieEnd end) { loopEnded(end); });
    emit animationWillStart();

    sheet_ = new MovieProgressSheet(window_);
    connect(sheet_, &MovieProgressSheet::cancelRequested, this, &MovieGenerator::cancel);
    const movie::MovieProgress start = movie::ComputeMovieProgress(0, animation_->FrameCount());
    sheet_->setProgress(start.frameIndex, start.frameCount,
                        QString::fromStdString(movie::MovieStatusText(start)));
    sheet_->open();

    // Frames of requests from before the stop may still wait in the event queue; the first frame
    // of the movie is requested after them.
    QMetaObject::invokeMethod(
        this,
        [this, movie] {
            if (movie == movie_ && loop_)
                loop_->Start();
        },
        Qt::QueuedConnection);
    return true;
}

void MovieGenerator::frameArrived(const QImage& image, const RenderInfo&, bool isDone) {
    if (!loop_ || !isDone || image.size() != movieSize_)
        return;
    auto owner = std::make_shared<const QImage>(
        image.format() == QImage::Format_RGB888 ? image : image.convertToFormat(QImage::Format_RGB888));
    movie::MovieFrame frame;
    frame.pixels.pixels = owner->constBits();
    frame.pixels.width = owner->width();
    frame.pixels.height = owner->height();
    frame.pixels.rowBytes = int(owner->bytesPerLine());
    frame.owner = owner;
    loop_->DidRenderFrame(std::move(frame));
}

void MovieGenerator::cancel() {
    if (!loop_ || !loop_->IsRunning())
        return;
    if (sheet_)
        sheet_->setStatus(QStringLiteral("Cancelling..."));
    loop_->Cancel();
}

void MovieGenerator::cancelForRendererLoss() {
    if (dialog_)
        dialog_->reject();
    if (!loop_)
        return;
    rendererLost_ = true;
    // Ends the animation now without another request; the loop waits for nothing more.
    animation_->DetachRenderer();
    requests_.stop();
    endAnimation();
    if (encoder_)
        finishEncoder();
}

void MovieGenerator::loopEnded(movie::MovieEnd end) {
    // The loop calls this as its last act: it may go now.
    endAnimation();
    if (end == movie::MovieEnd::Failed) {
        // The encoder has removed its file already.
        encoder_.reset();
        fail(QStringLiteral("The movie encoder failed."));
        return;
    }
    if (sheet_)
        sheet_->setStatus(QStringLiteral("Finishing..."));
    finishEncoder();
}

void MovieGenerator::finishEncoder() {
    // The answer comes on the encoder's thread; it is handled on the GUI thread, and only while
    // the same movie is still the current one.
    const uint64_t movie = movie_;
    encoder_->Finish([this, movie](bool ok) {
        QMetaObject::invokeMethod(
            this, [this, movie, ok] { encoderFinished(movie, ok); }, Qt::QueuedConnection);
    });
}

void MovieGenerator::endAnimation() {
    loop_.reset();
    framePath_.reset();
    emit pluginInputBlocked(false);
    emit animationDidEnd();
    if (!rendererLost_) {
        // The window's antialiasing comes back with its size; then the camera from before the movie.
        const QSize size = requests_.imageSize();
        target_.SetImageSize(size.width(), size.height(), gate_.antialiasIndex ? gate_.antialiasIndex() : 0);
        if (animation_)
            animation_->Finish();
        else
            target_.Render(target_.RequestedCamera(), RenderMode::Settings, true);
    }
    animation_.reset();
    preset_.reset();
}

void MovieGenerator::encoderFinished(uint64_t movie, bool ok) {
    if (movie != movie_ || !encoder_)
        return;
    encoder_.reset();
    if (!ok) {
        fail(QStringLiteral("The movie file could not be completed."));
        return;
    }
    if (sheet_) {
        sheet_->close();
        sheet_->deleteLater();
    }
    emit finished(true);
}

QString MovieGenerator::noMovieReason(const presets::Preset& preset, int framesPerSecond, float cameraSpeed) {
    const auto* path = dynamic_cast<const presets::CameraAnimationPreset*>(&preset);
    if (!path || path->keyFrames.empty())
        return QStringLiteral("The path gives no movie: it has no key frames.");
    // A path that any import or recording accepts can still be too long for a movie at a high frame
    // rate or a slow camera: the figures tell the user which setting to change.
    const double duration = path->keyFrames.back().time;
    const double frames =
        std::floor(duration / double(presets::MovieAnimation::TimeStepFor(framesPerSecond, cameraSpeed))) + 1;
    return QStringLiteral("The path lasts %1 seconds: at %2 frames per second and a camera speed of %3 its "
                          "movie would have %4 frames, more than the %5 a movie may have. Raise the camera "
                          "speed or lower the frame rate.")
        .arg(duration, 0, 'f', 1)
        .arg(framesPerSecond)
        .arg(double(cameraSpeed))
        .arg(frames, 0, 'f', 0)
        .arg(presets::kMaxMovieFrames);
}

void MovieGenerator::fail(const QString& detail) {
    Log("Movie: %s", qPrintable(detail));
    if (sheet_) {
        sheet_->close();
        sheet_->deleteLater();
    }
    // A closed window shows no alert; the log keeps the reason.
    if (window_->isVisible())
        showAlert(detail);
    emit finished(false);
}

void MovieGenerator::showAlert(const QString& detail) {
    delete alert_;
    alert_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Generate Movie"), kSaveError,
                             QMessageBox::Ok, window_);
    alert_->setInformativeText(detail);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->setWindowModality(Qt::WindowModal);
    alert_->open();
}
