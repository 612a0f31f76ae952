#pragma once

// The sheet shown while a movie is written: a progress bar over the movie's frames, the status
// text and a Cancel button. Escape or Cancel asks for the cancel; the sheet stays up until the
// movie's owner closes it. Updating it never runs the event loop, so the frame loop is not entered
// again from inside its own progress report.

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

class MovieProgressSheet : public QDialog {
    Q_OBJECT
public:
    explicit MovieProgressSheet(QWidget* parent);

    void setProgress(uint32_t frameIndex, uint32_t frameCount, const QString& status);
    void setStatus(const QString& status);

    QProgressBar* progressIndicator() const { return bar_; }
    QLabel* statusTextField() const { return status_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested();

public slots:
    void reject() override;

private:
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
