/*
 * Shows the image handed to setImage, scaled to fit and centred on black, and turns mouse, wheel
 * and key input into camera moves on the attached renderer. Key and button presses only set flags
 * and start a repeating input timer; each tick packs the flags, mouse position and modifiers into
 * a NavigationInput, runs NavigationStep against the renderer's requested camera and the nav_
 * state, then asks for a time-of-day change, a scene refresh or a navigation render as the result
 * says. Wheel zoom renders at once instead of waiting for a tick. Resizes wait for a single-shot
 * settle timer, and syncCamera and the middle button read the plug-in document's answers
 * asynchronously.
 */
#include "app/LumaroamRenderView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

#include "app/CalendarTime.h"
#include "app/LumaroamRenderer.h"
#include "app/RendererNavigationWorld.h"
#include "app/RendererSettings.h"
#include "base/SystemTime.h"
#include "service/LRDocument.h"

namespace {

// The navigation bit of a mouse button; 0 for buttons navigation does not use.
unsigned ButtonBit(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return kLeftButton;
        case Qt::RightButton:
            return kRightButton;
        case Qt::MiddleButton:
            return kMiddleButton;
        default:
            return 0;
    }
}

// Midpoint of the scene bounds; middleButtonDown measures its fallback depth from the eye to this
// point.
Vec3 BoundsCentre(const SceneQueries& scene) {
    return (scene.boundsMin() + scene.boundsMax()) * 0.5f;
}

// Integer division gives 16 ms, so the input timer ticks about 62 times a second.
constexpr int kInputIntervalMs = 1000 / 60;
constexpr int kResizeSettleMs = 150;

}  // namespace

LumaroamRenderView::LumaroamRenderView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 48);
    inputTimer_.setTimerType(Qt::PreciseTimer);
    inputTimer_.setInterval(kInputIntervalMs);
    connect(&inputTimer_, &QTimer::timeout, this, &LumaroamRenderView::fireInputTimer);
    // A window resize ends when no further resize comes for a moment.
    resizeTimer_.setSingleShot(true);
    resizeTimer_.setInterval(kResizeSettleMs);
    connect(&resizeTimer_, &QTimer::timeout, this, [this] {
        // A settled resize is applied only while navigation is accepted; otherwise the new size
        // waits for the next resize.
        if (acceptsNavigation())
            updateSizeAndRedraw();
    });
}

LumaroamRenderView::~LumaroamRenderView() = default;

void LumaroamRenderView::setUserInteractionEnabled(bool enabled) {
    interactionEnabled_ = enabled;
    if (enabled)
        return;
    // Disabling clears every held key, the button bits, the fall speed and the acceleration so
    // nothing carries over when interaction returns; unlike releaseAllInput it emits no
    // didEndCameraMovement, and shift and control keep their last tracked state.
    forward_ = backward_ = left_ = right_ = space_ = f5_ = false;
    buttons_ = 0;
    nav_.fallSpeed = 0;
    nav_.accelFactor = 1.0;
    stopInputTimer();
}

void LumaroamRenderView::releaseAllInput() {
    // When nothing is held, losing focus changes nothing and emits nothing.
    if (!isMoving() && !space_ && !f5_ && !buttons_)
        return;
    forward_ = backward_ = left_ = right_ = space_ = f5_ = false;
    buttons_ = 0;
    shift_ = control_ = false;
    onButtonUp();
}

void LumaroamRenderView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    releaseAllInput();
}

void LumaroamRenderView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void LumaroamRenderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull())
        return;
    // Example: an 800x600 image in a 1000x600 view scales to 800x600 and is drawn at x = (1000 -
    // 800) / 2 = 100, y = 0, leaving black bars at the sides.
    QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    // Smoothing is paid for only when the image is actually resampled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != image_.size());
    painter.drawImage(target, image_);
}

