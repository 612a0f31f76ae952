#pragma once

// The presets table: Delete and Backspace ask the presets window to delete, and a right click
// selects the row under the pointer (keeping a selection it belongs to) before the menu opens.

#include <QTableView>

#include <vector>

class QMenu;

class LumaroamTableView : public QTableView {
    Q_OBJECT
public:
    explicit LumaroamTableView(QWidget* parent = nullptr);

    // The menu shown on a right click (not owned).
    void setContextMenu(QMenu* menu) { contextMenu_ = menu; }
    // Selected rows, ascending.
    std::vector<int> selectedRowList() const;
    void selectRows(const std::vector<int>& rows);

signals:
    void deleteBackward();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QMenu* contextMenu_ = nullptr;
};

// Whether ascending rows form one unbroken run (also for none or one row).
bool IsSelectionContiguous(const std::vector<int>& rows);
