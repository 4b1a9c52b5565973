// The window's captions in both languages: every text shows whole, every control of a tab page
// sits inside the panel with its margin, and the preview toolbar's widgets sit side by side. English
// texts are longer than the Chinese ones the sizes were first chosen for, so fixed widths that fit
// one language clip the other.
#include "WindowFixture.h"

#include "app/ApplicationFont.h"
#include "app/TranslationManager.h"
#include "support/TestEnvironment.h"
#include "widgets/ToggleSwitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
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
            if (needed > button->contentsRect().width())
                clipped << describe(button, button->text()) + QStringLiteral(" needs %1, has %2").arg(needed).arg(button->contentsRect().width());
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

INSTANTIATE_TEST_SUITE_P(Languages, WindowLayoutTest, ::testing::Values("en", "zh"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
