// The window's captions in both languages: every text shows whole, every control of a tab page
// sits inside the panel with its margin, and the preview toolbar's widgets sit side by side. English
// texts are longer than the Chinese ones the sizes were first chosen for, so fixed widths that fit
// one language clip the other.
#include "WindowFixture.h"

#include "app/ApplicationFont.h"
#include "app/TranslationManager.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"
#include "support/DrawnText.h"
#include "support/TestEnvironment.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using windowtest::WindowFixture;
using A = MainWindowTestAccess;

namespace {

// Layouts run from posted events; a size is only final once the loop has nothing left to do.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::string rect(const QWidget *widget)
{
    const QRect r = widget->geometry();
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

QString describe(const QWidget *widget, const QString &text)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), text, widget->objectName());
}

// The room a button's style leaves for its caption: inside its border and padding.
int contentWidth(const QAbstractButton *button)
{
    if (const auto *push = qobject_cast<const QPushButton *>(button)) {
        QStyleOptionButton option;
        option.initFrom(push);
        option.text = push->text();
        return push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
    }
    return button->contentsRect().width();
}

// The visible texts of the window that do not fit the room their widget got.
QStringList clippedCaptions(const QWidget *window)
{
    QStringList clipped;
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(widget)) {
            if (label->text().isEmpty() || label->wordWrap() || label->textFormat() == Qt::RichText)
                continue;
            const QFontMetrics metrics(label->font());
            const int needed = metrics.horizontalAdvance(label->text());
            if (metrics.height() > label->contentsRect().height())
                clipped << describe(label, label->text()) + QStringLiteral(" is %1 high").arg(label->contentsRect().height());
            else if (needed > label->contentsRect().width())
                clipped << describe(label, label->text()) + QStringLiteral(" needs %1, has %2").arg(needed).arg(label->contentsRect().width());
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
            const auto *tool = qobject_cast<const QToolButton *>(button);
            if (button->text().isEmpty() || (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly))
                continue;
            const int needed = QFontMetrics(button->font()).horizontalAdvance(button->text());
            const int room = contentWidth(button);
            if (needed > room)
                clipped << describe(button, button->text()) + QStringLiteral(" needs %1, has %2").arg(needed).arg(room);
        }
    }
    return clipped;
}

// The widgets of a tab page that stick out sideways: past the margins of the layout that placed
// them, or out of the part of the page the scroll area shows. A row whose fixed parts need more
// than the panel's width runs past the right edge, where the panel cuts it off.
QStringList overhanging(const QScrollArea *area)
{
    QStringList out;
    const QWidget *page = area->widget();
    const auto where = [](const QWidget *w, const QRect &r) {
        return describe(w, QString()) + QStringLiteral(" spans %1..%2").arg(r.left()).arg(r.right());
    };
    if (page->width() > area->viewport()->width())
        out << where(page, page->rect()) + QStringLiteral(", shown %1").arg(area->viewport()->width());
    for (const QWidget *widget : page->findChildren<QWidget *>()) {
        const QWidget *parent = widget->parentWidget();
        if (!widget->isVisible() || !parent->layout() || parent->layout()->indexOf(widget) < 0)
            continue;
        const QRect room = parent->rect().marginsRemoved(parent->layout()->contentsMargins());
        const QRect r = widget->geometry();
        if (r.left() < room.left() || r.right() > room.right())
            out << where(widget, r) + QStringLiteral(" in %1 with room %2..%3")
                                          .arg(describe(parent, QString()))
                                          .arg(room.left())
                                          .arg(room.right());
    }
    return out;
}

class WindowLayoutTest : public WindowFixture, public ::testing::WithParamInterface<const char *> {};

