#pragma once

// The status bar at the bottom of a model window: status text, date and time, the eye-height
// button and the progress indicator, separated by grey lines. The fixed parts keep their widths;
// the status text takes what is left.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class LRLineView;

class LRFooterView : public QWidget {
    Q_OBJECT
public:
    explicit LRFooterView(QWidget* parent = nullptr);

    QLabel* statusMessageTextField() const { return status_; }
    QLabel* dateTimeTextField() const { return dateTime_; }
    QPushButton* eyeHeightButton() const { return eyeHeight_; }
    // Range 0 to 1 000 000 for a fraction 0 to 1; see setProgress.
    QProgressBar* progressIndicator() const { return progress_; }
    void setProgress(double fraction);

    static constexpr int kHeight = 36;
    // Everything but the status text: margins, gaps, lines and the fixed controls.
    static constexpr int kFixedWidth = 19 + 7 + 1 + 7 + 100 + 7 + 1 + 150 + 1 + 7 + 126 + 6;

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutSubviews();

    LRLineView* horizontalLine_;
    LRLineView* verticalLine1_;
    LRLineView* verticalLine2_;
    LRLineView* verticalLine3_;
    QLabel* status_;
    QLabel* dateTime_;
    QPushButton* eyeHeight_;
    QProgressBar* progress_;
};
