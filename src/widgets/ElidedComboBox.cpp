/*
 * Paints a combo box by hand so that its current entry can be shortened to the edit field's width.
 * Both painting and a tooltip request first bring the tooltip into line with what is shown, so no
 * signal for text or size changes is needed.
 */
#include "widgets/ElidedComboBox.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

ElidedComboBox::ElidedComboBox(QWidget *parent) : QComboBox(parent) {}

QRect ElidedComboBox::textRoom() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
}

QString ElidedComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideRight, textRoom().width());
}

// The tooltip follows the chosen entry when the box is painted or the tooltip is asked for.
void ElidedComboBox::syncToolTip()
{
    // An entry that fits gets an empty tooltip, since the box already shows all of it.
    const QString tip = shownText() != currentText() ? currentText() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}

bool ElidedComboBox::event(QEvent *event)
{
    // Must run before the base class handles the event, which shows whatever tooltip is set by
    // then.
    if (event->type() == QEvent::ToolTip)
        syncToolTip();
    return QComboBox::event(event);
}

void ElidedComboBox::paintEvent(QPaintEvent *)
{
    syncToolTip();
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    } else {
        option.currentText = shownText();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
