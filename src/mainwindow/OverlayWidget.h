#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

// The veil laid over the control tabs while the camera sleeps: a dark translucent sheet with one
// line of text. While it is up nothing it covers receives input: the mouse lands on the veil, the
// keyboard focus moves from a covered control to the veil (and back when the veil goes), and keys
// or wheel turns that still find a covered control are dropped.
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

    QPointer<QWidget> m_focusBefore;
    bool m_filtering = false;
};
