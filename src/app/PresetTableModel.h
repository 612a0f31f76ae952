#pragma once

// The presets window's table: one row per preset of the list, an icon column and a name column.
// Renaming is handed to the presets window, which stores the new name.

#include <QAbstractTableModel>
#include <QIcon>

#include <memory>
#include <vector>

#include "presets/Preset.h"

class PresetTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        PresetIcon = 0,
        PresetName = 1
    };

    explicit PresetTableModel(const std::vector<std::shared_ptr<presets::Preset>>& presets,
                              QObject* parent = nullptr);

    // The list changed: every row is read again.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // A non-empty new name for the preset of row.
    void renameRequested(int row, const QString& name);

private:
    const std::vector<std::shared_ptr<presets::Preset>>& presets_;
    QIcon viewIcon_, importedViewIcon_, keyFrameIcon_;
};
