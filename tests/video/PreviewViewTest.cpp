/*
 * Drives a 640x360 camera preview widget shown offscreen and checks two things: what reaches its
 * render window and which signals it emits. The setter tests read the window's request counter,
 * call the widget, then compare the growth of the counter and the picture state the window now
 * holds. The drag tests feed mouse steps in through the window or through the overlay widget, and
 * expect the same signals from either road. Signals are compared as lines of text, so order, count
 * and arguments are checked at once. Each test gets a fresh widget, so counters and view state do
 * not carry over.
 */
#include "ProcessorStandIns.h"

#include "support/SignalRecorder.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"

#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Stands outside the unnamed namespace, so that a friend declaration in the widget's header can
// name it. It dereferences without a null check: use it only on a widget that has all three parts.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &w) { return *w.m_rhiWindow; }
    static QWidget &overlay(CameraVideoWidget &w) { return *w.m_inputMask; }
    static QWidget &container(CameraVideoWidget &w) { return *w.m_container; }
};

namespace {

using Access = CameraVideoWidgetTestAccess;

// The widget shown offscreen, its preview window drawing nothing.
class PreviewView : public testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the widget is made, so that the window inside it finds this backend already
        // chosen.
        RhiVideoWindow::setBackend(RhiVideoWindow::Backend::Null);
        widget = std::make_unique<CameraVideoWidget>();
        widget->resize(640, 360);
        widget->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends input to
        // a window that did not appear.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(widget.get()));
    }
    void TearDown() override { widget.reset(); }

    RhiVideoWindow &window() { return Access::window(*widget); }
    RhiVideoWindow::PictureState shown() { return window().pictureState(); }
    // A running total, not a count for one test step: take it before and after the calls in
    // question and compare the difference.
    int pushes() { return window().updateRequests(); }

    // Emissions of the view's own signals as readable lines.
    QStringList viewSignals(const test::SignalRecorder &recorder) const
    {
        // A signal without a branch below is given as its bare name, as previewDragStarted is.
        QStringList lines;
        for (const auto &e : recorder.emissions()) {
            QString line = QString::fromLatin1(e.name);
            if (e.name == "previewDragDelta") {
                const QPoint d = e.args[0].toPoint();
                const QSize v = e.args[1].toSize();
                // A move of (3,4) in a 640x360 view reads "previewDragDelta(3,4 in 640x360)".
                line += QStringLiteral("(%1,%2 in %3x%4)").arg(d.x()).arg(d.y()).arg(v.width()).arg(v.height());
            } else if (e.name == "panoramaOffsetChanged") {
                // Doubles are written in their short form, so -1.0 reads "-1" and 0.25 stays
                // "0.25".
                line += QStringLiteral("(%1,%2)").arg(e.args[0].toDouble()).arg(e.args[1].toDouble());
            }
            lines << line;
        }
        return lines;
    }

    standin::StandInScope standIns;
    std::unique_ptr<CameraVideoWidget> widget;
};

// ---- setters ---------------------------------------------------------------------------------

struct RotationCase {
    int from;
    int asked;
    // The expected angle after folding into 0 to 359.
    int stored;
    // Whether asking for the angle must cost one update request; false where it folds to the angle
    // already set.
    bool pushed;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const RotationCase &c, std::ostream *out)
{
    *out << c.asked << " at " << c.from;
}

class Rotation : public PreviewView, public testing::WithParamInterface<RotationCase> {};

TEST_P(Rotation, IsFoldedAndPushedOnlyWhenItChanges)
{
    const RotationCase c = GetParam();
    widget->setRotation(c.from);
    // Taken after the starting angle is set, so that a push made by that first call is not
    // counted.
    const int before = pushes();
    widget->setRotation(c.asked);
    EXPECT_EQ(widget->rotation(), c.stored);
    EXPECT_EQ(pushes() - before, c.pushed ? 1 : 0);
    EXPECT_EQ(shown().rotation, c.stored);
}

// -90 + 360 is 270 and 450 - 360 is 90, both new angles at 0. 360 folds to 0 and -270 to 90, each
// the angle already there, so nothing is pushed.
INSTANTIATE_TEST_SUITE_P(Angles, Rotation,
                         testing::Values(RotationCase{0, -90, 270, true}, RotationCase{0, 450, 90, true},
                                         RotationCase{0, 360, 0, false}, RotationCase{90, -270, 90, false},
                                         RotationCase{270, 720, 0, true}),
                         [](const testing::TestParamInfo<RotationCase> &info) {
                             // GoogleTest allows no minus sign in a test name, so the sign is
                             // spelled out: -90 asked at 0 becomes "To90MinusAt0".
                             return "To" + std::to_string(info.param.asked < 0 ? -info.param.asked : info.param.asked)
                                 + (info.param.asked < 0 ? "Minus" : "") + "At" + std::to_string(info.param.from);
                         });

