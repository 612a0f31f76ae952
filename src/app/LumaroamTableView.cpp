/*
 * Wraps a table view for choosing rows and opening a context menu. Rows are set and read as sorted
 * index lists, Delete and Backspace outside editing become the deleteBackward signal, and a right
 * click fixes the selection before the menu pops up.
 */
#include "app/LumaroamTableView.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

// Whole rows are selected, and editing starts only from the edit key or a click on a cell that is
// already selected, so a plain click just selects.
LumaroamTableView::LumaroamTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    setShowGrid(false);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
}

std::vector<int> LumaroamTableView::selectedRowList() const {
    std::vector<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model lists rows in the order they were selected, so they are sorted here.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LumaroamTableView::selectRows(const std::vector<int>& rows) {
    if (!selectionModel() || !model())
        return;
    QItemSelection selection;
    for (int row : rows)
        if (row >= 0 && row < model()->rowCount())
            selection.select(model()->index(row, 0), model()->index(row, model()->columnCount() - 1));
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // The current index goes to the first row as given, not the smallest one; for rows {5, 2}, row
    // 5 becomes current. NoUpdate leaves the selection just made as it is.
    if (!rows.empty() && rows.front() >= 0 && rows.front() < model()->rowCount())
        selectionModel()->setCurrentIndex(model()->index(rows.front(), 0), QItemSelectionModel::NoUpdate);
}

void LumaroamTableView::keyPressEvent(QKeyEvent* event) {
    // While a name is edited the keys belong to the editor.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && state() != EditingState) {
        emit deleteBackward();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void LumaroamTableView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTableView::mousePressEvent(event);
        return;
    }
    // rowAt gives -1 below the last row, and the selection is then cleared; a row that is already
    // selected keeps a multi-row selection, so the menu acts on all of it.
    const int row = rowAt(event->position().toPoint().y());
    if (row < 0)
        clearSelection();
    else if (!selectionModel()->isRowSelected(row, QModelIndex()))
        selectRows({row});
    // The right click never reaches the base class, and it is consumed even when no menu is set.
    event->accept();
    if (contextMenu_)
        contextMenu_->popup(event->globalPosition().toPoint());
}

bool IsSelectionContiguous(const std::vector<int>& rows) {
    // For example {3, 4, 5} is one run, {3, 5} is not, and a duplicate such as {3, 3} is not
    // either.
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i] != rows[i - 1] + 1)
            return false;
    return true;
}
