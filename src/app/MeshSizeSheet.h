#pragma once

// The mesh-size sheet of the light-map action: one number, the world length of a light-map texel.
// OK accepts it only within the allowed range; otherwise an alert says so and the sheet stays.

#include <QDialog>
#include <QPointer>

class QLineEdit;
class QMessageBox;

class MeshSizeSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr double kMinimum = 0.1;
    static constexpr double kMaximum = 100000.0;

    MeshSizeSheet(float meshSize, QWidget* parent = nullptr);

    // How the field's text is read: a number, NaN when it is none.
    static float MeshSizeFromText(const QString& text);
    // Whether OK takes that value.
    static bool IsAllowed(float meshSize);

    float meshSize() const { return meshSize_; }
    // Takes the field's value; accepts the sheet when it is in range, else shows the alert.
    void ok();
    // Takes the text field's value into meshSize.
    void updateMeshSize();

    QLineEdit* meshSizeTextField() const { return field_; }
    // The range alert while it is up.
    QMessageBox* alert() const;

private:
    float meshSize_ = 0;
    QLineEdit* field_ = nullptr;
    QPointer<QMessageBox> alert_;
};
