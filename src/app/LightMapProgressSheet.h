#pragma once

// The progress sheet of a light-map bake: a bar, the generator's status text and Cancel (also on
// Escape), which runs the cancel handler. The sheet ends when the bake reports its finish.

#include <QDialog>

#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

class LightMapProgressSheet : public QDialog {
    Q_OBJECT
public:
    explicit LightMapProgressSheet(QWidget* parent = nullptr);

    void setCancelHandler(std::function<void()> handler) { cancelHandler_ = std::move(handler); }
    void setProgress(uint64_t percent);
    void setStatus(const QString& status);
    // Cancel and Escape: runs the cancel handler; the sheet stays until the finish report.
    void cancelOperation();

    QProgressBar* progressIndicator() const { return progress_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    std::function<void()> cancelHandler_;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
