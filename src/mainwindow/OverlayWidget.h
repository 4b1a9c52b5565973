#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

// The veil laid over the control tabs while the camera sleeps: a dark translucent sheet with one
// line of text. While it is up nothing it covers receives input: the mouse lands on the veil, the
// keyboard focus moves from a covered control to the veil (and back when the veil goes), and keys,
// wheel turns and mouse moves that still find a covered control are dropped. A covered control
// held down when the veil comes up (a slider in a drag, the joystick) is let go where it stands:
// it gets the release the veil would otherwise swallow, so nothing stays pressed.
class OverlayWidget : public QWidget {
    Q_OBJECT
public:
    explicit OverlayWidget(QWidget *parent = nullptr);
    ~OverlayWidget() override;

    QString text;
    QColor color;

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // A sibling under the veil, or anything inside one.
    bool covers(QObject *object) const;
    void releasePressedControl();

    QPointer<QWidget> m_focusBefore;
    // The covered control that took the last mouse press while the veil was down, until its
    // release; the application-wide filter that notes it runs for the veil's whole life.
    QPointer<QWidget> m_pressed;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    bool m_releasing = false;
};
