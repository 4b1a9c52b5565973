#pragma once

#include <QSlider>
#include <QString>

// The dark-theme slider: a value the user chooses (by dragging the handle, clicking the track or a
// key) snaps to multiples of the single step (counted from zero) and is reported as
// calibratedValue; the wheel is left to the parent, and the handle shows the value or a given text. A text
// wider than the round knob gets a pill of the knob's height around it, centred on the same
// point of the track; the track keeps room at its ends so that such a pill is never cut off. With
// the keyboard focus the knob wears a white rim.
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
    void sliderChange(SliderChange change) override;
    void changeEvent(QEvent *event) override;

private:
    void snapDraggedValue(int v);
    void snapSteppedValue(int action);
    int snapped(int v) const;
    QFont knobFont() const;
    QString knobText(int value) const;
    // How far a pill around the text reaches past each side of the round knob; 0 when it fits.
    int overhang(const QString &text) const;
    void updateEndRoom();
    void applyStyle();

    int m_textFontSize = 8;
    bool m_showCustomText = false;
    QString m_customText;
    bool m_snapping = false;
    int m_roomLeft = 0;
    int m_roomRight = 0;
};
