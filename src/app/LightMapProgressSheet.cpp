/*
 * A window-modal dialog with a status label, a 0 to 100 progress bar and a Cancel button whose
 * only action is the installed cancel handler. The sheet never closes itself; its owner ends it
 * with done.
 */
#include "app/LightMapProgressSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

LightMapProgressSheet::LightMapProgressSheet(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Light Map"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    status_ = new QLabel;
    status_->setMinimumWidth(320);
    layout->addWidget(status_);
    progress_ = new QProgressBar;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    layout->addWidget(progress_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    // Not auto-default, so pressing Enter does not cancel the bake.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, &LightMapProgressSheet::cancelOperation);
    row->addWidget(cancel_);
    layout->addLayout(row);
}

void LightMapProgressSheet::setProgress(uint64_t percent) {
    // Clamped before the int cast: 150 shows as 100.
    progress_->setValue(int(std::min<uint64_t>(percent, 100)));
}

void LightMapProgressSheet::setStatus(const QString& status) {
    status_->setText(status);
}

void LightMapProgressSheet::cancelOperation() {
    if (cancelHandler_)
        cancelHandler_();
}

void LightMapProgressSheet::reject() {
    // Escape (and closing the sheet) asks the bake to stop; its finish report ends the sheet.
    cancelOperation();
}
