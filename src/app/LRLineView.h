#pragma once

// A one-point separator line of the footer, mid grey.

#include <QWidget>

class LRLineView : public QWidget {
    Q_OBJECT
public:
    explicit LRLineView(const QString& name, QWidget* parent = nullptr);
    QString name() const { return objectName(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
