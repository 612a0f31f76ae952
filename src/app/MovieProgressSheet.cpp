/*
 * Builds the movie progress sheet. setProgress scales frame counts into the bar's int range, and
 * setStatus changes only the text. reject emits cancelRequested and does not close the sheet.
 */
#include "app/MovieProgressSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

MovieProgressSheet::MovieProgressSheet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Generate Movie"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar;
    // A 0..0 range shows a busy indicator until the first setProgress.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    status_ = new QLabel;
    status_->setMinimumWidth(320);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    // Without this, Return would press Cancel.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &MovieProgressSheet::cancelRequested);
    layout->addWidget(bar_);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
}

void MovieProgressSheet::setProgress(uint32_t frameIndex, uint32_t frameCount, const QString& status) {
    // The bar counts in int; a longer movie is shown in proportion.
    constexpr uint32_t kLimit = std::numeric_limits<int>::max();
    // A count of at least 1 gives a zero-frame movie the range 0..1, and the index is clamped to
    // the count. For 3,000,000,000 frames the scale is about 0.716, so frame 1,500,000,000 shows
    // as about 1,073,741,823 of about 2,147,483,647.
    const uint32_t count = std::max<uint32_t>(frameCount, 1);
    const double scale = count > kLimit ? double(kLimit) / count : 1.0;
    bar_->setRange(0, int(count * scale));
    bar_->setValue(int(std::min(frameIndex, count) * scale));
    status_->setText(status);
}

void MovieProgressSheet::setStatus(const QString& status) {
    status_->setText(status);
}

// Escape and the window's close both come here, so they only ask for the cancel.
void MovieProgressSheet::reject() {
    emit cancelRequested();
}