void LumaroamRenderView::imagePixel(QPointF position, int pixel[2]) const {
    int w = width(), h = height();
    if (renderer_) {
        const QSize size = renderer_->requests().imageSize();
        w = size.width();
        h = size.height();
    }
    // Maps view coordinates into the renderer's image pixels with y flipped so row 0 is the
    // bottom. Example: view 400x300, image 800x600, point (100, 50) gives pixel (200, (300 - 50) *
    // 2 = 500). With no renderer the scale is 1.
    const double sx = width() > 0 ? double(w) / width() : 1.0, sy = height() > 0 ? double(h) / height() : 1.0;
    pixel[0] = int(position.x() * sx);
    pixel[1] = int((height() - position.y()) * sy);
}

void LumaroamRenderView::trackModifiers(Qt::KeyboardModifiers modifiers) {
    shift_ = modifiers.testFlag(Qt::ShiftModifier);
    control_ = modifiers.testFlag(Qt::ControlModifier);
}

void LumaroamRenderView::mousePressEvent(QMouseEvent* event) {
    // Focus is taken before the navigation gate, so keys reach the view even when the press itself
    // is refused.
    setFocus(Qt::MouseFocusReason);
    trackModifiers(event->modifiers());
    if (!acceptsNavigation() || !renderer_)
        return;
    const unsigned bit = ButtonBit(event->button());
    if (!bit)
        return;
    buttons_ |= bit;
    mouse_ = event->position();
    nav_.mouseStartX = nav_.mouseLastX = mouse_.x();
    nav_.mouseStartY = nav_.mouseLastY = mouse_.y();
    // The middle button fixes the orbit centre and clicked depth before the first timer tick uses
    // them.
    if (bit == kMiddleButton)
        middleButtonDown();
    onButtonDown();
}

void LumaroamRenderView::middleButtonDown() {
    const Camera start = renderer_->requests().requestedCamera();
    // Used whenever a pick misses: the distance from the eye to the bounds centre.
    const float fallbackDepth = Length(start.position - BoundsCentre(renderer_->sceneQueries()));
    Vec3 point;
    const int centre[2] = {width() / 2, height() / 2};
    int pixel[2];
    // The screen centre is picked for the orbit centre; on a miss the centre lies along the view
    // direction at the fallback depth.
    imagePixel(QPointF(centre[0], centre[1]), pixel);
    Vec3 candidate = renderer_->sceneQueries().pickPoint(pixel, point)
                         ? point
                         : start.position + start.direction * fallbackDepth;
    nav_.orbitCenter = candidate;
    if (renderer_->pluginLink().isCameraLinked()) {
        // The plug-in's target replaces the picked centre when it answers; the gesture does not
        // wait for it.
        renderer_->pluginLink().document()->requestCamera(
            {},
            [this](std::optional<wire::Camera> camera) {
                if (camera)
                    nav_.orbitCenter = camera->target;
            },
            this);
    }
    // A second pick, under the cursor, sets clickedDepth as the distance from the eye to the hit
    // point.
    imagePixel(mouse_, pixel);
    // The requested camera stands for the eye: the render queue owns its current copy.
    nav_.clickedDepth =
        renderer_->sceneQueries().pickPoint(pixel, point) ? Length(point - start.position) : fallbackDepth;
}

void LumaroamRenderView::mouseReleaseEvent(QMouseEvent* event) {
    trackModifiers(event->modifiers());
    const unsigned bit = ButtonBit(event->button());
    if (!bit)
        return;
    // A release whose press was never recorded (refused by the gate, or pressed outside the view)
    // is dropped, so it cannot end a movement it did not start.
    if (!(buttons_ & bit))
        return;
    buttons_ &= ~bit;
    mouse_ = event->position();
    onButtonUp();
}

void LumaroamRenderView::mouseMoveEvent(QMouseEvent* event) {
    trackModifiers(event->modifiers());
    mouse_ = event->position();
}

