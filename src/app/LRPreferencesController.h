#pragma once

// The preferences window: the antialias setting of the model windows.

#include <QWidget>

#include <vector>

class QComboBox;
class UserDefaults;

struct AntialiasMode {
    QString value;
    QString title;
};

class LRPreferencesController : public QWidget {
    Q_OBJECT
public:
    explicit LRPreferencesController(UserDefaults& defaults, QWidget* parent = nullptr);

    const std::vector<AntialiasMode>& antialiasModes() const { return modes_; }
    QComboBox* antialiasChoice() const { return choice_; }
    // Centres the window on its screen and shows it.
    void showCentred();

private:
    void showCurrentValue();

    UserDefaults& defaults_;
    std::vector<AntialiasMode> modes_;
    QComboBox* choice_;
};
