#pragma once

#include <QLabel>
#include <QPoint>

#include <functional>

class QTimer;

// The on-screen pan/tilt control: a click on an arrow steps once (repeating while held), a
// dragged knob sets a speed that a 10 ms tick turns into whole steps. Positions are read and
// applied only through the four installed callbacks and are clamped to the given ranges.
class CustomJoystick : public QLabel {
    Q_OBJECT
public:
    enum Direction { None = 0, Up = 1, Down = 2, Left = 3, Right = 4 };

    // Milliseconds on a monotonic clock; tests substitute their own.
    using Clock = std::function<qint64()>;

    explicit CustomJoystick(QWidget *parent = nullptr);
    ~CustomJoystick() override;

    void setRanges(int panMin, int panMax, int tiltMin, int tiltMax);
    void setPanGetter(std::function<int()> getter);
    void setTiltGetter(std::function<int()> getter);
    void setPanSetter(std::function<void(int)> setter);
    void setTiltSetter(std::function<void(int)> setter);
    void setClock(Clock clock);

    // Mirrors a position in [-1, 1] on each axis (positive y is down) without moving anything.
    void setKnobPosition(double x, double y);
    void resetKnob();
    void recenter();
    void sendDirCoord(int dir);

    QPoint centre() const { return m_centre; }
    QPoint knobPosition() const { return m_knobPos; }
    bool isDragging() const { return m_dragging; }
    int panSpeed() const { return m_panSpeed; }
    int tiltSpeed() const { return m_tiltSpeed; }
    int heldDirection() const { return m_longPressDir; }
    int panMinimum() const { return m_panMin; }
    int panMaximum() const { return m_panMax; }
    int tiltMinimum() const { return m_tiltMin; }
    int tiltMaximum() const { return m_tiltMax; }

    static QString directionName(int dir);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // Timer handlers, reachable by subclasses so that a test can step them without real time.
    void onLongPressTick();
    void onMoveTick();
    QTimer *longPressTimer() const { return m_longPressTimer; }
    QTimer *moveTimer() const { return m_moveTimer; }

private:
    bool hasCallbacks() const;
    void resetMotion();
    int hitArrow(const QPoint &pos) const;

    QPoint m_centre;
    QPoint m_knobPos;
    bool m_dragging = false;
    QTimer *m_longPressTimer = nullptr;
    int m_longPressThresholdMs = 500;
    int m_longPressCurTime = 0;
    int m_longPressIntervalMs = 50;
    int m_longPressDir = None;
    QTimer *m_moveTimer = nullptr;
    int m_panSpeed = 0;
    int m_tiltSpeed = 0;
    int m_panMin = -175;
    int m_panMax = 175;
    int m_tiltMin = -89;
    int m_tiltMax = 89;
    std::function<int()> m_getPan;
    std::function<int()> m_getTilt;
    std::function<void(int)> m_setPan;
    std::function<void(int)> m_setTilt;
    double m_panAccum = 0.0;
    double m_tiltAccum = 0.0;
    int m_lastPanStep = 0;
    int m_lastTiltStep = 0;
    qint64 m_lastPanSendMs;
    qint64 m_lastTiltSendMs;
    Clock m_clock;
};
