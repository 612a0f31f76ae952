/*
 * Shows one combo box of antialias modes bound both ways to the antialias user default: a user's
 * pick writes the default, and any change of that default, from here or elsewhere, reselects the
 * matching item.
 */
#include "app/LRPreferencesController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QScreen>

#include "app/UserDefaults.h"

LRPreferencesController::LRPreferencesController(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , defaults_(defaults)
    , modes_{{QStringLiteral("4x"), QStringLiteral("4x")},
             {QStringLiteral("16x"), QStringLiteral("16x")},
             {QStringLiteral("64x"), QStringLiteral("64x")}}
    , choice_(new QComboBox(this)) {
    setWindowTitle(QStringLiteral("Preferences"));
    for (const AntialiasMode& mode : modes_)
        choice_->addItem(mode.title, mode.value);
    auto* layout = new QFormLayout(this);
    layout->addRow(QStringLiteral("Antialias:"), choice_);
    // Runs before the activated connection exists; activated fires only on user picks anyway, so
    // showing the stored value never writes it back.
    showCurrentValue();
    connect(choice_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < int(modes_.size()))
            defaults_.setValue(defaults::kAntialias, modes_[size_t(index)].value);
    });
    connect(&defaults_, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == defaults::kAntialias)
            showCurrentValue();
    });
}

void LRPreferencesController::showCurrentValue() {
    const int index = choice_->findData(defaults_.stringValue(defaults::kAntialias));
    // A stored value that matches no item's data shows the first mode without changing the
    // default.
    choice_->setCurrentIndex(index >= 0 ? index : 0);
}

void LRPreferencesController::showCentred() {
    // Sizes the window first so that the frame centred below has its final size.
    adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}
