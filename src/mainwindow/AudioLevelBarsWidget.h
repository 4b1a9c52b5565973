#pragma once

#include <QWidget>

// The small microphone meter under the microphone button: ten bars of fixed heights, lit from the
// left in proportion to `level` (0..100), grey when the meter is disabled.
class AudioLevelBarsWidget : public QWidget {
    Q_OBJECT
public:
    explicit AudioLevelBarsWidget(QWidget *parent = nullptr);

    // Written by the window's level poll, which repaints when it changes.
    int level = 0;

    static constexpr int kBarCount = 10;
    // How many bars a level lights: any sound lights one, full scale all ten.
    static int litBars(int level);

protected:
    void paintEvent(QPaintEvent *event) override;
};
