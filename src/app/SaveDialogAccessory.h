// Save dialogs that carry options below Qt's own file panel (capture and movie settings).
#pragma once

class QFileDialog;
class QWidget;

// Makes the dialog a save dialog of Qt's own kind and puts the accessory below its panel; the
// dialog takes ownership of the accessory.
void AddSaveDialogAccessory(QFileDialog& dialog, QWidget* accessory);
