/*
 * Draws a round on-screen stick and turns mouse input into pan and tilt values, read and written
 * through four callbacks that the owner supplies. A press on an arrow sends one step at once and
 * repeats while held, driven by the long-press timer. Dragging the knob only sets a speed per
 * axis; the move timer integrates it, so motion goes on while the mouse rests. Both paths start
 * from the value the getter returns and clamp to the ranges from setRanges. Release stops both
 * timers, drops unsent movement and centres the knob. Without all four callbacks nothing is sent.
 */
#include "widgets/CustomJoystick.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kTravel = 72;        // radius of the disc and of the knob's travel
constexpr int kKnobRadius = 24;
// The square of kKnobRadius (24 * 24), so a press can be tested against the knob without a square
// root. Change both together.
constexpr int kGrabDistanceSq = 576;
constexpr int kArrowOffset = 60;   // centre of an arrow's hit box
constexpr int kArrowHalfBox = 18;
// Tip and base lie 6 px either side of kArrowOffset, which centres the drawn triangle in its hit
// box.
constexpr int kArrowTip = 66;
constexpr int kArrowBase = 54;
// Least time between two sends on one axis while dragging. Arrow steps do not pass through this
// limit.
constexpr int kMinSendGapMs = 100;
// "Never sent": far enough in the past that the first step is never held back, whatever the
// clock's origin.
constexpr qint64 kNever = std::numeric_limits<qint64>::min() / 4;

// Gives -1, 0 or 1, so that coming to rest or starting from rest counts as a change of direction
// too: 5 to 0 differs, 5 to 9 does not.
int signClass(int v)
{
    return (v > 0) - (v < 0);
}

// The timer starts at the first call and is shared by all joysticks. Early readings are therefore
// near 0, which is why a "last sent" time of 0 could not stand for "never".
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

} // namespace

CustomJoystick::CustomJoystick(QWidget *parent)
    : QLabel(parent), m_lastPanSendMs(kNever), m_lastTiltSendMs(kNever), m_clock(monotonicMs)
{
    setStyleSheet("background-color: transparent;");
    m_moveTimer = new QTimer(this);
    // onMoveTick derives its time step from this interval, so changing it alters how often
    // movement is added up but not the speed.
    m_moveTimer->setInterval(10);
    connect(m_moveTimer, &QTimer::timeout, this, &CustomJoystick::onMoveTick);
    m_longPressTimer = new QTimer(this);
    m_longPressTimer->setInterval(m_longPressIntervalMs);
    connect(m_longPressTimer, &QTimer::timeout, this, &CustomJoystick::onLongPressTick);
}

CustomJoystick::~CustomJoystick()
{
    m_moveTimer->stop();
    m_longPressTimer->stop();
    m_moveTimer->deleteLater();
    m_longPressTimer->deleteLater();
}

QString CustomJoystick::directionName(int dir)
{
    switch (dir) {
    case Up: return QStringLiteral("Up");
    case Down: return QStringLiteral("Down");
    case Left: return QStringLiteral("Left");
    case Right: return QStringLiteral("Right");
    default: return QStringLiteral("None");
    }
}

// Each minimum must not exceed its maximum, since std::clamp requires ordered bounds. New limits
// apply from the next step, but a drag's speed follows the new range only at the next mouse move.
void CustomJoystick::setRanges(int panMin, int panMax, int tiltMin, int tiltMax)
{
    m_panMin = panMin;
    m_panMax = panMax;
    m_tiltMin = tiltMin;
    m_tiltMax = tiltMax;
}

void CustomJoystick::setPanGetter(std::function<int()> getter) { m_getPan = std::move(getter); }
void CustomJoystick::setTiltGetter(std::function<int()> getter) { m_getTilt = std::move(getter); }
void CustomJoystick::setPanSetter(std::function<void(int)> setter) { m_setPan = std::move(setter); }
void CustomJoystick::setTiltSetter(std::function<void(int)> setter) { m_setTilt = std::move(setter); }

// An empty clock brings back the built-in one, so onMoveTick can call m_clock without a check.
void CustomJoystick::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(monotonicMs);
}

// Calling an empty std::function throws, so both sending paths ask here first and treat a partial
// set as none.
bool CustomJoystick::hasCallbacks() const
{
    return m_getPan && m_getTilt && m_setPan && m_setTilt;
}

// Moves only the drawing; no setter is called. The coordinates are fractions of the travel with y
// growing downwards: x = 0.5 puts the knob 36 px right of the centre. A drag in progress has
// priority.
void CustomJoystick::setKnobPosition(double x, double y)
{
    if (m_dragging)
        return;
    x = std::clamp(x, -1.0, 1.0);
    y = std::clamp(y, -1.0, 1.0);
    if (m_centre.isNull())
        recenter();
    m_knobPos = m_centre + QPoint(static_cast<int>(x * kTravel), static_cast<int>(y * kTravel));
    update();
}

