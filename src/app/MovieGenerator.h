#pragma once

// Movie export of a model window: a camera preset becomes an H.264 movie. The save dialog asks for
// the file and the movie's settings; then the renderer is stopped and set to the movie's size, the
// preset's movie animation renders one frame at a time, and each finished frame is appended before
// the camera moves on (frames that repeat the last camera are appended again without rendering). A
// window-modal sheet shows the progress and offers Cancel, which still finalises a shorter, playable
// file. Afterwards the window's image size, antialiasing and camera come back. Any failure removes
// the partial file and tells the user.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include <QMessageBox>

#include "app/PresetAnimationRenderer.h"
#include "app/MovieProgressSheet.h"
#include "app/MovieSaveDialog.h"

class QImage;
class RenderRequests;
class MovieAnimationPath;
class UserDefaults;
struct RenderInfo;

namespace movie {
class LumaroamMovieEncoder;
class MovieFrameLoop;
enum class MovieEnd;
}  // namespace movie

namespace presets {
class MovieAnimation;
class Preset;
}  // namespace presets

class MovieGenerator : public QObject {
    Q_OBJECT
public:
    // Registers the movie's user defaults. The movie's frames are requested through target and
    // requests; its sheets and alerts sit on window.
    MovieGenerator(RenderRequests& requests, const PresetAnimationRenderer& target, UserDefaults& defaults,
                   QWidget* window, QObject* parent = nullptr);

    // A movie still being finalised is waited for, so that its file is complete.
    ~MovieGenerator() override;

    // What the movie asks of its model window as it goes. Unset: a movie may always start, the
    // file is "Movie" and the window's antialias index is 0.
    struct WindowGate {
        std::function<bool()> allowsStart;  // no other animation, no bake holds the renderer
        std::function<QString()> modelName;
        std::function<int()> antialiasIndex;  // given back with the window's size afterwards
    };
    void setWindowGate(WindowGate gate) { gate_ = std::move(gate); }

    // The presets window's Generate Movie: opens the save dialog (window-modal) and starts the
    // movie of the preset when a file is chosen. Ignored while a dialog is open, a movie runs or
    // another animation plays.
    void generateMovie(std::shared_ptr<const presets::Preset> preset);
    // Starts the movie into path at once (what the dialog's acceptance does). False when it ended
    // at once: an alert tells why, or (a preset without key frames) the log does.
    bool startMovie(std::shared_ptr<const presets::Preset> preset, const QString& path);
    // The sheet's Cancel: the frame under way is still appended, then the file is finalised.
    void cancel();
    // The renderer object is about to go (the window closes, the model is reloaded): the animation
    // ends and is deleted now, and the file written so far is finalised.
    void cancelForRendererLoss();

    // From the save dialog until the movie file is complete.
    bool isRunning() const;

    // Every frame of the renderer; only finished frames of the movie's size are appended.
    void frameArrived(const QImage& image, const RenderInfo& info, bool isDone);

    MovieSaveDialog* saveDialog() const { return dialog_; }
    MovieProgressSheet* progressSheet() const { return sheet_; }
    QMessageBox* alert() const { return alert_; }
    QString moviePath() const { return moviePath_; }

signals:
    // The movie is over; written: a complete movie file is at moviePath.
    void finished(bool written);
    // The movie takes the renderer: the plug-in's input is held off, and the window's actions
    // that would take the renderer away are off until animationDidEnd.
    void pluginInputBlocked(bool blocked);
    void animationWillStart();
    void animationDidEnd();

private:
    bool windowAllowsStart() const { return !gate_.allowsStart || gate_.allowsStart(); }
    void loopEnded(movie::MovieEnd end);
    // Animation, path and loop deleted, renderer and window restored; the encoder stays.
    void endAnimation();
    // Asks the encoder to finish the current movie; its answer arrives as encoderFinished.
    void finishEncoder();
    void encoderFinished(uint64_t movie, bool ok);
    // Why preset gives no movie at these settings, for the alert.
    static QString noMovieReason(const presets::Preset& preset, int framesPerSecond, float cameraSpeed);
    void fail(const QString& detail);
    void showAlert(const QString& detail);

    RenderRequests& requests_;
    UserDefaults& defaults_;
    QWidget* window_;
    WindowGate gate_;
    PresetAnimationRenderer target_;
    QPointer<MovieSaveDialog> dialog_;
    QPointer<MovieProgressSheet> sheet_;
    QPointer<QMessageBox> alert_;

    std::shared_ptr<const presets::Preset> preset_;  // the animation points into it
    std::unique_ptr<presets::MovieAnimation> animation_;
    std::unique_ptr<MovieAnimationPath> framePath_;
    std::unique_ptr<movie::MovieFrameLoop> loop_;
    std::unique_ptr<movie::LumaroamMovieEncoder> encoder_;
    QString moviePath_;
    QSize movieSize_;
    uint64_t movie_ = 0;  // tells posted calls of an earlier movie apart
    bool rendererLost_ = false;
};