TEST_F(PreviewView, MirrorsArePushedOnlyWhenTheyChange)
{
    const int before = pushes();
    // Both mirrors start off, so these two calls change nothing.
    widget->setMirrorH(false);
    widget->setMirrorV(false);
    EXPECT_EQ(pushes(), before);
    widget->setMirrorH(true);
    widget->setMirrorV(true);
    // One request for each setter: the two changes are not gathered into one.
    EXPECT_EQ(pushes(), before + 2);
    EXPECT_TRUE(shown().mirrorH);
    EXPECT_TRUE(shown().mirrorV);
}

TEST_F(PreviewView, OffsetIsClampedStoredAndEmittedEvenWhenUnchanged)
{
    test::SignalRecorder recorder(widget.get(), "panorama");
    // Each axis is held to -1..1, so this gives (1,-1). The repeat stores the same pair and must
    // still emit. Panorama mode is not turned on in this test: the offset is kept and shown
    // without it.
    widget->setPanoramaOffset(2.5, -3);
    widget->setPanoramaOffset(2.5, -3);
    widget->setPanoramaOffset(0.25, -0.5);
    EXPECT_EQ(viewSignals(recorder), QStringList({QStringLiteral("panoramaOffsetChanged(1,-1)"),
                                                  QStringLiteral("panoramaOffsetChanged(1,-1)"),
                                                  QStringLiteral("panoramaOffsetChanged(0.25,-0.5)")}));
    EXPECT_EQ(shown().panX, 0.25);
    EXPECT_EQ(shown().panY, -0.5);

    widget->resetPanoramaOffset();
    EXPECT_EQ(viewSignals(recorder).last(), QStringLiteral("panoramaOffsetChanged(0,0)"));
    EXPECT_EQ(shown().panX, 0.0);
}

struct ZoomCase {
    const char *name;
    bool panorama;
    double zoomBefore; // reached first with (0, 100, ·) in panorama mode
    int minimum, maximum, value;
    // The expected zoom, between 1 and 5.
    double zoom;
    // False where the call must also bring the pan back to the centre.
    bool panKept;
    bool pushed;
};

void PrintTo(const ZoomCase &c, std::ostream *out)
{
    *out << c.name;
}

class Zoom : public PreviewView, public testing::WithParamInterface<ZoomCase> {};

TEST_P(Zoom, MapsTheControlRangeToOneToFive)
{
    const ZoomCase c = GetParam();
    widget->setPanoramaMode(true);
    // The inverse of the mapping under test: over 0 to 100 the zoom is 1 + value / 25, so a zoom
    // of 3.0 is reached with the value 50.
    widget->setPanoramaZoom(0, 100, int((c.zoomBefore - 1.0) * 25.0));
    widget->setPanoramaOffset(0.5, -0.25);
    widget->setPanoramaMode(c.panorama);
    // Set again because turning panorama mode off clears the pan; without this the case outside
    // panorama would start from (0,0) and could not show that the pan is kept.
    widget->setPanoramaOffset(0.5, -0.25);

    const int before = pushes();
    widget->setPanoramaZoom(c.minimum, c.maximum, c.value);
    EXPECT_DOUBLE_EQ(widget->zoom(), c.zoom);
    EXPECT_DOUBLE_EQ(shown().zoom, c.zoom);
    // The pan is cleared when the zoom comes down to 1, not whenever it is 1: "back to one" loses
    // it, "one again" keeps it.
    EXPECT_EQ(widget->panX(), c.panKept ? 0.5 : 0.0);
    EXPECT_EQ(widget->panY(), c.panKept ? -0.25 : 0.0);
    EXPECT_EQ(shown().panX, widget->panX());
    // A zoom that also clears the pan still costs a single request.
    EXPECT_EQ(pushes() - before, c.pushed ? 1 : 0);
}

// 50 of 100 gives 1 + 4 * 0.5 = 3; 150 is held to the top of the range and gives 5; a range with
// equal ends gives 1. Outside panorama the zoom stays at 1, yet a request is expected, unlike "one
// again", which expects none.
INSTANTIATE_TEST_SUITE_P(
    Values, Zoom,
    testing::Values(ZoomCase{"middle", true, 1.0, 0, 100, 50, 3.0, true, true},
                    ZoomCase{"above the range", true, 1.0, 0, 100, 150, 5.0, true, true},
                    ZoomCase{"back to one", true, 3.0, 0, 100, 0, 1.0, false, true},
                    ZoomCase{"one again", true, 1.0, 0, 100, 0, 1.0, true, false},
                    ZoomCase{"empty range", true, 3.0, 10, 10, 10, 1.0, false, true},
                    ZoomCase{"outside panorama", false, 1.0, 0, 100, 50, 1.0, true, true}),
    [](const testing::TestParamInfo<ZoomCase> &info) {
        // Spaces are dropped because test names cannot hold them, so names must still differ
        // without them.
        std::string name;
        for (const char *p = info.param.name; *p; ++p)
            if (*p != ' ')
                name += *p;
        return name;
    });

