/*
 * Lets the user edit the light-map mesh size in a window-modal dialog. The field's text is parsed
 * into meshSize_ when editing finishes and again on OK. OK accepts only a finite value in range;
 * otherwise a single warning alert opens, and the sheet stays up.
 */
#include "app/MeshSizeSheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

MeshSizeSheet::MeshSizeSheet(float meshSize, QWidget* parent) : QDialog(parent), meshSize_(meshSize) {
    setWindowTitle(QStringLiteral("Light Map"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // QString::number shows the value with up to six significant digits.
    field_ = new QLineEdit(QString::number(double(meshSize_)));
    form->addRow(QStringLiteral("Mesh size:"), field_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &MeshSizeSheet::ok);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // This keeps meshSize_ current when focus leaves the field or Return is pressed; ok parses the
    // field again in any case.
    connect(field_, &QLineEdit::editingFinished, this, &MeshSizeSheet::updateMeshSize);
    layout->addWidget(buttons);
}

QMessageBox* MeshSizeSheet::alert() const {
    return alert_;
}

float MeshSizeSheet::MeshSizeFromText(const QString& text) {
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    // For example " 2.5 " gives 2.5, while "" or "abc" gives NaN, which IsAllowed rejects through
    // isfinite.
    return ok ? value : NAN;
}

bool MeshSizeSheet::IsAllowed(float meshSize) {
    // The float read back from the field, widened, against the range with a little slack for the
    // decimal digits of its ends.
    const double v = double(meshSize);
    return std::isfinite(v) && v >= kMinimum - 0.00001 && v <= kMaximum + 0.00001;
}

void MeshSizeSheet::updateMeshSize() {
    meshSize_ = MeshSizeFromText(field_->text());
}

// After a failing OK, meshSize() keeps the rejected value, which may be NaN.
void MeshSizeSheet::ok() {
    updateMeshSize();
    if (IsAllowed(meshSize_)) {
        accept();
        return;
    }
    // Only one alert is shown at a time. The QPointer goes null when the alert deletes itself on
    // close, so a later failing OK opens a new one.
    if (alert_)
        return;
    alert_ =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Light Map"), QString(), QMessageBox::Ok, this);
    alert_->setInformativeText(QStringLiteral("The mesh size must be 0.1 - 100000."));
    alert_->setWindowModality(Qt::ApplicationModal);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    alert_->open();
}
