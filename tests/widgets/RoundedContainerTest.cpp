/*
 * Renders the two rounded containers off screen and probes single pixels, then checks the drop
 * shadow as an object and as a picture. Both container types run through one probe table, with
 * factories that build them with the shadow off so that only the fill is measured. The remaining
 * tests cover window attributes, replacing the shadow effect without leftovers, and the darkening
 * it causes in the transparent band around the fill.
 */
#include "TestInput.h"

#include "widgets/RoundedLabel.h"
#include "widgets/RoundedWidget.h"

#include <QGraphicsDropShadowEffect>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Its channels add up to 370, far from black, so neither dark text nor the shadow can be mistaken
// for it.
const QColor kFill(30, 140, 200);

// For the corner probe (16, 16) the arc's centre is (27, 27): the pixel's middle lies 10.5 away on
// both axes, about 14.8 in all, which is more than the radius 12, so it must be clear. (27, 16) is
// where the straight edge begins and must be filled.
struct Probe {
    QPoint at;
    bool filled;
};

// The fill covers exactly the rectangle (15, 15)-(85, 45) with corner radius 12; the band and
// the cut corners stay transparent.
const Probe kProbes[] = {
    {{50, 30}, true},  {{15, 30}, true},  {{84, 30}, true},  {{50, 15}, true},  {{50, 44}, true},
    {{27, 16}, true},  {{16, 27}, true},  {{5, 5}, false},   {{14, 30}, false}, {{85, 30}, false},
    {{50, 14}, false}, {{50, 45}, false}, {{16, 16}, false}, {{83, 43}, false}, {{83, 16}, false},
    {{16, 43}, false}, {{99, 59}, false},
};

using Factory = std::function<std::unique_ptr<QWidget>()>;

struct Container {
    const char *name;
    // A recipe instead of a widget: GoogleTest copies its parameters, which a unique_ptr does not
    // allow, and a QWidget may only be built once the application object exists.
    Factory make;
};

void PrintTo(const Container &c, std::ostream *os)
{
    *os << c.name;
}

class RoundedFill : public ::testing::TestWithParam<Container> {};

TEST_P(RoundedFill, FillsOnlyTheRoundedAreaInsideTheBand)
{
    std::unique_ptr<QWidget> widget = GetParam().make();
    // With a band of 15 this leaves pixels 15..84 across and 15..44 down for the fill, which the
    // probes are laid out for.
    widget->resize(100, 60);
    widget->show();
    const QImage image = test::grabImage(widget.get());
    // Also makes sure that one widget unit is one image pixel; a scaled picture would shift the
    // probes.
    ASSERT_EQ(image.size(), QSize(100, 60));
    for (const Probe &probe : kProbes) {
        const QColor got = image.pixelColor(probe.at);
        // Filled pixels are compared by colour, the others only by alpha, with a little room below
        // 40 for smoothed edges.
        if (probe.filled)
            EXPECT_TRUE(test::near(got, kFill)) << "inside at " << probe.at.x() << "," << probe.at.y()
                                                << " got " << got.name(QColor::HexArgb).toStdString();
        else
            EXPECT_LT(got.alpha(), 40) << "band at " << probe.at.x() << "," << probe.at.y()
                                       << " got " << got.name(QColor::HexArgb).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, RoundedFill,
    ::testing::Values(
        Container{"RoundedWidget",
                  [] {
                      auto w = std::make_unique<RoundedWidget>();
                      w->setBackgroundColor(kFill);
                      // The shadow paints into the band and would spoil the probes that expect it
                      // clear.
                      w->setShadowEnabled(false);
                      return std::unique_ptr<QWidget>(std::move(w));
                  }},
        // Text on the label must never be drawn: a big black text would show inside the fill.
        Container{"RoundedLabelWithText",
                  [] {
                      auto w = std::make_unique<RoundedLabel>();
                      // Without it a top-level label would be grabbed over an opaque window
                      // background, and the band could not come out transparent.
                      w->setAttribute(Qt::WA_TranslucentBackground, true);
                      w->setBackgroundColor(kFill);
                      w->setShadowEnabled(false);
                      w->setText("████████");
                      w->setStyleSheet("color: black; font-size: 40px;");
                      // Centred, so that drawn text would cover the probe at (50, 30).
                      w->setAlignment(Qt::AlignCenter);
                      return std::unique_ptr<QWidget>(std::move(w));
                  }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RoundedWidget, IsAFramelessTranslucentWindowWithTheThemeShadow)
{
    RoundedWidget top;
    EXPECT_TRUE(top.isWindow());
    EXPECT_TRUE(top.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(top.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(top.hasMouseTracking());
    EXPECT_EQ(top.backgroundColor(), QColor(Qt::white));

    QWidget parent;
    // Declared after its parent and so destroyed first; the other way round the parent would
    // delete an object on the stack.
    RoundedWidget child(&parent);
    EXPECT_FALSE(child.isWindow());
}

// Turning the shadow off and on must leave exactly one effect with the theme's values, and the
// old one deleted rather than leaked or stacked.
TEST(RoundedContainers, ShadowToggleLeavesOneFreshEffect)
{
    RoundedWidget widget;
    RoundedLabel label;
    for (QWidget *w : {static_cast<QWidget *>(&widget), static_cast<QWidget *>(&label)}) {
        // A QPointer turns null when its object is destroyed, which lets the test see the deletion
        // after the toggle.
        QPointer<QGraphicsEffect> first = w->graphicsEffect();
        ASSERT_TRUE(first);
        // setShadowEnabled belongs to each container class and not to QWidget, hence the casts.
        if (auto *rw = qobject_cast<RoundedWidget *>(w)) {
            rw->setShadowEnabled(false);
            EXPECT_EQ(w->graphicsEffect(), nullptr);
            rw->setShadowEnabled(true);
        } else {
            auto *rl = qobject_cast<RoundedLabel *>(w);
            rl->setShadowEnabled(false);
            EXPECT_EQ(w->graphicsEffect(), nullptr);
            rl->setShadowEnabled(true);
        }
        // No event loop runs in between, so the old effect must be deleted directly and not
        // through deleteLater.
        EXPECT_TRUE(first.isNull());
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(w->graphicsEffect());
        ASSERT_NE(shadow, nullptr);
        EXPECT_EQ(shadow->blurRadius(), 15);
        EXPECT_EQ(shadow->offset(), QPointF(0, 0));
        EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 80));
        // Finds an old effect that is no longer installed but still hangs on the widget as a
        // child.
        EXPECT_EQ(w->findChildren<QGraphicsEffect *>().size(), 1);
    }
}

// The shadow falls into the band: next to the fill the band is darkened, far from it it is clear.
TEST(RoundedWidget, ShadowDarkensTheBandNextToTheFill)
{
    RoundedWidget widget;
    widget.setBackgroundColor(kFill);
    widget.resize(100, 60);
    widget.show();
    const QImage image = test::grabImage(&widget);
    // Two pixels left of the fill, which starts at x = 15. The shadow is black, so the channels
    // must add up to little here, and the far corner must be more transparent.
    const QColor nearFill = image.pixelColor(13, 30);
    EXPECT_GT(nearFill.alpha(), 0);
    EXPECT_LT(nearFill.red() + nearFill.green() + nearFill.blue(), 60);
    EXPECT_LT(image.pixelColor(0, 0).alpha(), nearFill.alpha());
}

} // namespace