void CustomJoystick::resetKnob()
{
    if (m_dragging)
        return;
    // recenter already places the knob and repaints, so nothing is left to do after it.
    if (m_centre.isNull()) {
        recenter();
        return;
    }
    m_knobPos = m_centre;
    update();
}

void CustomJoystick::recenter()
{
    m_centre = QPoint(width() / 2, height() / 2);
    m_knobPos = m_centre;
    update();
}

// Clears speeds, unsent fractions and send times together, so a new press neither inherits old
// movement nor waits out the gap of the previous one.
void CustomJoystick::resetMotion()
{
    m_panSpeed = 0;
    m_tiltSpeed = 0;
    m_panAccum = 0.0;
    m_tiltAccum = 0.0;
    m_lastPanStep = 0;
    m_lastTiltStep = 0;
    m_lastPanSendMs = kNever;
    m_lastTiltSendMs = kNever;
}

// Needs a valid m_centre. The boxes are 36 px squares that do not overlap: the upper one spans 78
// to 43 px above the centre, the left one starts 18 px above it, so the order of the table does
// not matter.
int CustomJoystick::hitArrow(const QPoint &pos) const
{
    const struct {
        int dir;
        QPoint offset;
    } arrows[] = {{Up, {0, -kArrowOffset}}, {Down, {0, kArrowOffset}},
                  {Left, {-kArrowOffset, 0}}, {Right, {kArrowOffset, 0}}};
    for (const auto &arrow : arrows) {
        const QPoint c = m_centre + arrow.offset;
        const QRect box(c.x() - kArrowHalfBox, c.y() - kArrowHalfBox, 2 * kArrowHalfBox, 2 * kArrowHalfBox);
        if (box.contains(pos))
            return arrow.dir;
    }
    return None;
}

void CustomJoystick::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int dir = hitArrow(pos);
    m_longPressDir = dir;
    m_longPressTimer->stop();
    // Must be zero before sendDirCoord below, which takes the held time as its sign to use the
    // smaller repeat step.
    m_longPressCurTime = 0;
    resetMotion();
    qDebug().noquote() << QStringLiteral("[PTZ-DIAG] mousePress pos=(%1,%2) clickDir=%3")
                              .arg(pos.x()).arg(pos.y()).arg(directionName(dir));
    if (dir != None) {
        sendDirCoord(dir);
        m_longPressTimer->start();
    }
    // Measured from the knob, not the centre. With the knob moved off centre by setKnobPosition,
    // one press can hit an arrow and also grab the knob.
    const QPoint d = pos - m_knobPos;
    m_dragging = d.x() * d.x() + d.y() * d.y() <= kGrabDistanceSq;
    update();
}

// Held time is counted in ticks, not read from a clock. The tick that reaches the threshold only
// logs; repeats start with the next one.
void CustomJoystick::onLongPressTick()
{
    if (m_longPressCurTime >= m_longPressThresholdMs) {
        sendDirCoord(m_longPressDir);
        return;
    }
    const int before = m_longPressCurTime;
    m_longPressCurTime += m_longPressIntervalMs;
    if (before < m_longPressThresholdMs && m_longPressCurTime >= m_longPressThresholdMs)
        qDebug().noquote() << QStringLiteral("[PTZ-DIAG] longPress 进入连发, dir=%1").arg(directionName(m_longPressDir));
}

void CustomJoystick::sendDirCoord(int dir)
{
    if (!hasCallbacks())
        return;
    const int pan = m_getPan();
    const int tilt = m_getTilt();
    const bool vertical = dir == Up || dir == Down;
    const int range = vertical ? m_tiltMax - m_tiltMin : m_panMax - m_panMin;
    const bool repeating = m_longPressCurTime >= m_longPressThresholdMs;
    const double factor = repeating ? 1.0 / 70.0 : 1.0 / 35.0;
    // A single step is 1/35 of the range, a repeated one 1/70: a range of 350 gives 10, then 5.
    // The floor of 1 keeps very small ranges movable.
    const int step = std::max(1, static_cast<int>(std::round(range * factor)));

    int newPan = pan;
    int newTilt = tilt;
    switch (dir) {
    case Up: newTilt = std::clamp(tilt + step, m_tiltMin, m_tiltMax); break;
    case Down: newTilt = std::clamp(tilt - step, m_tiltMin, m_tiltMax); break;
    case Left: newPan = std::clamp(pan - step, m_panMin, m_panMax); break;
    case Right: newPan = std::clamp(pan + step, m_panMin, m_panMax); break;
    default: return;
    }

    const QString skip = QStringLiteral(" (unchanged, skip)");
    qDebug().noquote() << QStringLiteral("[PTZ-DIAG] sendDirCoord dir=%1 longPress=%2 step=%3 panRange=[%4,%5]"
                                         " tiltRange=[%6,%7] pan: %8 -> %9%10 tilt: %11 -> %12%13")
                              .arg(directionName(dir), repeating ? "true" : "false")
                              .arg(step).arg(m_panMin).arg(m_panMax).arg(m_tiltMin).arg(m_tiltMax)
                              .arg(pan).arg(newPan).arg(newPan == pan ? skip : QString())
                              .arg(tilt).arg(newTilt).arg(newTilt == tilt ? skip : QString());
    // At a limit the clamped value equals the current one, so holding an arrow there sends
    // nothing.
    if (newPan != pan)
        m_setPan(newPan);
    if (newTilt != tilt)
        m_setTilt(newTilt);
}

