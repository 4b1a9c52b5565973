#include "widgets/CustomSlider.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

CustomSlider::CustomSlider(QWidget *parent) : QSlider(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumHeight(40);
    setStyleSheet(
        "QSlider::groove:horizontal { border: none; height: 2px; background: white; border-radius: 1px; }"
        "QSlider::groove:horizontal:disabled { background: grey; }"
        "QSlider::sub-page:horizontal { background: red; border-radius: 1px; }"
        "QSlider::sub-page:horizontal:disabled { background: grey; }"
        "QSlider::handle:horizontal { background: red; border: none; width: 24px; height: 24px;"
        " margin: -11px 0; border-radius: 12px; }"
        "QSlider::handle:horizontal:disabled { background: grey; border: 1px solid grey; }"
        "QSlider::handle:horizontal:hover { background: red; }"
        "QSlider::handle:horizontal:pressed { background: red; }");
    connect(this, &QSlider::sliderMoved, this, &CustomSlider::snapDraggedValue);
}

void CustomSlider::setTextFontSize(int size)
{
    m_textFontSize = size;
}

void CustomSlider::setCustomText(const QString &text)
{
    m_customText = text;
}

void CustomSlider::setShowCustomText(bool show)
{
    m_showCustomText = show;
}

void CustomSlider::snapDraggedValue(int v)
{
    // setValue during a drag reports the snapped position as another move; that one is ours.
    if (m_snapping)
        return;
    m_snapping = true;
    const int step = singleStep();
    int snapped = v;
    // A step of 0 or less has no grid to snap to; the dragged value stays as it is.
    if (step > 0)
        snapped = static_cast<int>(std::round(static_cast<double>(v) / step) * step);
    const int r = std::max(minimum(), std::min(maximum(), snapped));
    setValue(r);
    m_snapping = false;
    emit calibratedValue(r);
}

void CustomSlider::mouseReleaseEvent(QMouseEvent *event)
{
    QSlider::mouseReleaseEvent(event);
    emit mouseRelease();
}

void CustomSlider::wheelEvent(QWheelEvent *event)
{
    // Let a surrounding scroll area scroll instead of changing the value.
    event->ignore();
}

void CustomSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QString text = m_showCustomText ? m_customText : QString::number(value());
    QFont font = painter.font();
    font.setPointSize(m_textFontSize);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(isEnabled() ? Qt::white : Qt::black);
    painter.drawText(handle, Qt::AlignCenter, text);
}
