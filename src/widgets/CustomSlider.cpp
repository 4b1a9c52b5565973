#include "widgets/CustomSlider.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The round knob of the style sheet below.
constexpr int kKnobDiameter = 24;
// Space between a text that does not fit the round knob and the ends of its pill.
constexpr int kPillPadding = 6;
// Width of the rim a knob shows while its slider has the keyboard focus.
constexpr int kFocusRim = 2;

} // namespace

CustomSlider::CustomSlider(QWidget *parent) : QSlider(parent)
{
    setAttribute(Qt::WA_StyledBackground, true);
    setMinimumHeight(40);
    applyStyle();
    connect(this, &QSlider::sliderMoved, this, &CustomSlider::snapDraggedValue);
    connect(this, &QAbstractSlider::actionTriggered, this, &CustomSlider::snapSteppedValue);
}

void CustomSlider::applyStyle()
{
    // The groove's side margins are the room a pill needs at either end of the track; the handle
    // travels inside them, so its centre still sits where the value puts it on the drawn track.
    setStyleSheet(
        QStringLiteral("QSlider::groove:horizontal { border: none; height: 2px; background: white;"
                       " border-radius: 1px; margin: 0px %1px 0px %2px; }")
            .arg(m_roomRight)
            .arg(m_roomLeft)
        // The filled part starts where the groove does, not in the room before it.
        + QStringLiteral("QSlider::sub-page:horizontal { background: red; border-radius: 1px; margin-left: %1px; }")
              .arg(m_roomLeft)
        + QStringLiteral(
        "QSlider::groove:horizontal:disabled { background: grey; }"
        "QSlider::sub-page:horizontal:disabled { background: grey; }"
        "QSlider::handle:horizontal { background: red; border: none; width: 24px; height: 24px;"
        " margin: -11px 0; border-radius: 12px; }"
        "QSlider::handle:horizontal:disabled { background: grey; border: 1px solid grey; }"
        "QSlider::handle:horizontal:hover { background: red; }"
        "QSlider::handle:horizontal:pressed { background: red; }"));
}

void CustomSlider::setTextFontSize(int size)
{
    m_textFontSize = size;
    updateEndRoom();
}

void CustomSlider::setCustomText(const QString &text)
{
    m_customText = text;
    updateEndRoom();
}

void CustomSlider::setShowCustomText(bool show)
{
    m_showCustomText = show;
    updateEndRoom();
}

QFont CustomSlider::knobFont() const
{
    QFont f = font();
    f.setPointSize(m_textFontSize);
    f.setWeight(QFont::Bold);
    return f;
}

QString CustomSlider::knobText(int value) const
{
    return m_showCustomText ? m_customText : QString::number(value);
}

int CustomSlider::overhang(const QString &text) const
{
    if (text.isEmpty())
        return 0;
    const QFontMetricsF metrics(knobFont(), this);
    // The text fits when the corners of its inked box lie inside the circle, a pixel in from its
    // antialiased edge.
    const QRectF ink = metrics.tightBoundingRect(text);
    const qreal radius = kKnobDiameter / 2.0 - 1.0;
    const qreal halfWidth = ink.width() / 2.0;
    const qreal halfHeight = ink.height() / 2.0;
    if (halfWidth * halfWidth + halfHeight * halfHeight <= radius * radius)
        return 0;
    const qreal pill = std::max(metrics.horizontalAdvance(text), ink.width()) + 2 * kPillPadding;
    return std::max(1, static_cast<int>(std::ceil((pill - kKnobDiameter) / 2.0)));
}

void CustomSlider::updateEndRoom()
{
    int left = 0;
    int right = 0;
    if (orientation() == Qt::Horizontal) {
        if (m_showCustomText) {
            // The texts at the ends are not known beforehand. The room only grows, so that the
            // track does not shift under the knob while a drag changes the text's length.
            left = std::max(m_roomLeft, overhang(m_customText));
            right = std::max(m_roomRight, overhang(m_customText));
        } else {
            left = overhang(QString::number(minimum()));
            right = overhang(QString::number(maximum()));
        }
    }
    if (left == m_roomLeft && right == m_roomRight)
        return;
    m_roomLeft = left;
    m_roomRight = right;
    applyStyle();
}

void CustomSlider::sliderChange(SliderChange change)
{
    QSlider::sliderChange(change);
    if (change == SliderRangeChange || change == SliderOrientationChange) {
        // A new range starts the custom text's room afresh.
        if (m_showCustomText) {
            m_roomLeft = m_roomRight = 0;
            applyStyle();
        }
        updateEndRoom();
    }
}

void CustomSlider::changeEvent(QEvent *event)
{
    QSlider::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateEndRoom();
}

int CustomSlider::snapped(int v) const
{
    const int step = singleStep();
    int s = v;
    // A step of 0 or less has no grid to snap to; the value stays as it is.
    if (step > 0)
        s = static_cast<int>(std::round(static_cast<double>(v) / step) * step);
    return std::max(minimum(), std::min(maximum(), s));
}

void CustomSlider::snapDraggedValue(int v)
{
    // setValue during a drag reports the snapped position as another move; that one is ours.
    if (m_snapping)
        return;
    m_snapping = true;
    const int r = snapped(v);
    setValue(r);
    m_snapping = false;
    emit calibratedValue(r);
}

void CustomSlider::snapSteppedValue(int action)
{
    // A drag has been snapped and reported on its way here, and a value the program sets is no
    // action at all. What is left, a click on the track or a key, moves the knob as far as the
    // user asked: it must go where a drag would have put it, and be reported like one, or the
    // knob shows a value nobody else hears of.
    if (action == SliderNoAction || m_snapping || (action == SliderMove && isSliderDown()))
        return;
    // The position holds the step's target; the value follows it once this returns.
    const int before = value();
    const int r = snapped(sliderPosition());
    if (r == before) {
        // Snapped back where it was (a step smaller than the grid's, or at an end): nothing moves.
        setSliderPosition(r);
        return;
    }
    setValue(r);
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
    QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const QString text = knobText(value());
    const int grow = orientation() == Qt::Horizontal ? overhang(text) : 0;
    if (grow > 0) {
        // Same height and centre as the round knob the style drew, wider by the text's overhang.
        const QRectF pill = QRectF(handle).adjusted(-grow, 0, grow, 0);
        const qreal radius = pill.height() / 2.0;
        QPainterPath shape;
        shape.addRoundedRect(pill, radius, radius);
        if (isEnabled()) {
            painter.fillPath(shape, QColor(Qt::red));
        } else {
            const QColor grey(0x80, 0x80, 0x80);
            painter.fillPath(shape, grey);
            painter.setPen(QPen(grey, 1));
            painter.drawPath(shape);
        }
        handle = pill.toAlignedRect();
    }
    if (hasFocus()) {
        // The arrow keys move a slider with the keyboard focus; a white rim on the knob tells which
        // one, as the white frame does on the lists. Drawn inside the knob's edge, so that a knob at
        // either end of the track keeps it whole.
        const QRectF rim = QRectF(handle).adjusted(kFocusRim / 2.0, kFocusRim / 2.0, -kFocusRim / 2.0,
                                                   -kFocusRim / 2.0);
        const qreal radius = rim.height() / 2.0;
        painter.setPen(QPen(Qt::white, kFocusRim));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rim, radius, radius);
    }
    painter.setFont(knobFont());
    painter.setPen(isEnabled() ? Qt::white : Qt::black);
    painter.drawText(handle, Qt::AlignCenter, text);
}
