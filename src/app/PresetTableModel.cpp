/*
 * Serves the presets list to a Qt view as a two-column table, reading a vector of shared presets
 * that the model borrows and does not copy. rowCount follows the vector's size, data reads each
 * preset's name and picks an icon by its kind, and setData hands a non-empty new name out through
 * renameRequested instead of storing it. Because the rows are never copied, whoever changes the
 * vector calls reload afterwards so that views read every row again. The three icons are painted
 * once, in the constructor.
 */
#include "app/PresetTableModel.h"

#include <QPainter>
#include <QPixmap>

namespace {

// Small row icons drawn here, so that the window needs no image files: a framed view, the same in
// grey for an imported one, and a strip of frames for an animation.
QIcon ViewIcon(const QColor& color) {
    QPixmap pixmap(16, 16);
    // The transparent fill comes first because a new QPixmap's contents are undefined, so the
    // corners outside the frame would otherwise hold stray pixels.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(color);
    // The 13 by 9 frame sits on half-pixel coordinates so that its 1-pixel pen lands on whole
    // pixels, and the lens is centred at (8, 8) of the 16 by 16 pixmap.
    p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 2, 2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
    return QIcon(pixmap);
}

QIcon KeyFrameIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(QColor(150, 90, 20), 1));
    p.setBrush(QColor(240, 160, 50));
    p.drawRect(QRectF(0.5, 3.5, 15, 9));
    p.setBrush(Qt::white);
    // The three white windows step 4.5 apart, with left edges at 2.5, 7 and 11.5; each is 2.5
    // wide, so the last one ends at 14, inside the frame's right edge at 15.5.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(2.5 + i * 4.5, 5.5, 2.5, 5));
    return QIcon(pixmap);
}

}  // namespace

PresetTableModel::PresetTableModel(const std::vector<std::shared_ptr<presets::Preset>>& presets,
                                   QObject* parent)
    : QAbstractTableModel(parent)
    , presets_(presets)
    , viewIcon_(ViewIcon(QColor(70, 130, 210)))
    , importedViewIcon_(ViewIcon(QColor(150, 150, 150)))
    , keyFrameIcon_(KeyFrameIcon()) {}

void PresetTableModel::reload() {
    // Nothing happens between begin and end: the reset alone makes attached views drop their state
    // and ask rowCount and data again, which then read the vector as it is now.
    beginResetModel();
    endResetModel();
}

int PresetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(presets_.size());
}

int PresetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant PresetTableModel::data(const QModelIndex& index, int role) const {
    // The row check stops an index past the vector's current size from reading beyond its end.
    if (!index.isValid() || index.row() >= int(presets_.size()))
        return {};
    const presets::Preset& preset = *presets_[size_t(index.row())];
    if (index.column() == PresetName && (role == Qt::DisplayRole || role == Qt::EditRole))
        return QString::fromStdWString(preset.name);
    if (index.column() == PresetIcon && role == Qt::DecorationRole) {
        switch (preset.kind) {
            case presets::PresetKind::View:
                // A preset that is not editable gets the grey view icon, and all three animation
                // kinds share the frame-strip icon.
                return preset.editable ? viewIcon_ : importedViewIcon_;
            case presets::PresetKind::CameraAnimation:
            case presets::PresetKind::KeyFrameAnimation:
            case presets::PresetKind::Tour:
                return keyFrameIcon_;
        }
    }
    return {};
}

QVariant PresetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == PresetName)
        return QStringLiteral("Name");
    return {};
}

Qt::ItemFlags PresetTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == PresetName)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool PresetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edits of the name column in edit role are accepted. Returning true tells the view the
    // edit was taken, although the row shows the new name only after the signal's handler changes
    // the preset and the view reads it again.
    if (role != Qt::EditRole || !index.isValid() || index.column() != PresetName)
        return false;
    const QString name = value.toString();
    // An empty name is refused and no signal is sent.
    if (name.isEmpty())
        return false;
    emit renameRequested(index.row(), name);
    return true;
}
