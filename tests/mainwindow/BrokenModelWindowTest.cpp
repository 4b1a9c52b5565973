// The window started with a damaged or oversized model in "models_init" beside the program, the
// preview on and background blur chosen on the effects panel as a user does it: the program keeps
// running, the preview shows the same picture as without any effect (no segmentation model is
// usable, so blur cannot be applied), and a warning names the refused file and why.
#include "WindowFixture.h"
#include "support/BuildPaths.h"

#include "support/BrokenModels.h"
#include "support/MessageCapture.h"
#include "video/CameraVideoWidget.h"
#include "video/RhiVideoWindow.h"
#include "widgets/BeautifyWidget.h"
#include "widgets/ToggleSwitch.h"

#include <QImage>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

// The preview's native window, whose drawn picture the test reads back.
struct CameraVideoWidgetTestAccess {
    static RhiVideoWindow &window(CameraVideoWidget &widget) { return *widget.m_rhiWindow; }
};

namespace {

using A = MainWindowTestAccess;

const QString kModels = QString::fromUtf8(buildpaths::testModels);
// The whole program with its preview reaches about 3.5 GB of address space; a model that asks for
// tens of gigabytes still runs into this.
constexpr int kAddressSpaceGigabytes = 8;

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

// How far two drawn pictures lie apart in the outer tenths on the left and the right, where the
// simulated camera shows only its backdrop and the corner marks: the figure that sways in the
// middle never reaches them, and a blur of the whole picture smears the marks' edges there.
int largestOuterDifference(const QImage &a, const QImage &b)
{
    if (a.isNull() || a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    const int band = x.width() / 10;
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (col >= band && col < x.width() - band)
                continue;
            largest = std::max({largest, std::abs(qRed(p[col]) - qRed(q[col])),
                                std::abs(qGreen(p[col]) - qGreen(q[col])),
                                std::abs(qBlue(p[col]) - qBlue(q[col]))});
        }
    }
    return largest;
}

class BrokenModelWindow : public windowtest::WindowFixture, public ::testing::WithParamInterface<test::BrokenModel> {
protected:
    void SetUp() override
    {
        windowtest::WindowFixture::SetUp();
        // This case runs in a process of its own: should a model make the program allocate without
        // bound, it ends here rather than on the machine.
        ASSERT_TRUE(test::limitAddressSpace(kAddressSpaceGigabytes));
    }
    void TearDown() override
    {
        windowtest::WindowFixture::TearDown();
        test::provideModels({});
    }

    // Waits for `count` more pictures drawn by the preview and returns the last. Only what shows a
    // camera picture counts: the window also presents its empty background (on show, resize, the
    // sink's reset) until the camera's first picture arrives, and how often it does so before
    // then depends on how long that picture takes.
    QImage nextDrawn(RhiVideoWindow &screen, int count)
    {
        int presented = 0;
        const QMetaObject::Connection c = QObject::connect(&screen, &RhiVideoWindow::framePresented, [&] {
            if (screen.pictureState().hasFrame)
                ++presented;
        });
        const bool drawn = waitUntil([&] { return presented >= count; }, 30000);
        QObject::disconnect(c);
        EXPECT_TRUE(drawn) << "the preview drew " << presented << " of " << count << " pictures";
        return screen.lastReadBack();
    }
};

TEST_P(BrokenModelWindow, KeepsRunningWithThePlainPictureAndNamesTheFile)
{
    const test::BrokenModel &row = GetParam();
    QStringList files{test::brokenModelPath(kModels, row)};
    if (row.companion)
        files << test::soundModelPath(kModels, row.companion);
    ASSERT_TRUE(test::provideModels(files));

    test::MessageCapture log(true);
    MainWindow *window = makeQuickWindow();
    window->show();
    ASSERT_TRUE(waitUntil([this] { return access().get(A::m_cameraReady); }, 15000)) << "the camera never opened";

    // Preview on, as a click on its switch.
    ToggleSwitch *preview = access().get(A::m_previewSwitch);
    QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rect().center());
    ASSERT_TRUE(preview->isChecked());
    CameraVideoWidget *video = access().get(A::m_videoWidget);
    ASSERT_TRUE(waitUntil([video] { return video->isVisible(); }, 10000)) << "the processed preview never showed";
    RhiVideoWindow &screen = CameraVideoWidgetTestAccess::window(*video);
    screen.setReadBackEnabled(true);
    const QImage plain = nextDrawn(screen, 3);
    ASSERT_FALSE(plain.isNull());

    // The effects panel, its blur tab and the blur switch, each a click.
    QToolButton *effects = access().get(A::m_beautifyButton);
    QTest::mouseClick(effects, Qt::LeftButton, {}, effects->rect().center());
    BeautifyWidget *panel = access().get(A::m_beautifyWidget).data();
    ASSERT_TRUE(panel && panel->isVisible());
    QTabBar *tabs = panel->tabWidget()->tabBar();
    int blurTab = -1;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->tabText(i) == BeautifyWidget::tr("背景虚化"))
            blurTab = i;
    ASSERT_GE(blurTab, 0);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(blurTab).center());
    ToggleSwitch *blur = panel->blurSwitch();
    ASSERT_TRUE(waitUntil([blur] { return blur->isVisible(); }, 5000));
    QTest::mouseClick(blur, Qt::LeftButton, {}, blur->rect().center());
    ASSERT_TRUE(access().get(A::m_blurOn)) << "the window did not take background blur";

    // Frames queued before the click may still arrive without blur; well after it they all carry it.
    const QImage drawn = nextDrawn(screen, 12);
    EXPECT_LE(largestOuterDifference(drawn, plain), 8) << "the preview does not show the plain picture";
    EXPECT_TRUE(window->isVisible());

    // The log names the refused file and why: the shape of a file refused for its size, else the
    // loader's own error, which quotes the file's path.
    const QString file = QString::fromLatin1(row.file);
    const QRegularExpression why(row.shape ? QRegularExpression::escape(QLatin1String(row.shape))
                                 : QLatin1String(row.kind) == QLatin1String("zerodim")
                                     ? QStringLiteral("ShapeInferenceError")
                                     : QStringLiteral("Protobuf parsing failed|Failed to parse ONNX model"));
    const QStringList warnings = log.texts(QtWarningMsg);
    EXPECT_TRUE(std::any_of(warnings.cbegin(), warnings.cend(),
                            [&](const QString &line) { return line.contains(file) && line.contains(why); }))
        << "no warning names " << file.toStdString() << " with " << why.pattern().toStdString() << " in:\n"
        << warnings.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenModelWindow, ::testing::ValuesIn(test::brokenModels()),
                         [](const ::testing::TestParamInfo<test::BrokenModel> &info) {
                             return test::brokenModelName(info.param);
                         });

} // namespace
