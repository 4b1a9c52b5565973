/*
 * Fills itself through the shared rounded painter and carries a shadow effect from construction
 * on.
 */
#include "widgets/RoundedLabel.h"

#include "widgets/RoundedBackground.h"

#include <QGraphicsDropShadowEffect>

RoundedLabel::RoundedLabel(QWidget *parent) : QLabel(parent)
{
    setGraphicsEffect(rounded::makeShadow(this));
}

RoundedLabel::~RoundedLabel() = default;

// Only stores the colour; it appears at the next repaint, which the caller must request.
void RoundedLabel::setBackgroundColor(const QColor &color)
{
    m_backgroundColor = color;
}

void RoundedLabel::setShadowEnabled(bool enabled)
{
    m_shadowEnabled = enabled;
    // Clearing the effect deletes it, so enabling builds a new one.
    setGraphicsEffect(nullptr);
    if (enabled)
        setGraphicsEffect(rounded::makeShadow(this));
}

void RoundedLabel::paintEvent(QPaintEvent *)
{
    rounded::paintBackground(this, m_backgroundColor);
}
