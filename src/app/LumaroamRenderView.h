#pragma once

// The view that shows a model's frames and turns keyboard, mouse and wheel input into camera moves.
// While a key or button is held, or while the camera falls in walk mode, a 60 Hz timer runs one
// navigation step per tick with the real elapsed time. Keys, buttons and modifiers are tracked from
// the events this view receives.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "app/NavigationStep.h"

class LumaroamRenderer;

class LumaroamRenderView : public QWidget {
    Q_OBJECT
public:
    explicit LumaroamRenderView(QWidget* parent = nullptr);
    ~LumaroamRenderView() override;

    void setRenderer(LumaroamRenderer* renderer) { renderer_ = renderer; }
    LumaroamRenderer* renderer() const { return renderer_; }

    // Shown scaled proportionally to fit the view.
    void setImage(const QImage& image);
    const QImage& shownImage() const { return image_; }

    int cameraMoveMode() const { return moveMode_; }
    void setCameraMoveMode(int mode) { moveMode_ = mode; }

    bool isUserInteractionEnabled() const { return interactionEnabled_; }
    // Turning interaction off also lets go of every held key and button and stops the input timer:
    // without a prepared scene there is nothing to walk on (during a reload, after the window closed).
    void setUserInteractionEnabled(bool enabled);
    // False while an animation or movie plays: navigation input and resizes are then ignored.
    bool shouldUpdateOnResize() const { return shouldUpdateOnResize_; }
    void setShouldUpdateOnResize(bool update) { shouldUpdateOnResize_ = update; }

    bool isMoving() const { return forward_ || backward_ || left_ || right_; }
    bool isHandlingInput() const { return inputTimer_.isActive(); }
    const NavigationState& navigationState() const { return nav_; }

    // Starts a step now and the timer if it is not running (also used after an eye-height change).
    void onButtonDown();
    void onButtonUp();
    // One navigation step with the input held now.
    void checkInput();
    // Stops the renderer, gives it the view's size and renders again.
    void updateSizeAndRedraw();
    // Takes the plug-in's camera and date.
    void syncCamera();

signals:
    void didMoveCamera();
    void didEndCameraMovement();
    void didUpdateDateTime();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Keys released while another window has the focus never reach this view.
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fireInputTimer();
    void stopInputTimer();
    bool acceptsNavigation() const { return interactionEnabled_ && shouldUpdateOnResize_; }
    void middleButtonDown();
    // The renderer's pixel (row 0 at the bottom) under a view position.
    void imagePixel(QPointF position, int pixel[2]) const;
    void trackModifiers(Qt::KeyboardModifiers modifiers);
    void releaseAllInput();

    QImage image_;
    LumaroamRenderer* renderer_ = nullptr;
    int moveMode_ = kWalkMode;
    bool forward_ = false, backward_ = false, left_ = false, right_ = false, space_ = false, f5_ = false;
    bool shift_ = false, control_ = false;
    unsigned buttons_ = 0;
    QPointF mouse_;
    QTimer inputTimer_;
    QTimer resizeTimer_;
    bool shouldUpdateOnResize_ = true;
    bool interactionEnabled_ = false;
    NavigationState nav_;
};
