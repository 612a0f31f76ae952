/*
 * Turns Escape into cancelOperation without passing it to the base class, and emits
 * windowWillClose before the close is handled.
 */
#include "app/LumaroamWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>

LumaroamWindow::LumaroamWindow(QWidget* parent) : QWidget(parent, Qt::Window) {}

void LumaroamWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        emit cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LumaroamWindow::closeEvent(QCloseEvent* event) {
    emit windowWillClose();
    QWidget::closeEvent(event);
}
