#pragma once

// The eye-height popover on the footer's eye-height button: a text field and a stepper for the
// model's eye height setting, limited to the model's height.

#include <QPointer>
#include <QWidget>

#include <optional>

#include "app/RendererSettings.h"

class QDoubleSpinBox;
class QLineEdit;

class EyeHeightPopover : public QWidget {
    Q_OBJECT
public:
    // maxEyeHeight: the height of the scene's bounding box.
    EyeHeightPopover(RendererSettings& settings, float maxEyeHeight, QWidget* parent = nullptr);

    // Shown next to the anchor's top edge, inside the screen.
    void showAnchoredTo(QWidget* anchor);

    void takeEyeHeightFromTextField();
    void takeEyeHeightFromStepper();

    float maxEyeHeight() const { return maxEyeHeight_; }
    QLineEdit* eyeHeightTextField() const { return text_; }
    QDoubleSpinBox* stepper() const { return stepper_; }

    // "#,##0.0" followed by an inch mark.
    static QString formatEyeHeight(float value);
    // A number in the format above (grouping and inch mark optional) no greater than maximum.
    static std::optional<float> parseEyeHeight(const QString& text, float maximum);
    // Negative values become 0.5, values above the maximum the maximum.
    static float constrainEyeHeight(float value, float maximum);

signals:
    void popoverDidClose();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void apply(float value);
    void showValue(float value);

    QPointer<RendererSettings> settings_;
    float maxEyeHeight_;
    QLineEdit* text_ = nullptr;
    QDoubleSpinBox* stepper_ = nullptr;
};
