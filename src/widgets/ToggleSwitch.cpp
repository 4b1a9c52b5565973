/*
 * Draws a two-state switch and flips it on a left press. Presses and outside callers both go
 * through setChecked, which stores the state, emits toggled, moves the knob and asks for a
 * repaint.
 */
#include "widgets/ToggleSwitch.h"

#include <QMouseEvent>
#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    updateKnob();
    setMinimumSize(m_switchWidth, m_switchHeight);
}

void ToggleSwitch::updateKnob()
{
    // With a 48 x 24 track and no margin the radius is 12, so the offset below is 48 - 24 = 24
    // when on.
    m_knobRadius = (m_switchHeight - 2 * m_margin) / 2;
    m_knobX = m_checked ? m_switchWidth - 2 * (m_margin + m_knobRadius) : 0;
}

void ToggleSwitch::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    // Stored before the signal, so a slot that calls isChecked gets the new state.
    m_checked = checked;
    emit toggled(checked);
    updateKnob();
    update();
}

void ToggleSwitch::setClickable(bool clickable)
{
    // Bars only the mouse; setChecked still works from code.
    m_clickable = clickable;
}

void ToggleSwitch::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_clickable) {
        setChecked(!m_checked);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent *event)
{
    // The halfway mark is (48 - 24) / 2 = 12: offset 24 reads as on, 0 as off.
    if (event->button() == Qt::LeftButton && m_clickable) {
        // The knob always sits at the end matching the state, so this settles nothing new; it
        // keeps the state tied to what is drawn.
        m_checked = m_knobX > (m_switchWidth - 2 * (m_knobRadius + m_margin)) / 2;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);

    // Centres the track vertically: at height 40 it starts at 8.
    const int top = (2 * m_margin + height() - m_switchHeight) / 2;
    painter.setBrush(m_checked ? QColor(255, 0, 0) : QColor("#0c0c0c"));
    painter.drawRoundedRect(QRect(m_margin, top, m_switchWidth - 2 * m_margin,
                                  m_switchHeight - 2 * m_margin),
                            m_knobRadius, m_knobRadius);

    painter.setBrush(m_checked ? QColor(255, 255, 255) : QColor(160, 160, 160));
    // Leaves two pixels of track round the knob: 24 - 4 = 20 across.
    const int knobSize = 2 * m_knobRadius - 4;
    painter.drawEllipse(QRect(m_knobX + m_margin + 2,
                              top + (m_switchHeight - 2 * (m_margin + m_knobRadius)) / 2 + 2,
                              knobSize, knobSize));
}

void ToggleSwitch::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateKnob();
    setMinimumSize(m_switchWidth, m_switchHeight);
}