void CustomJoystick::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging)
        return;
    QPoint d = event->position().toPoint() - m_centre;
    // Beyond the disc the knob stays on its rim in the mouse's direction: an offset of (144, 0)
    // becomes (72, 0).
    if (d.x() * d.x() + d.y() * d.y() > kTravel * kTravel) {
        const double angle = std::atan2(d.y(), d.x());
        d = QPoint(static_cast<int>(std::cos(angle) * kTravel), static_cast<int>(std::sin(angle) * kTravel));
    }
    m_knobPos = m_centre + d;

    auto speedFor = [](int delta, int min, int max) {
        // Full deflection moves half the range per second, but at least 20 units. With a range of
        // 200, 36 px gives 100 * 36 / 72 = 50 units per second. Truncation leaves a small dead
        // zone at the centre: with the floor of 20, offsets under 4 px give 0.
        const double half = std::max(0.5 * std::max(0, max - min), 20.0);
        const int maxSpeed = static_cast<int>(half);
        return std::clamp(static_cast<int>(delta * half / kTravel), -maxSpeed, maxSpeed);
    };
    const int oldPan = m_panSpeed;
    const int oldTilt = m_tiltSpeed;
    m_panSpeed = speedFor(d.x(), m_panMin, m_panMax);
    // Screen y grows downwards while tilt grows upwards, hence the sign.
    m_tiltSpeed = speedFor(-d.y(), m_tiltMin, m_tiltMax);
    // A reversal must act at the next tick, not after the carry of the old direction drains.
    if (signClass(oldPan) != signClass(m_panSpeed)) {
        m_panAccum = 0.0;
        m_lastPanStep = 0;
        m_lastPanSendMs = kNever;
    }
    if (signClass(oldTilt) != signClass(m_tiltSpeed)) {
        m_tiltAccum = 0.0;
        m_lastTiltStep = 0;
        m_lastTiltSendMs = kNever;
    }
    // The timer keeps running between mouse events; onMoveTick stops it once speeds and remainders
    // are all zero.
    if (!m_moveTimer->isActive() && (m_panSpeed != 0 || m_tiltSpeed != 0))
        m_moveTimer->start();
    update();
}