void LumaroamRenderView::keyPressEvent(QKeyEvent* event) {
    if (!interactionEnabled_) {
        event->ignore();
        return;
    }
    // For the Shift or Control key itself, that key's modifier is added here rather than left to
    // what modifiers() reports.
    if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control) {
        trackModifiers(event->modifiers() |
                       (event->key() == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier));
        return;
    }
    trackModifiers(event->modifiers());
    // The flag is already set by the first press, so repeats change nothing.
    if (event->isAutoRepeat())
        return;
    bool* flag = nullptr;
    // The movement keys are mapped only while shouldUpdateOnResize_ is set; otherwise every key
    // falls through to the window.
    if (shouldUpdateOnResize_) {
        switch (event->key()) {
            case Qt::Key_W:
                flag = &forward_;
                break;
            case Qt::Key_A:
                flag = &left_;
                break;
            case Qt::Key_S:
                flag = &backward_;
                break;
            case Qt::Key_D:
                flag = &right_;
                break;
            case Qt::Key_Space:
                flag = &space_;
                break;
            case Qt::Key_F5:
                flag = &f5_;
                break;
            default:
                break;
        }
    }
    if (!flag) {
        // Escape and every other key go on to the window.
        event->ignore();
        return;
    }
    *flag = true;
    onButtonDown();
}

void LumaroamRenderView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Shift || event->key() == Qt::Key_Control) {
        trackModifiers(event->modifiers() &
                       ~(event->key() == Qt::Key_Shift ? Qt::ShiftModifier : Qt::ControlModifier));
        return;
    }
    trackModifiers(event->modifiers());
    // A key held when an animation started is still let go of.
    if (event->isAutoRepeat() || !interactionEnabled_) {
        event->ignore();
        return;
    }
    switch (event->key()) {
        case Qt::Key_W:
            forward_ = false;
            break;
        case Qt::Key_A:
            left_ = false;
            break;
        case Qt::Key_S:
            backward_ = false;
            break;
        case Qt::Key_D:
            right_ = false;
            break;
        case Qt::Key_Space:
            space_ = false;
            break;
        case Qt::Key_F5:
            f5_ = false;
            break;
        // Unmapped keys go on to the window and do not end a movement.
        default:
            event->ignore();
            return;
    }
    onButtonUp();
}

void LumaroamRenderView::onButtonDown() {
    // lastInputTime stamps the press for NavigationStep; an already running timer is left running.
    nav_.lastInputTime = GetTimeSeconds();
    if (!inputTimer_.isActive())
        inputTimer_.start();
}

void LumaroamRenderView::onButtonUp() {
    // Movement ends only when no key, space, F5 or button remains; a fall still under way keeps
    // the timer running after didEndCameraMovement is emitted.
    if (isMoving() || space_ || f5_ || buttons_)
        return;
    nav_.accelFactor = 1.0;
    if (nav_.fallSpeed == 0)
        stopInputTimer();
    emit didEndCameraMovement();
}

void LumaroamRenderView::stopInputTimer() {
    inputTimer_.stop();
}

void LumaroamRenderView::fireInputTimer() {
    // The tick that stops the timer still runs one last navigation step.
    if (!isMoving() && !space_ && !buttons_ && nav_.fallSpeed == 0)
        stopInputTimer();
    checkInput();
}

