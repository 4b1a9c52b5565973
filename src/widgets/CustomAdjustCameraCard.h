#pragma once

#include <QLabel>
#include <QTimer>

class CustomSlider;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;

// One row of the camera property panel: caption, "-", slider, "+", reset, numeric field and
// combo box. User actions become signals; the panel's setters never echo back. A value put on the
// slider (dragged, clicked on the track or keyed) is reported only once the knob has rested for
// 30 ms. While the user types into the numeric box, values set on the card move the knob only.
class CustomAdjustCameraCard : public QLabel {
    Q_OBJECT
public:
    explicit CustomAdjustCameraCard(QWidget *parent = nullptr);

    int value() const;
    int singleStep() const;
    void setValue(int value);
    void setMinimum(int min);
    void setMaximum(int max);
    void setSingleStep(int step);
    void setLabelText(const QString &text);
    void setLabelVisible(bool visible);
    void setResetButtonVisible(bool visible);
    void setLineEditVisible(bool visible);
    void setComboVisible(bool visible);
    void setComboItems(const QStringList &items);
    void setComboCurrentText(const QString &text);
    void setSliderShowCustomText(bool show);
    void setSliderFontSize(int size);
    void setCardStyleSheet(const QString &sheet);
    void setCardEnabled(bool enabled);
    void setAutoMode(bool autoMode);
    bool autoMode() const { return m_autoMode; }

    // The width the caption needs to show whole: at least the column the Chinese captions were
    // laid out for. Cards stacked in a column take the widest of theirs, so their sliders align.
    int labelWidthHint() const;
    void setLabelWidth(int width);

    QLabel *captionLabel() const { return m_captionLabel; }
    QPushButton *minusButton() const { return m_minusButton; }
    CustomSlider *slider() const { return m_slider; }
    QPushButton *plusButton() const { return m_plusButton; }
    QToolButton *resetButton() const { return m_resetButton; }
    QLineEdit *valueEdit() const { return m_valueEdit; }
    QComboBox *comboBox() const { return m_comboBox; }

signals:
    void mouseRelease(bool automode = false);
    void valueChanged(int value, bool automode = false);
    void minEvent();
    void addEvent();
    void resetEvent(bool automode = false);
    void combBoxCurTextChanged(QString text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildLayout();
    void connectSignals();
    void sendPendingValue();
    void showInBox(int value);
    // Ends what the user typed into the box: the number, put inside the range, goes out.
    void finishTyping();
    void updatePageStep();
    void applyCaptionConstraints();

    QHBoxLayout *m_layout = nullptr;
    QLabel *m_captionLabel = nullptr;
    QPushButton *m_minusButton = nullptr;
    CustomSlider *m_slider = nullptr;
    QPushButton *m_plusButton = nullptr;
    QToolButton *m_resetButton = nullptr;
    QLineEdit *m_valueEdit = nullptr;
    QComboBox *m_comboBox = nullptr;
    QTimer m_debounceTimer;
    int m_pendingValue = 0;
    bool m_autoMode = false;
    // The user has typed into the box and not yet ended with Return or by leaving it.
    bool m_typing = false;
    int m_captionWidth = 0;
};