void CustomJoystick::onMoveTick()
{
    if (!hasCallbacks())
        return;
    const int pan = m_getPan();
    const int tilt = m_getTilt();
    if (m_panSpeed == 0 && m_tiltSpeed == 0 && m_panAccum == 0.0 && m_tiltAccum == 0.0) {
        m_moveTimer->stop();
        return;
    }
    const double dt = m_moveTimer->interval() / 1000.0;
    // Fractions add up here until they make whole units. At speed 50 each tick adds 0.5, so the
    // first step of 1 goes out on the second tick; after the gap about 5 units have gathered and
    // go out as one step.
    m_panAccum += m_panSpeed * dt;
    m_tiltAccum += m_tiltSpeed * dt;

    const qint64 now = m_clock();
    const double panBefore = m_panAccum;
    const double tiltBefore = m_tiltAccum;
    // The cast truncates towards zero, so both directions behave alike. While the gap runs the
    // step is 0 and the accumulator keeps growing, so no movement is lost. kNever is a quarter of
    // the minimum so that this subtraction cannot overflow.
    const int panStep = now - m_lastPanSendMs < kMinSendGapMs ? 0 : static_cast<int>(m_panAccum);
    const int tiltStep = now - m_lastTiltSendMs < kMinSendGapMs ? 0 : static_cast<int>(m_tiltAccum);
    // Only the whole units are taken out; the fraction stays for later ticks, or slow speeds would
    // never move.
    if (panStep != 0)
        m_panAccum -= panStep;
    if (tiltStep != 0)
        m_tiltAccum -= tiltStep;

    if (panStep != 0 || tiltStep != 0) {
        const int newPan = std::clamp(pan + panStep, m_panMin, m_panMax);
        const int newTilt = std::clamp(tilt + tiltStep, m_tiltMin, m_tiltMax);
        // Pressing against a limit must not bank movement that would burst out on reversal.
        if ((newPan == m_panMin && m_panSpeed < 0) || (newPan == m_panMax && m_panSpeed > 0))
            m_panAccum = 0.0;
        if ((newTilt == m_tiltMin && m_tiltSpeed < 0) || (newTilt == m_tiltMax && m_tiltSpeed > 0))
            m_tiltAccum = 0.0;

        if (panStep != 0) {
            // Decides only whether to log: the first step after a reset and each reversal, not
            // every tick.
            if (m_lastPanStep == 0 || (m_lastPanStep > 0) != (panStep > 0))
                qDebug().noquote() << QStringLiteral("[JOY-DIAG] tick PAN sign change currentPan=%1 panSpeed=%2"
                                                     " accumBefore=%3 step=%4 newPan=%5 (lastStep=%6)")
                                          .arg(pan).arg(m_panSpeed).arg(panBefore).arg(panStep).arg(newPan)
                                          .arg(m_lastPanStep);
            m_lastPanStep = panStep;
        }
        if (tiltStep != 0) {
            if (m_lastTiltStep == 0 || (m_lastTiltStep > 0) != (tiltStep > 0))
                qDebug().noquote() << QStringLiteral("[JOY-DIAG] tick TILT sign change currentTilt=%1 tiltSpeed=%2"
                                                     " accumBefore=%3 step=%4 newTilt=%5 (lastStep=%6)")
                                          .arg(tilt).arg(m_tiltSpeed).arg(tiltBefore).arg(tiltStep).arg(newTilt)
                                          .arg(m_lastTiltStep);
            m_lastTiltStep = tiltStep;
        }
        // The send time is stamped only when a value really goes out, so a step swallowed by a
        // limit does not delay the next one.
        if (panStep != 0 && newPan != pan) {
            m_setPan(newPan);
            m_lastPanSendMs = now;
        }
        if (tiltStep != 0 && newTilt != tilt) {
            m_setTilt(newTilt);
            m_lastTiltSendMs = now;
        }
    }
    if (m_panSpeed == 0 && m_tiltSpeed == 0 && m_panAccum == 0.0 && m_tiltAccum == 0.0)
        m_moveTimer->stop();
}

// Movement gathered but not yet sent is dropped, so the motion ends with the release instead of
// trailing after it.
void CustomJoystick::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
    qDebug().noquote() << QStringLiteral("[PTZ-DIAG] mouseRelease longPressDir=%1 longPressCurTime=%2")
                              .arg(directionName(m_longPressDir)).arg(m_longPressCurTime);
    m_longPressTimer->stop();
    m_longPressCurTime = 0;
    m_longPressDir = None;
    resetMotion();
    m_moveTimer->stop();
    m_knobPos = m_centre;
    update();
}

void CustomJoystick::paintEvent(QPaintEvent *)
{
    // Covers a paint that comes before a centre is known; otherwise the disc would be drawn around
    // the widget's corner.
    if (m_centre.isNull()) {
        m_centre = QPoint(width() / 2, height() / 2);
        m_knobPos = m_centre;
        update();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setPen(Qt::NoPen);

    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawEllipse(QPointF(m_centre), kTravel, kTravel);

    const QColor knobColour = isEnabled() ? QColor(Qt::white) : QColor(Qt::gray);
    painter.setBrush(knobColour);
    painter.drawEllipse(QPointF(m_knobPos), kKnobRadius, kKnobRadius);

    const int cx = m_centre.x();
    const int cy = m_centre.y();
    const struct {
        int dir;
        QPoint tip, a, b;
    } arrows[] = {
        {Up, {cx, cy - kArrowTip}, {cx - 6, cy - kArrowBase}, {cx + 6, cy - kArrowBase}},
        {Down, {cx, cy + kArrowTip}, {cx - 6, cy + kArrowBase}, {cx + 6, cy + kArrowBase}},
        {Left, {cx - kArrowTip, cy}, {cx - kArrowBase, cy - 6}, {cx - kArrowBase, cy + 6}},
        {Right, {cx + kArrowTip, cy}, {cx + kArrowBase, cy - 6}, {cx + kArrowBase, cy + 6}},
    };
    // Drawn last, so the arrows stay visible over a deflected knob. The pressed one is blue until
    // release sets m_longPressDir to None, which matches no entry.
    for (const auto &arrow : arrows) {
        painter.setBrush(arrow.dir == m_longPressDir ? QColor(Qt::blue) : knobColour);
        painter.drawPolygon(QPolygon({arrow.tip, arrow.a, arrow.b}));
    }
}

void CustomJoystick::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The centre depends on the size and must follow it, as both hit tests and drawing use it. The
    // knob returns to the centre as well.
    recenter();
}

void CustomJoystick::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    recenter();
}
