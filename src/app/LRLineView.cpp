/*
 * Paints the whole widget opaque mid grey, so its geometry alone sets the line's length and
 * thickness.
 */
#include "app/LRLineView.h"

#include <QPainter>

LRLineView::LRLineView(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
}

void LRLineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f));
}
