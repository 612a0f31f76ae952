/*
 * Builds the eye-height popup: a text field that shows the value with an inch mark, and a spin box
 * whose arrows step the value by one. Both inputs go through apply, which constrains the value,
 * shows it in both controls and writes it to the renderer settings if that object still exists.
 * Text that does not parse restores the current setting instead.
 */
#include "app/EyeHeightPopover.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScreen>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

#include "app/RendererSettings.h"

EyeHeightPopover::EyeHeightPopover(RendererSettings& settings, float maxEyeHeight, QWidget* parent)
    : QWidget(parent, Qt::Popup), settings_(&settings), maxEyeHeight_(maxEyeHeight) {
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Eye height:")));
    text_ = new QLineEdit;
    text_->setAlignment(Qt::AlignRight);
    text_->setMinimumWidth(90);
    layout->addWidget(text_);
    // The stepper is the spin box's arrows only; the text field shows the value.
    stepper_ = new QDoubleSpinBox;
    stepper_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // A negative maximum gives a stepper range of 0 to 0.
    stepper_->setRange(0.0, std::max(0.0, double(maxEyeHeight_)));
    stepper_->setDecimals(1);
    stepper_->setSingleStep(1.0);
    stepper_->setFixedWidth(20);
    layout->addWidget(stepper_);

    showValue(settings.eyeHeight());
    connect(text_, &QLineEdit::editingFinished, this, &EyeHeightPopover::takeEyeHeightFromTextField);
    connect(stepper_, &QDoubleSpinBox::valueChanged, this, &EyeHeightPopover::takeEyeHeightFromStepper);
}

QString EyeHeightPopover::formatEyeHeight(float value) {
    // Thousands grouped with commas, one decimal, whatever the user's locale.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(double(value), 'f', 1) +
           QLatin1Char('"');
}

// Example: "1,234.5"" loses its inch mark and comma and parses as 1234.5 in the C locale. A value
// above the maximum is refused, not limited; a negative one is accepted here and raised to 0.5 by
// constrainEyeHeight.
std::optional<float> EyeHeightPopover::parseEyeHeight(const QString& text, float maximum) {
    QString number = text.trimmed();
    if (number.endsWith(QLatin1Char('"')))
        number.chop(1);
    number.remove(QLatin1Char(','));
    bool ok = false;
    const double value = QLocale(QLocale::C).toDouble(number.trimmed(), &ok);
    if (!ok || !std::isfinite(value) || value > double(maximum))
        return std::nullopt;
    return float(value);
}

float EyeHeightPopover::constrainEyeHeight(float value, float maximum) {
    if (value < 0.0f)
        value = 0.5f;
    if (value > maximum)
        value = maximum;
    return value;
}

void EyeHeightPopover::showAnchoredTo(QWidget* anchor) {
    adjustSize();
    // The requested position is centred above the anchor and then clamped to the screen's
    // available area; std::max keeps clamp's bounds in order when the popup is wider or taller
    // than that area.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, -height()));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - height())));
    }
    move(at);
    show();
    text_->setFocus();
}

void EyeHeightPopover::takeEyeHeightFromTextField() {
    const std::optional<float> value = parseEyeHeight(text_->text(), maxEyeHeight_);
    if (!value) {
        showValue(settings_ ? settings_->eyeHeight() : 0.0f);
        return;
    }
    apply(*value);
}

void EyeHeightPopover::takeEyeHeightFromStepper() {
    apply(float(stepper_->value()));
}

void EyeHeightPopover::apply(float value) {
    value = constrainEyeHeight(value, maxEyeHeight_);
    showValue(value);
    if (settings_)
        settings_->setEyeHeight(value);
}

void EyeHeightPopover::showValue(float value) {
    text_->setText(formatEyeHeight(value));
    // The blocker keeps the stepper's valueChanged from calling takeEyeHeightFromStepper and
    // applying the value a second time.
    const QSignalBlocker block(stepper_);
    stepper_->setValue(double(value));
}

void EyeHeightPopover::closeEvent(QCloseEvent* event) {
    emit popoverDidClose();
    QWidget::closeEvent(event);
}