TEST_F(PreviewView, TurningPanoramaOffResetsTheViewAndEndsTheDrag)
{
    widget->setPanoramaMode(true);
    widget->setPanoramaZoom(0, 100, 50);
    widget->setPanoramaOffset(0.5, 0.5);
    widget->onRhiMousePressed(Qt::LeftButton, QPointF(10, 10));
    // Fatal, because the check below that the drag has ended proves nothing unless one had begun.
    ASSERT_TRUE(widget->isDragging());

    widget->setPanoramaMode(false);
    EXPECT_EQ(widget->zoom(), 1.0);
    EXPECT_EQ(widget->panX(), 0.0);
    EXPECT_EQ(widget->panY(), 0.0);
    EXPECT_FALSE(widget->isDragging());
    EXPECT_EQ(shown().zoom, 1.0);
    EXPECT_EQ(shown().panX, 0.0);

    // An offset set while the mode is off must survive turning it on, whereas turning it off
    // clears the offset.
    widget->setPanoramaOffset(0.5, 0.5);
    widget->setPanoramaMode(true);
    EXPECT_EQ(widget->zoom(), 1.0);
    EXPECT_EQ(widget->panX(), 0.5) << "turning it on changes nothing else";
}

// ---- drags -----------------------------------------------------------------------------------

enum class Source { PreviewWindow, Overlay };

// One mouse step, delivered with QTest to the source; `again` delivers it a second time as the
// preview window's second input road would.
struct Step {
    // The order matters: deliver() uses the value as an index into its table of event types.
    enum Kind { Press, Move, Release } kind;
    QPoint pos;
    // Not used for a move.
    Qt::MouseButton button = Qt::LeftButton;
    bool again = false;
};

struct DragCase {
    const char *name;
    std::vector<Step> steps;
    // The complete list of drag signals, in order; an empty list means that none may come.
    QStringList expected;
};

void PrintTo(const DragCase &c, std::ostream *out)
{
    *out << c.name;
}

class Drag : public PreviewView, public testing::WithParamInterface<std::tuple<Source, DragCase>> {
protected:
    // Sends one step to the chosen source. For the window, the repeat is its signal emitted
    // directly, past Qt's event delivery; for the overlay, it is a second event sent to the
    // widget.
    void deliver(Source source, const Step &step)
    {
        if (source == Source::PreviewWindow) {
            QWindow *w = &window();
            switch (step.kind) {
            case Step::Press:
                QTest::mousePress(w, step.button, {}, step.pos);
                if (step.again)
                    emit window().mousePressed(step.button, QPointF(step.pos));
                break;
            case Step::Move:
                QTest::mouseMove(w, step.pos);
                if (step.again)
                    emit window().mouseMoved(QPointF(step.pos));
                break;
            case Step::Release:
                QTest::mouseRelease(w, step.button, {}, step.pos);
                if (step.again)
                    emit window().mouseReleased(step.button, QPointF(step.pos));
                break;
            }
            return;
        }
        QWidget *overlay = &Access::overlay(*widget);
        switch (step.kind) {
        case Step::Press:
            QTest::mousePress(overlay, step.button, {}, step.pos);
            break;
        case Step::Move:
            QTest::mouseMove(overlay, step.pos);
            break;
        case Step::Release:
            QTest::mouseRelease(overlay, step.button, {}, step.pos);
            break;
        }
        if (step.again) {
            // The repeat goes to the overlay directly: Qt's own input handling may fold a second
            // press or release of the same button before it reaches a widget.
            static const QEvent::Type types[] = {QEvent::MouseButtonPress, QEvent::MouseMove,
                                                 QEvent::MouseButtonRelease};
            // In Qt, buttons() is the state after the event: a press counts its own button, a
            // release no longer does.
            const Qt::MouseButtons held = step.kind == Step::Press ? Qt::MouseButtons(step.button) : Qt::NoButton;
            QMouseEvent copy(types[step.kind], QPointF(step.pos), overlay->mapToGlobal(QPointF(step.pos)),
                             step.kind == Step::Move ? Qt::NoButton : step.button, held, Qt::NoModifier);
            // Handled before the call returns, so an event on the stack is enough.
            QCoreApplication::sendEvent(overlay, &copy);
        }
    }
};

