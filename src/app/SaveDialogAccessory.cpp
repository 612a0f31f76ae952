#include "app/SaveDialogAccessory.h"

#include <QFileDialog>
#include <QGridLayout>

void AddSaveDialogAccessory(QFileDialog& dialog, QWidget* accessory) {
    // The accessory needs Qt's own dialog: a platform dialog has no room for it.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
}
