#pragma once

// The window of one model. Escape reaches the window's controller as cancelOperation.

#include <QWidget>

class LumaroamWindow : public QWidget {
    Q_OBJECT
public:
    explicit LumaroamWindow(QWidget* parent = nullptr);

signals:
    void cancelOperation();
    void windowWillClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};