TEST_P(Drag, GivesStartDeltasAndFinish)
{
    const auto &[source, c] = GetParam();
    test::SignalRecorder recorder(widget.get(), "previewDrag");
    for (const Step &step : c.steps)
        deliver(source, step);
    EXPECT_EQ(viewSignals(recorder), c.expected) << c.name;
    // The expected deltas name 640x360, so they hold only while the container has that size.
    EXPECT_EQ(Access::container(*widget).size(), QSize(640, 360));
}

// Defined above the instantiation that uses them, since statics of one file are initialized in
// order.
const QString kStarted = QStringLiteral("previewDragStarted");
const QString kFinished = QStringLiteral("previewDragFinished");
QString delta(int x, int y)
{
    return QStringLiteral("previewDragDelta(%1,%2 in 640x360)").arg(x).arg(y);
}

// Deltas run from the last position, not from the press: (103,104) to (90,120) is (-13,16). When
// steps come twice, start and finish are emitted twice, but the second move covers no distance and
// gives no delta.
INSTANTIATE_TEST_SUITE_P(
    Sources, Drag,
    testing::Combine(
        testing::Values(Source::PreviewWindow, Source::Overlay),
        testing::Values(
            DragCase{"press moves release",
                     {{Step::Press, {100, 100}}, {Step::Move, {103, 104}}, {Step::Move, {90, 120}},
                      {Step::Release, {90, 120}}},
                     {kStarted, delta(3, 4), delta(-13, 16), kFinished}},
            DragCase{"every step twice",
                     {{Step::Press, {50, 60}, Qt::LeftButton, true},
                      {Step::Move, {58, 60}, Qt::LeftButton, true},
                      {Step::Release, {58, 60}, Qt::LeftButton, true}},
                     {kStarted, kStarted, delta(8, 0), kFinished, kFinished}},
            DragCase{"right button",
                     {{Step::Press, {10, 10}, Qt::RightButton}, {Step::Move, {40, 40}},
                      {Step::Release, {40, 40}, Qt::RightButton}},
                     {}},
            DragCase{"moves without a press", {{Step::Move, {10, 10}}, {Step::Move, {30, 20}}}, {}})),
    [](const testing::TestParamInfo<std::tuple<Source, DragCase>> &info) {
        // "press moves release" from the window becomes "WindowPressMovesRelease". The source is
        // part of the name because each case runs once for each source.
        std::string name = std::get<0>(info.param) == Source::PreviewWindow ? "Window" : "Overlay";
        bool upper = true;
        for (const char *p = std::get<1>(info.param).name; *p; ++p) {
            if (*p == ' ') {
                upper = true;
                continue;
            }
            // toupper is undefined for negative values, which a plain char may hold, hence the
            // cast.
            name += upper ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        }
        return name;
    });

TEST_F(PreviewView, WindowPositionsAreRoundedToTheNearestPixel)
{
    test::SignalRecorder recorder(widget.get(), "previewDrag");
    // Rounds to (10,11), so the next move goes one to the right and none down. Cutting off the
    // fractions would give (10,10) and then (10,11), a step down instead.
    widget->onRhiMousePressed(Qt::LeftButton, QPointF(10.4, 10.6));
    widget->handlePreviewDragMove(QPointF(10.6, 11.4)); // (11, 11): one to the right
    widget->handlePreviewDragMove(QPointF(10.5, 10.5)); // (11, 11) again: nothing
    EXPECT_EQ(viewSignals(recorder), QStringList({kStarted, delta(1, 0)}));
}

TEST_F(PreviewView, OverlaySwallowsEveryButtonAndCoversTheWidget)
{
    QWidget &overlay = Access::overlay(*widget);
    EXPECT_EQ(overlay.geometry(), widget->rect());
    test::SignalRecorder recorder(widget.get(), "previewDrag");
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), overlay.mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    // Qt events start out accepted; clearing the flag first makes the check below depend on how
    // the event was handled.
    right.ignore();
    EXPECT_TRUE(QCoreApplication::sendEvent(&overlay, &right));
    EXPECT_TRUE(right.isAccepted());
    EXPECT_FALSE(widget->isDragging());
    EXPECT_TRUE(recorder.emissions().empty());

    widget->resize(800, 450);
    // Lets pending resize and layout events run before the geometry is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(overlay.geometry(), QRect(0, 0, 800, 450));
    // Qt keeps sibling widgets in stacking order within children(), and raise() moves one to the
    // end, so the last widget found is the topmost.
    QWidget *top = nullptr;
    for (QObject *child : widget->children())
        if (auto *w = qobject_cast<QWidget *>(child))
            top = w;
    EXPECT_EQ(top, &overlay) << "the overlay stays above the window container";
}

} // namespace