void LumaroamRenderView::checkInput() {
    // With no renderer or with interaction off, the timer stops and nothing moves.
    if (!renderer_ || !interactionEnabled_) {
        stopInputTimer();
        return;
    }
    LumaroamRenderer& r = *renderer_;
    NavigationInput input;
    input.forward = forward_;
    input.backward = backward_;
    input.left = left_;
    input.right = right_;
    input.space = space_;
    input.f5 = f5_;
    input.shift = shift_;
    input.control = control_;
    input.buttons = buttons_;
    input.mouseX = mouse_.x();
    input.mouseY = mouse_.y();
    input.viewHeight = height();
    input.windowIsKey = isActiveWindow();
    input.moveMode = moveMode_;
    input.eyeHeight = renderer_->settings().eyeHeight();
    RendererNavigationWorld world(r.sceneQueries(), r.background());
    const Camera requested = r.requests().requestedCamera();
    // NavigationStep works from the requested camera, the one the last render was asked for, and
    // may update nav_ (speeds, timing, orbit state).
    const NavigationResult result = NavigationStep(requested, input, nav_, GetTimeSeconds(), world);

    // A time change moves the background's Julian day, converts it to calendar time at the sun's
    // longitude, rerenders for time of day and tells the plug-in.
    if (result.timeChanged) {
        r.background().setJulianDay(result.julianDay);
        const CalendarTime time =
            CalendarTimeFromJulianDay(result.julianDay, r.background().sunSettings().longitude);
        r.requests().rerender(RenderMode::TimeOfDay);
        r.pluginLink().dateTimeChanged(DateTimeFromCalendarTime(time));
        emit didUpdateDateTime();
    }
    // A refresh marks the scene dirty before the rerender so the changed scene is traced again.
    if (result.refresh) {
        r.requests().markSceneDirty();
        r.requests().rerender(RenderMode::Navigation);
    }
    if (result.moved)
        r.requests().render(result.camera, RenderMode::Navigation);
    // Emitted on every tick, even when the camera did not move.
    emit didMoveCamera();
}

void LumaroamRenderView::wheelEvent(QWheelEvent* event) {
    if (!acceptsNavigation() || !renderer_)
        return;
    // One wheel notch is 120 units, so 240 gives a delta of 2 and a trackpad's 30 gives 0.25;
    // inverted scrolling flips the sign.
    double delta = event->angleDelta().y() / 120.0;
    if (event->inverted())
        delta = -delta;
    if (delta == 0)
        return;
    const Camera camera = renderer_->requests().requestedCamera();
    int pixel[2];
    imagePixel(event->position(), pixel);
    Vec3 point;
    const bool hit = renderer_->sceneQueries().pickPoint(pixel, point);
    // The bounds diagonal and the hit point under the cursor, if any, are what ZoomPosition scales
    // the step by.
    const float diagonal =
        Length(renderer_->sceneQueries().boundsMax() - renderer_->sceneQueries().boundsMin());
    Camera moved = camera;
    moved.position = ZoomPosition(camera, hit, point, diagonal, delta);
    renderer_->requests().render(moved, RenderMode::Navigation);
    // The zoomed camera goes to the plug-in at once, since wheel zoom never passes through
    // checkInput.
    renderer_->pluginLink().cameraChanged(moved);
}

void LumaroamRenderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each resize restarts the single-shot timer, so a drag of many resizes gives one update 150
    // ms after the last.
    if (acceptsNavigation())
        resizeTimer_.start();
}

void LumaroamRenderView::updateSizeAndRedraw() {
    if (!renderer_)
        return;
    // A resize that settles at the image's own size (the window's first layout, during the first
    // frame of a push) leaves the frame under way alone: stopping it would trace its passes again.
    if (renderer_->requests().imageSize() == size())
        return;
    // The frame under way is stopped before the size changes, then traced again at the new size.
    renderer_->requests().stop();
    renderer_->requests().setImageSize(size());
    renderer_->requests().rerender(RenderMode::Navigation);
}

void LumaroamRenderView::syncCamera() {
    if (!renderer_)
        return;
    LRDocument* document = renderer_->pluginLink().document();
    // A record the plug-in did not fill is not applied; the answers come from the event loop.
    document->requestBackgroundSettings(
        {},
        [this](std::optional<wire::BackgroundSettings> background) {
            if (!background || !renderer_)
                return;
            renderer_->background().setBackgroundSettings(*background);
            emit didUpdateDateTime();
        },
        this);
    document->requestCamera(
        {},
        [this](std::optional<wire::Camera> camera) {
            if (!camera || !renderer_)
                return;
            // The plug-in's target becomes the orbit centre, and the camera renders in Settings
            // mode rather than Navigation mode.
            nav_.orbitCenter = camera->target;
            renderer_->requests().render(
                Camera{camera->position, camera->direction, camera->up, camera->fov, camera->target},
                RenderMode::Settings);
        },
        this);
}
