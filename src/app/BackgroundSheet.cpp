#include "app/BackgroundSheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include <mutex>

#include "render/RaytraceImpl.h"
#include "service/LRDocument.h"

BackgroundSheet::BackgroundSheet(RaytraceImpl& renderer, QWidget* parent)
    : QDialog(parent), renderer_(renderer) {
    setWindowTitle(QStringLiteral("Background"));
    setWindowModality(Qt::WindowModal);
    int textureIndex;
    {
        std::lock_guard<std::mutex> lock(renderer.backgroundMutex);
        backgroundType_ = renderer.backgroundType;
        textureIndex = renderer.cubeMapIndex;
    }
    // -1 (no cube map chosen) stays "nothing selected".
    selectedTextureIndex_ = uint64_t(int64_t(textureIndex));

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
    if (backgroundType_ != BackgroundTexture) {
        // The remembered sky is the position of the renderer's type in the list.
        uint64_t position = 0;
        for (const auto& [type, param] : renderer_.backgroundParams) {
            if (type == BackgroundTexture)
                continue;
            if (type == backgroundType_)
                selectedSimulationIndex_ = position;
            ++position;
        }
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
    filling_ = true;
    list_->clear();
    if (isTextureMode()) {
        const std::vector<std::wstring>& names = renderer_.cubeMapNames;
        for (size_t i = 0; i < names.size(); ++i)
            list_->addItem(QString::fromStdWString(names[i]), int(i));
        list_->setCurrentIndex(selectedTextureIndex_ < names.size() ? int(selectedTextureIndex_) : -1);
    } else {
        for (const auto& [type, param] : renderer_.backgroundParams)
            if (type != BackgroundTexture)
                list_->addItem(QString::fromStdWString(param.name), int(type));
        list_->setCurrentIndex(
            selectedSimulationIndex_ < uint64_t(list_->count()) ? int(selectedSimulationIndex_) : -1);
    }
    filling_ = false;
}

void BackgroundSheet::pickedType(int row) {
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

void BackgroundSheet::Apply(RaytraceImpl& renderer, LRDocument& document, int backgroundType,
                            int textureIndex) {
    renderer.SetBackgroundType(BackgroundType(backgroundType));
    renderer.SetBackgroundTexture(textureIndex);
    document.setBackgroundType(backgroundType);
    document.setBackgroundTexture(textureIndex);
    renderer.Rerender(RenderModeSettings, true);
}
