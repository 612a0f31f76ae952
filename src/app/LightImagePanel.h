#pragma once

// The light and image settings panel of a model window: the four light factors, the sky-colour
// flag, brightness, contrast and gamma of the model's settings, and named settings kept in the user
// defaults for all models. The panel lives as long as its window; the toolbar shows and hides it.

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "app/RendererSettings.h"
#include "app/NamedLightSettings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class UserDefaults;

class LightImagePanel : public QWidget {
    Q_OBJECT
public:
    LightImagePanel(UserDefaults& defaults, QWidget* parent = nullptr);

    // The model's settings the controls edit (none: the controls are disabled).
    void setRepresentedObject(RendererSettings* model);
    RendererSettings* representedObject() const { return model_; }

    // Factory values; empties the name.
    void resetAll();
    // Stores the model's values under the combo box's name; beeps without a name.
    void saveSettings();
    // Asks, then removes the combo box's name; beeps without a name.
    void deleteSettings();
    // Applies the named record at the list position to the model's settings.
    void comboBoxSelectionDidChange(int index);

    bool useSkyColorForAmbient() const { return useSkyColorForAmbient_; }
    void setUseSkyColorForAmbient(bool use);

    QComboBox* settingNameComboBox() const { return names_; }
    QMessageBox* deleteAlert() const { return deleteAlert_; }
    const NamedLightSettings& namedSettings() const { return settings_; }

signals:
    void visibilityChanged(bool visible);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QDoubleSpinBox* addField(class QFormLayout* form, const QString& label, double min, double max,
                             double step, int decimals);
    void reloadComboBox();
    // Shows the model's values without writing them back.
    void updateControls();
    void removeSetting(const QString& name);

    UserDefaults& defaults_;
    NamedLightSettings settings_;
    QPointer<RendererSettings> model_;
    bool useSkyColorForAmbient_ = false;
    QDoubleSpinBox* sun_ = nullptr;
    QDoubleSpinBox* ambient_ = nullptr;
    QDoubleSpinBox* point_ = nullptr;
    QDoubleSpinBox* lem_ = nullptr;
    QDoubleSpinBox* brightness_ = nullptr;
    QDoubleSpinBox* contrast_ = nullptr;
    QDoubleSpinBox* gamma_ = nullptr;
    QCheckBox* useSky_ = nullptr;
    QComboBox* names_ = nullptr;
    QPointer<QMessageBox> deleteAlert_;
};