TEST_P(WindowLayoutTest, EveryCaptionShowsWholeAndTheToolbarWidgetsSitSideBySide)
{
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam())));
    QApplication::setFont(applicationFont());
    // The simulated rig's microphone, whose name is longer than the audio input list is wide.
    platform::sim::SimAudioEndpoint microphone;
    microphone.id = QStringLiteral("{0.0.1.00000000}.{cam-mic}");
    microphone.name = QStringLiteral("Microphone (Kestrova Live Camera)");
    m_rig->addAudioEndpoint(microphone);
    MainWindow *window = makeWindow();
    window->show();
    // The window opens narrow with the preview off; the toolbar only shows beside the preview.
    ASSERT_TRUE(QTest::qWaitFor([this] { return access().get(A::m_cameraReady); }, 5000));
    access().get(A::m_previewSwitch)->setChecked(true);
    settle();
    ASSERT_TRUE(access().get(A::m_previewPanel)->isVisible());

    QTabWidget *tabs = access().get(A::m_tabWidget);
    for (int page : {0, 1, 2}) {
        SCOPED_TRACE(tabs->tabText(page).toStdString());
        tabs->setCurrentIndex(page);
        settle();
        EXPECT_EQ(clippedCaptions(window).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(overhanging(qobject_cast<QScrollArea *>(tabs->widget(page))).join(QLatin1Char('\n')).toStdString(), "");
    }

    // The settings page's rows stay inside the window: a drop-down past the panel's edge is cut off.
    tabs->setCurrentIndex(2);
    settle();
    QComboBox *audio = access().get(A::m_audioInputCombo);
    const QRect inside = window->rect().marginsRemoved(QMargins(15, 15, 15, 15));
    const QRect audioRect(audio->mapTo(window, QPoint(0, 0)), audio->size());
    EXPECT_TRUE(inside.contains(audioRect)) << "audio input at " << audioRect.x() << ".." << audioRect.right()
                                            << ", the panel ends at " << inside.right();
    // The chosen name, longer than the box, shows its beginning and "…", and whole in the tooltip.
    {
        const QSignalBlocker blocker(audio);
        audio->setCurrentIndex(audio->findText(microphone.name));
    }
    ASSERT_EQ(audio->currentText(), microphone.name);
    QString painted;
    QRectF ink;
    for (const test::DrawnText &item : test::drawnTexts(audio)) {
        painted += item.text;
        ink = ink.isNull() ? item.box : ink.united(item.box);
    }
    EXPECT_TRUE(painted.endsWith(QChar(0x2026)) && microphone.name.startsWith(painted.chopped(1)))
        << painted.toStdString();
    EXPECT_LE(ink.right(), audio->width() - 20) << "the name runs under the arrow";
    EXPECT_EQ(audio->toolTip(), microphone.name);
    // Its list, widened to the longest device name, opens inside the window too.
    ASSERT_GE(audio->count(), 2);
    audio->showPopup();
    QWidget *popup = audio->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    settle();
    const QRect insideOnScreen(window->mapToGlobal(inside.topLeft()), inside.size());
    EXPECT_TRUE(insideOnScreen.contains(popup->geometry()))
        << "the list spans " << popup->geometry().left() << ".." << popup->geometry().right() << ", the panel "
        << insideOnScreen.left() << ".." << insideOnScreen.right();
    int widest = 0;
    for (int i = 0; i < audio->count(); ++i)
        widest = std::max(widest, audio->fontMetrics().horizontalAdvance(audio->itemText(i)));
    EXPECT_GE(audio->view()->width(), widest) << "the list cuts its longest name";
    audio->hidePopup();

    // Kept for a look at both languages side by side.
    const QString dir = test::executableDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    tabs->setCurrentIndex(0);
    settle();
    window->grab().save(dir + QStringLiteral("/layout_%1.png").arg(QString::fromLatin1(GetParam())));

    QWidget *toolbar = access().get(A::m_formatCombo)->parentWidget();
    QList<QWidget *> shown;
    for (QWidget *child : toolbar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible())
            shown << child;
    }
    ASSERT_GE(shown.size(), 6);
    for (int i = 0; i < shown.size(); ++i) {
        for (int j = i + 1; j < shown.size(); ++j) {
            EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                << describe(shown[i], QString()).toStdString() << " at " << rect(shown[i]) << " overlaps "
                << describe(shown[j], QString()).toStdString() << " at " << rect(shown[j]);
        }
        EXPECT_TRUE(toolbar->contentsRect().contains(shown[i]->geometry())) << describe(shown[i], QString()).toStdString();
    }
}

