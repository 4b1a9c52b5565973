#pragma once

#include <QWidget>

// The on/off switch of the dark theme. The state flips at the press; the 48 x 24 track stays at
// the left edge whatever size the switch is given.
class ToggleSwitch : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY toggled)
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    bool isChecked() const { return m_checked; }
    // Emits only on a change; callers that must stay silent block the signals around it.
    void setChecked(bool checked);
    void setClickable(bool clickable);
    bool isClickable() const { return m_clickable; }

    // Left offset of the knob inside the track.
    int knobOffset() const { return m_knobX; }

signals:
    void toggled(bool checked);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateKnob();

    bool m_clickable = true;
    bool m_checked = false;
    int m_margin = 0;
    int m_knobRadius = 0;
    int m_knobX = 0;
    int m_switchWidth = 48;
    int m_switchHeight = 24;
};
