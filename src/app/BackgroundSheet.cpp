/*
 * Builds a modal dialog with two mode radios over one combo box, which updateMode refills for the
 * checked mode. The dialog keeps one remembered row per mode in selectedTextureIndex_ and
 * selectedSimulationIndex_, and pickedType updates whichever belongs to the current mode. ok turns
 * the mode and row into backgroundType_.
 */
#include "app/BackgroundSheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

BackgroundSheet::BackgroundSheet(BackgroundChoices choices, QWidget* parent)
    : QDialog(parent), choices_(std::move(choices)) {
    setWindowTitle(QStringLiteral("Background"));
    setWindowModality(Qt::WindowModal);
    backgroundType_ = choices_.backgroundType;
    // -1 (no cube map chosen) stays "nothing selected".
    selectedTextureIndex_ = uint64_t(int64_t(choices_.textureIndex));

    auto* layout = new QVBoxLayout(this);
    auto* modes = new QHBoxLayout;
    texture_ = new QRadioButton(QStringLiteral("Texture"));
    simulation_ = new QRadioButton(QStringLiteral("Simulation"));
    modes->addWidget(texture_);
    modes->addWidget(simulation_);
    modes->addStretch(1);
    layout->addLayout(modes);
    list_ = new QComboBox;
    list_->setMinimumWidth(220);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    (backgroundType_ == BackgroundTexture ? texture_ : simulation_)->setChecked(true);
    // If no sky has the current type, selectedSimulationIndex_ stays 0, so the first sky is
    // selected. If a type appears twice, the last position wins.
    if (backgroundType_ != BackgroundTexture) {
        // The remembered sky is the position of the renderer's type in the list.
        for (qsizetype position = 0; position < choices_.skies.size(); ++position)
            if (choices_.skies[position].first == backgroundType_)
                selectedSimulationIndex_ = uint64_t(position);
    }
    updateMode();

    connect(texture_, &QRadioButton::toggled, this, [this] { updateMode(); });
    connect(list_, &QComboBox::currentIndexChanged, this, &BackgroundSheet::pickedType);
    connect(buttons, &QDialogButtonBox::accepted, this, &BackgroundSheet::ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool BackgroundSheet::isTextureMode() const {
    return texture_->isChecked();
}

void BackgroundSheet::updateMode() {
    // Clearing and refilling the list emits currentIndexChanged. Without this flag, the first
    // addItem would report row 0 and overwrite the other mode's remembered row.
    filling_ = true;
    list_->clear();
    if (isTextureMode()) {
        const QStringList& names = choices_.cubeMaps;
        for (qsizetype i = 0; i < names.size(); ++i)
            list_->addItem(names[i], int(i));
        // A cube-map index of -1 is stored as 2^64-1. That is never below the list size, so the
        // list shows no selection.
        list_->setCurrentIndex(selectedTextureIndex_ < uint64_t(names.size()) ? int(selectedTextureIndex_)
                                                                              : -1);
    } else {
        for (const auto& [type, name] : choices_.skies)
            list_->addItem(name, type);
        list_->setCurrentIndex(
            selectedSimulationIndex_ < uint64_t(list_->count()) ? int(selectedSimulationIndex_) : -1);
    }
    filling_ = false;
}

void BackgroundSheet::pickedType(int row) {
    // Row -1 means the list is empty or has no selection, so the remembered entry is kept.
    if (filling_ || row < 0)
        return;
    if (isTextureMode())
        selectedTextureIndex_ = uint64_t(row);
    else
        selectedSimulationIndex_ = uint64_t(row);
}

void BackgroundSheet::ok() {
    if (isTextureMode()) {
        backgroundType_ = BackgroundTexture;
    } else if (list_->currentIndex() >= 0) {
        backgroundType_ = list_->currentData().toInt();
    }
    accept();
}