// The effects panel's tabs, one after the other: every title whole inside the panel without scroll
// arrows, and every caption and button text whole.
TEST_P(WindowLayoutTest, EffectsPanelShowsEveryTitleAndCaptionWhole)
{
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(GetParam())));
    QApplication::setFont(applicationFont());
    MainWindow *window = makeWindow();
    window->show();
    access().showEffectsPanel();
    BeautifyWidget *panel = access().get(A::m_beautifyWidget);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    settle();
    EXPECT_EQ(panel->size(), QSize(480, 720));

    auto *tabs = panel->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    QTabBar *bar = tabs->tabBar();
    const QWidget *content = tabs->parentWidget();
    const QRect room = content->rect().marginsRemoved(content->layout()->contentsMargins());
    for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i))
            continue;
        SCOPED_TRACE(bar->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        settle();
        for (const QToolButton *arrow : bar->findChildren<QToolButton *>())
            EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow shows";
        for (int j = 0; j < bar->count(); ++j) {
            if (!bar->isTabVisible(j))
                continue;
            const QRect tab(bar->mapTo(content, bar->tabRect(j).topLeft()), bar->tabRect(j).size());
            EXPECT_TRUE(room.contains(tab)) << "tab \"" << bar->tabText(j).toStdString() << "\" spans " << tab.left()
                                            << ".." << tab.right() << ", the panel shows " << room.left() << ".."
                                            << room.right();
        }
        // A title is drawn in the tab's own font, which only the style knows: its ink must end
        // inside its tab, before the next one starts.
        const QImage grab = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb background = qRgb(0x2c, 0x2c, 0x2c);
        for (int j = 0; j < bar->count(); ++j) {
            if (!bar->isTabVisible(j))
                continue;
            const QRect tab = bar->tabRect(j);
            int inkRight = -1;
            for (int x = tab.left(); x <= std::min(tab.right(), grab.width() - 1); ++x) {
                for (int y = tab.top(); y < tab.bottom() - 2; ++y) { // the selected tab's red line excluded
                    if (grab.pixel(x, y) != background)
                        inkRight = x;
                }
            }
            EXPECT_GE(inkRight, tab.left()) << "no title drawn in tab " << j;
            EXPECT_LT(inkRight, std::min(tab.right(), grab.width() - 1)) << "the title of tab " << j << " runs to its edge";
        }
        EXPECT_EQ(clippedCaptions(panel).join(QLatin1Char('\n')).toStdString(), "");
    }
}

// The picture page's sliders keep in English the track length they have in Chinese, and the window
// and the effects panel keep their sizes in Chinese.
TEST_F(WindowFixture, PictureTracksInEnglishAreAsLongAsInChineseWhoseSizesStay)
{
    const auto measure = [this](const char *language, QMap<QString, int> &tracks, QSize &narrow, QSize &wide,
                                QSize &panelSize) {
        m_window.reset();
        ASSERT_TRUE(TranslationManager::instance().loadLanguage(QString::fromLatin1(language)));
        QApplication::setFont(applicationFont());
        MainWindow *window = makeWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return access().get(A::m_cameraReady); }, 5000));
        settle();
        narrow = window->size();
        const auto cards = access().get(A::m_tabWidget)->widget(0)->findChildren<CustomAdjustCameraCard *>();
        ASSERT_GE(cards.size(), 10);
        for (int i = 0; i < cards.size(); ++i) {
            if (cards[i]->isVisible())
                tracks[QString::number(i)] = cards[i]->slider()->width();
        }
        access().get(A::m_previewSwitch)->setChecked(true);
        settle();
        wide = window->size();
        access().showEffectsPanel();
        settle();
        panelSize = access().get(A::m_beautifyWidget)->size();
    };
    QMap<QString, int> chinese, english;
    QSize narrow, wide, panel;
    measure("zh", chinese, narrow, wide, panel);
    EXPECT_EQ(narrow, QSize(380, 900));
    EXPECT_EQ(wide, QSize(1280, 900));
    EXPECT_EQ(panel, QSize(480, 720));
    measure("en", english, narrow, wide, panel);
    ASSERT_EQ(english.keys(), chinese.keys());
    for (const QString &card : chinese.keys())
        EXPECT_GE(english[card], chinese[card]) << "card " << card.toStdString();
    m_window.reset();
    ASSERT_TRUE(TranslationManager::instance().loadLanguage(QStringLiteral("zh")));
}

INSTANTIATE_TEST_SUITE_P(Languages, WindowLayoutTest, ::testing::Values("en", "zh"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
