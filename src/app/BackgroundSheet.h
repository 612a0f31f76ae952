#pragma once

// The background sheet of a model window: a cube-map texture (by folder name) or one of the
// simulated skies. It opens on the renderer object's current choice and remembers one entry per
// mode while the user switches; OK accepts the sheet, and the window then applies the choice
// through the renderer adapter (BackgroundControl::applyBackground).

#include <QDialog>

#include <cstdint>

#include "app/BackgroundControl.h"

class QComboBox;
class QRadioButton;

class BackgroundSheet : public QDialog {
    Q_OBJECT
public:
    explicit BackgroundSheet(BackgroundChoices choices, QWidget* parent = nullptr);

    // The chosen BackgroundType (8: texture) and cube-map index (-1: none).
    int backgroundType() const { return backgroundType_; }
    int selectedTextureIndex() const { return int(selectedTextureIndex_); }

    // The mode radio changed: refill the list and select that mode's remembered entry.
    void updateMode();
    // The list selection changed: remember it for the current mode.
    void pickedType(int row);
    // Takes the selected entry and accepts the sheet.
    void ok();

    QRadioButton* textureCell() const { return texture_; }
    QRadioButton* simulationCell() const { return simulation_; }
    QComboBox* typePopUpButton() const { return list_; }

private:
    bool isTextureMode() const;

    BackgroundChoices choices_;
    QRadioButton* texture_ = nullptr;
    QRadioButton* simulation_ = nullptr;
    QComboBox* list_ = nullptr;
    uint64_t selectedTextureIndex_ = uint64_t(-1);
    uint64_t selectedSimulationIndex_ = 0;
    int backgroundType_ = 0;
    bool filling_ = false;
};
