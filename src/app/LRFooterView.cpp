/*
 * Lays out the window footer by hand. The status text takes whatever width the fixed parts leave,
 * followed by separator lines, the date-time text, the flat eye-height button and the progress
 * bar, each at a fixed width. Layout runs at construction and on every resize.
 */
#include "app/LRFooterView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include "app/LRLineView.h"

namespace {

// Fractions map onto a million integer steps, so the bar keeps six decimal places of a fraction.
constexpr int kProgressSteps = 1000000;

QLabel* MakeText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(13);  // the look of a 13-point system font at 72 dpi
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}  // namespace

LRFooterView::LRFooterView(QWidget* parent)
    : QWidget(parent)
    , horizontalLine_(new LRLineView(QStringLiteral("horizontalLine"), this))
    , verticalLine1_(new LRLineView(QStringLiteral("verticalLine1"), this))
    , verticalLine2_(new LRLineView(QStringLiteral("verticalLine2"), this))
    , verticalLine3_(new LRLineView(QStringLiteral("verticalLine3"), this))
    , status_(MakeText(QStringLiteral("Status Message"), this))
    , dateTime_(MakeText(QStringLiteral("--:-- --/--"), this))
    , eyeHeight_(new QPushButton(this))
    , progress_(new QProgressBar(this)) {
    status_->setObjectName(QStringLiteral("statusMessageTextField"));
    dateTime_->setObjectName(QStringLiteral("dateTimeTextField"));
    eyeHeight_->setObjectName(QStringLiteral("eyeHeightButton"));
    progress_->setObjectName(QStringLiteral("progressIndicator"));
    eyeHeight_->setFlat(true);
    QFont font = eyeHeight_->font();
    font.setPixelSize(13);  // the look of a 13-point system font at 72 dpi
    eyeHeight_->setFont(font);
    eyeHeight_->setFocusPolicy(Qt::NoFocus);
    progress_->setRange(0, kProgressSteps);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    setFixedHeight(kHeight);
    layoutSubviews();
}

QSize LRFooterView::sizeHint() const {
    return {kFixedWidth + 200, kHeight};
}

void LRFooterView::setProgress(double fraction) {
    // NaN and infinities leave the bar unchanged; other fractions are clamped to 0..1, so 0.25
    // shows as 250000 of 1000000.
    if (!std::isfinite(fraction))
        return;
    progress_->setValue(int(std::clamp(fraction, 0.0, 1.0) * kProgressSteps));
}

void LRFooterView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutSubviews();
}

void LRFooterView::layoutSubviews() {
    const int w = width(), h = height();
    horizontalLine_->setGeometry(0, 0, w, 1);
    // The status starts at x 19 and is the width minus kFixedWidth wide, or 0 when the footer is
    // narrower, so every later piece keeps its fixed width and offset from the status's end.
    const int statusWidth = std::max(0, w - kFixedWidth);
    int x = 19;
    const int textHeight = std::max(status_->sizeHint().height(), 18);
    status_->setGeometry(x, 1 + 8, statusWidth, textHeight);
    x += statusWidth + 7;
    verticalLine1_->setGeometry(x, 0, 1, h);
    x += 1 + 7;
    dateTime_->setGeometry(x, 1 + 8, 100, textHeight);
    x += 100 + 7;
    verticalLine2_->setGeometry(x, 0, 1, h);
    x += 1;
    eyeHeight_->setGeometry(x, 1, 150, 35);
    x += 150;
    verticalLine3_->setGeometry(x, 0, 1, h);
    x += 1 + 7;
    // The bar uses its preferred height but never more than the footer's height minus 10.
    progress_->setGeometry(x, 1 + 9, 126, std::min(progress_->sizeHint().height(), h - 10));
}
