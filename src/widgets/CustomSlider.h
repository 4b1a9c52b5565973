#pragma once

#include <QSlider>
#include <QString>

// The dark-theme slider: dragged values snap to multiples of the single step (counted from
// zero), the wheel is left to the parent, and the handle shows the value or a given text.
class CustomSlider : public QSlider {
    Q_OBJECT
public:
    explicit CustomSlider(QWidget *parent = nullptr);

    // None of these repaints by itself.
    void setTextFontSize(int size);
    void setCustomText(const QString &text);
    void setShowCustomText(bool show);
    int textFontSize() const { return m_textFontSize; }
    QString customText() const { return m_customText; }
    bool showCustomText() const { return m_showCustomText; }

signals:
    void mouseRelease();
    void calibratedValue(int v);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void snapDraggedValue(int v);

    int m_textFontSize = 8;
    bool m_showCustomText = false;
    QString m_customText;
    bool m_snapping = false;
};
