#include "mainwindow/AudioLevelBarsWidget.h"
#include "mainwindow/OverlayWidget.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// A parent that notes the key presses that reach it: an overlay that lets a key through would
// hand it on to its parent.
class KeyWitness : public QWidget {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        ++keys;
        event->ignore();
    }
};

// Renders without any window background, so translucent pixels keep their own alpha.
QImage render(QWidget *w)
{
    QImage image(w->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Rendering goes through premultiplied alpha, which may move a channel by one.
::testing::AssertionResult near(const QColor &actual, const QColor &expected)
{
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not "
                                         << expected.name(QColor::HexArgb).toStdString();
}

TEST(OverlayWidgetTest, SwallowsClicksAndKeysMeantForWhatIsBehindIt)
{
    KeyWitness parent;
    parent.resize(300, 200);
    auto *button = new QPushButton(QStringLiteral("behind"), &parent);
    button->setGeometry(50, 50, 200, 100);
    auto *overlay = new OverlayWidget(&parent);
    EXPECT_TRUE(overlay->isHidden());
    overlay->setGeometry(parent.rect());
    parent.show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    // The keyboard is on the control the veil is about to cover.
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    overlay->show();
    overlay->raise();

    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPoint centre = button->geometry().center();
    ASSERT_EQ(parent.childAt(centre), overlay);
    QTest::mouseClick(overlay, Qt::LeftButton, {}, centre);
    QTest::mouseDClick(overlay, Qt::LeftButton, {}, centre);
    EXPECT_EQ(clicked.count(), 0);

    // Keys go where the keyboard focus is; the veil has taken it.
    EXPECT_FALSE(button->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
    // A key that still finds the covered control (Tab can walk the focus there) goes nowhere.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(parent.keys, 0);
    EXPECT_EQ(clicked.count(), 0);

    // Without the veil the focus is back, and the same key and click reach the button.
    overlay->hide();
    EXPECT_TRUE(button->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 1);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_EQ(clicked.count(), 2);
}

// A slider that tells where its handle is drawn, so that a drag can start on it.
class GripSlider : public QSlider {
public:
    using QSlider::QSlider;
    QRect handleRect()
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    }
};

// The camera goes to sleep in the middle of a drag. The mouse goes through the window as the
// window system delivers it, so the control that took the press keeps receiving the moves and
// the release (Qt's implicit grab) even once the veil lies over it.
TEST(OverlayWidgetTest, ADragUnderwayEndsWhereItIsAndNothingStaysPressed)
{
    QWidget parent;
    parent.resize(320, 220);
    auto *slider = new GripSlider(Qt::Horizontal, &parent);
    slider->setRange(0, 1000);
    slider->setGeometry(20, 30, 280, 40);
    auto *button = new QPushButton(QStringLiteral("held"), &parent);
    button->setGeometry(20, 120, 280, 60);
    auto *overlay = new OverlayWidget(&parent);
    overlay->setGeometry(parent.rect());
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    QWindow *window = parent.windowHandle();
    ASSERT_TRUE(window);

    QSignalSpy values(slider, &QSlider::valueChanged);
    QSignalSpy released(slider, &QSlider::sliderReleased);
    const QPoint grip = slider->mapTo(&parent, slider->handleRect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, grip);
    QTest::mouseMove(window, grip + QPoint(60, 0));
    ASSERT_TRUE(slider->isSliderDown());
    ASSERT_GT(values.count(), 0) << "the drag moved nothing before the veil";
    const int reached = slider->value();
    values.clear();

    overlay->show();
    overlay->raise();
    EXPECT_FALSE(slider->isSliderDown()) << "the slider stays pressed under the veil";
    EXPECT_EQ(released.count(), 1);
    // The hand goes on moving and lets go under the veil: the slider stays where it was.
    QTest::mouseMove(window, grip + QPoint(150, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, grip + QPoint(150, 0));
    EXPECT_EQ(slider->value(), reached);
    EXPECT_EQ(values.count(), 0) << "values were sent under the veil";
    EXPECT_EQ(released.count(), 1);

    // A button held when the veil comes is let go without counting as a click.
    overlay->hide();
    QSignalSpy clicked(button, &QPushButton::clicked);
    const QPoint press = button->geometry().center();
    QTest::mousePress(window, Qt::LeftButton, {}, press);
    ASSERT_TRUE(button->isDown());
    overlay->show();
    overlay->raise();
    EXPECT_FALSE(button->isDown()) << "the button stays pressed under the veil";
    QTest::mouseRelease(window, Qt::LeftButton, {}, press);
    EXPECT_EQ(clicked.count(), 0);

    // Once the veil is gone the slider takes a new drag as ever.
    overlay->hide();
    const QPoint again = slider->mapTo(&parent, slider->handleRect().center());
    QTest::mousePress(window, Qt::LeftButton, {}, again);
    QTest::mouseMove(window, again - QPoint(60, 0));
    QTest::mouseRelease(window, Qt::LeftButton, {}, again - QPoint(60, 0));
    EXPECT_LT(slider->value(), reached);
    EXPECT_FALSE(slider->isSliderDown());
    EXPECT_EQ(released.count(), 2);
}

TEST(OverlayWidgetTest, PaintsTranslucentBlackUnderWhiteText)
{
    OverlayWidget overlay;
    overlay.resize(400, 200);
    EXPECT_EQ(overlay.text, QStringLiteral("设备已休眠"));
    EXPECT_EQ(overlay.color, QColor(0, 0, 0, 180));
    const QImage image = render(&overlay);
    EXPECT_TRUE(near(image.pixelColor(2, 2), QColor(0, 0, 0, 180)));
    EXPECT_TRUE(near(image.pixelColor(397, 197), QColor(0, 0, 0, 180)));
    int white = 0;
    for (int y = 60; y < 140; ++y)
        for (int x = 80; x < 320; ++x)
            if (image.pixelColor(x, y).lightness() > 200)
                ++white;
    EXPECT_GT(white, 50) << "the text is drawn in white across the middle";
}

struct LevelCase {
    int level;
    int lit;
};

class MeterLevelTest : public ::testing::TestWithParam<LevelCase> {};

// Probes the bottom pixel of every bar: lit bars carry the gradient, unlit ones a faint white.
TEST_P(MeterLevelTest, LightsBarsFromTheLeft)
{
    AudioLevelBarsWidget meter;
    EXPECT_EQ(meter.size(), QSize(40, 10));
    meter.level = GetParam().level;
    EXPECT_EQ(AudioLevelBarsWidget::litBars(meter.level), GetParam().lit);
    const QImage image = render(&meter);
    int lit = 0;
    for (int i = 0; i < AudioLevelBarsWidget::kBarCount; ++i) {
        const QColor c = image.pixelColor(4 * i + 1, 8);
        if (c.alpha() > 200) {
            ++lit;
            EXPECT_GT(c.blue(), 200) << "bar " << i;
            EXPECT_LT(c.red(), 120) << "bar " << i << ": near the bottom the gradient is cyan";
        } else {
            EXPECT_TRUE(near(c, QColor(255, 255, 255, 45))) << "bar " << i;
        }
    }
    EXPECT_EQ(lit, GetParam().lit);
    EXPECT_EQ(image.pixelColor(4 * 0 + 3, 8).alpha(), 0) << "a gap between bars";
}

INSTANTIATE_TEST_SUITE_P(Levels, MeterLevelTest,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{1, 1}, LevelCase{50, 5}, LevelCase{91, 10},
                                           LevelCase{100, 10}),
                         [](const ::testing::TestParamInfo<LevelCase> &info) {
                             return "Level" + std::to_string(info.param.level);
                         });

TEST(MeterTest, EnabledAndDisabledGrabsDifferAtLitAndUnlitBars)
{
    AudioLevelBarsWidget meter;
    meter.level = 30;
    const QImage enabled = render(&meter);
    meter.setEnabled(false);
    const QImage disabled = render(&meter);

    const QPoint litBar(1, 8);
    const QPoint unlitBar(4 * 8 + 1, 8);
    EXPECT_GT(enabled.pixelColor(litBar).alpha(), 200);
    EXPECT_TRUE(near(enabled.pixelColor(unlitBar), QColor(255, 255, 255, 45)));
    EXPECT_TRUE(near(disabled.pixelColor(litBar), QColor(160, 160, 160, 95)));
    EXPECT_TRUE(near(disabled.pixelColor(unlitBar), QColor(160, 160, 160, 95)));
    // The shortest bar is 4 pixels high: above it the widget stays clear.
    EXPECT_EQ(enabled.pixelColor(1, 2).alpha(), 0);
    EXPECT_TRUE(near(enabled.pixelColor(4 * 3 + 1, 1), QColor(255, 255, 255, 45))) << "the fourth bar is the full 10 pixels";
}

} // namespace
