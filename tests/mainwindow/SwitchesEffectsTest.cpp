// The effects panel's signals as the processing stages receive them, the pipeline rule, the
// capture format list and the rotation, on the simulated camera.
#include "SwitchesSupport.h"

#include "../video/ProcessorStandIns.h"
#include "app/Configer.h"
#include "mainwindow/SceneStore.h"
#include "support/QtPrinters.h"
#include "platform/sim/SimScene.h"
#include "platform/sim/SimCaptureStream.h"
#include "video/CameraVideoWidget.h"
#include "video/FrameProcessorWorker.h"
#include "video/VirtualCameraOutput.h"
#include "widgets/BeautifyWidget.h"

#include <QColor>
#include <QComboBox>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <variant>

using namespace switchestest;
using platform::sim::SimScene;

namespace {

// The window with the recording processor stand-in behind its frame worker.
class EffectsWindow : public SwitchWindow {
protected:
    void SetUp() override
    {
        m_standIns.emplace();
        SwitchWindow::SetUp();
    }
    void TearDown() override
    {
        SwitchWindow::TearDown();
        m_standIns.reset();
    }

    // Dereferences the stored pointer without a check, so a test has to start the window before it
    // asks for the panel.
    BeautifyWidget &panel() { return *access().get(A::m_beautifyWidget).data(); }
    // The window on the camera, with what start-up sent to the worker already arrived.
    MainWindow *startAndSettle()
    {
        MainWindow *window = startWindow();
        // An empty action still sends the marker, so this only waits until the queue of start-up
        // calls has drained. Without it those calls could land in the log of the first real check.
        callsAfter([] {}, {});
        return window;
    }
    // Every value travels to the worker thread in order; a marker sent last tells when the ones
    // before it have arrived.
    QStringList callsAfter(const std::function<void()> &act, const QStringList &names)
    {
        // Clearing removes only what has already arrived. A call still queued from earlier would
        // be logged after this point and counted as an effect of act, which is why tests settle
        // first.
        m_standIns->log->clear();
        act();
        // Static, so the number keeps rising across all tests of the process: 1001, 1002 and so
        // on. Each wait therefore looks for a line that no earlier call has produced.
        static int marker = 1000;
        const int mine = ++marker;
        // The marker takes the same route as the values under test, so once it is logged, the ones
        // queued before it are logged too. The price is that a case cannot usefully watch
        // setChromaKeyFeatherRadius itself.
        access().cameraManager().setGreenFeatherRadius(mine);
        const QString line = QStringLiteral("setChromaKeyFeatherRadius(%1)").arg(mine);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a timeout the method still returns what has arrived, so a second failure
        // may follow from the first.
        EXPECT_TRUE(waitUntil([this, &line] {
            return m_standIns->log->lines({QStringLiteral("setChromaKeyFeatherRadius")}).contains(line);
        }));
        // The log is left filled, so a test can query it again for other names after this returns.
        return m_standIns->log->lines(names);
    }

    // Optional, so that SetUp and TearDown decide the lifetime rather than the fixture's
    // constructor and destructor.
    std::optional<standin::StandInScope> m_standIns;
};

// One row is a whole scenario: prepare the state, emit one panel signal, then compare both what
// reached the stages and what the live scene holds. The two can differ, because a value may be
// stored without being sent and is stored unscaled.
struct WiringCase {
    const char *name;
    // Flags already on, and the values stored before the signal.
    std::function<void(const MainWindowTestAccess &)> arrange;
    // Emits the widget's signal directly, so the window's handlers are tested without moving any
    // control in the panel.
    std::function<void(BeautifyWidget &)> emitSignal;
    // Only calls with these names are compared; anything else the signal causes is ignored. A wide
    // list with a short expectation therefore also proves that the other listed calls did not
    // happen.
    QStringList names;
    // Compared as a whole list, so order and repeated calls count.
    QStringList expected;
    // The live scene afterwards; the scene is active.
    std::function<void(const SceneData &)> scene;
};

void PrintTo(const WiringCase &c, std::ostream *os)
{
    *os << c.name;
}

// Takes WithParamInterface instead of TestWithParam, because the window fixture already brings in
// the GoogleTest base class and a second copy would clash.
class EffectsWiringTest : public EffectsWindow, public ::testing::WithParamInterface<WiringCase> {};

TEST_P(EffectsWiringTest, SignalReachesTheStagesScaledAndTheSceneAsStored)
{
    const WiringCase &c = GetParam();
    startAndSettle();
    // Set after start-up has settled, so that the signal under test writes into the live scene.
    access().get(A::m_sceneActive) = true;
    // The preparation runs inside callsAfter as well: some cases emit signals here, and their
    // calls have to arrive and be dropped before the measured signal is sent.
    callsAfter([&] { c.arrange(access()); }, {});
    const QStringList calls = callsAfter([&] { c.emitSignal(panel()); }, c.names);
    EXPECT_EQ(calls, c.expected);
    c.scene(liveScene());
}

// A call with one float as the stand-in writes it.
QString call(const char *name, float value)
{
    // The parameter is a float, so a factor such as 0.044f is turned into text from the same type
    // the expected call carries, not from a double with more digits.
    return QStringLiteral("%1(%2)").arg(QLatin1String(name), QVariant(value).toString());
}

// Every saved field of a record as "key=value", so that two records compare whole.
QStringList savedFields(SceneData scene)
{
    // The record is taken by value because the field accessors hand out pointers to non-const
    // members, while callers hold a const scene.
    QStringList out;
    for (const SceneStore::SceneField &field : SceneStore::sceneFields()) {
        // Each accessor yields a variant of pointers to the member types. Strings are copied as
        // text and everything else goes through qint64, so a bool appears as 0 or 1.
        std::visit(
            [&](auto *value) {
                if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, std::string>)
                    out << QStringLiteral("%1=%2").arg(QLatin1String(field.key), QString::fromStdString(*value));
                else
                    out << QStringLiteral("%1=%2").arg(QLatin1String(field.key)).arg(qint64(*value));
            },
            field.field(scene));
    }
    return out;
}

// The live record as a case found it before its signal.
QStringList &sceneBefore()
{
    // Shared storage between the arrange and scene callbacks of one case, which are separate
    // lambdas and have no other way to pass a value on. The case has to fill it before reading it.
    static QStringList fields;
    return fields;
}

const auto none = [](const MainWindowTestAccess &) {};
// Sets the flag directly instead of emitting the switch's signal, so nothing is sent and the
// slider signal alone accounts for the calls.
const auto beautyOn = [](const MainWindowTestAccess &a) { a.get(A::m_beautyOn) = true; };
// Watching all twelve setters lets a slider case show that its signal reached exactly one of them.
const QStringList kBeautyCalls = {QStringLiteral("setBeautySmooth"),      QStringLiteral("setBeautyWhitening"),
                                  QStringLiteral("setBeautySlimFace"),    QStringLiteral("setBeautyBigEye"),
                                  QStringLiteral("setBeautyLipstickColor"), QStringLiteral("setBeautyLipstickStrength"),
                                  QStringLiteral("setBeautyBlusherColor"), QStringLiteral("setBeautyBlusherStrength"),
                                  QStringLiteral("setBeautyBlemish"),     QStringLiteral("setBeautyUnderEye"),
                                  QStringLiteral("setBeautyTeethWhite"),  QStringLiteral("setBeautyEyeBrighten")};

// The signals carry slider values that the stages receive scaled: smoothing 100 becomes 0.5 and
// whitening 50 becomes 0.25, while slimming 100 becomes only 0.044. The scene keeps the raw 100.
// The switches also differ when off: a beauty value is still written to the scene though not sent,
// whereas a preset or LUT intensity of 70 is neither sent nor written, and the record stays at 50.
INSTANTIATE_TEST_SUITE_P(
    Signals, EffectsWiringTest,
    ::testing::Values(
        WiringCase{"smoothAtFullIsHalf", beautyOn, [](BeautifyWidget &p) { emit p.sig_beautySmoothChanged(100); },
                   kBeautyCalls, {call("setBeautySmooth", 0.5f)},
                   [](const SceneData &s) { EXPECT_EQ(s.beautySmooth, 100); }},
        WiringCase{"slimFaceFactor", beautyOn, [](BeautifyWidget &p) { emit p.sig_beautySlimFaceChanged(100); },
                   kBeautyCalls, {call("setBeautySlimFace", 0.044f)},
                   [](const SceneData &s) { EXPECT_EQ(s.beautySlimFace, 100); }},
        WiringCase{"bigEyeFactor", beautyOn, [](BeautifyWidget &p) { emit p.sig_beautyBigEyeChanged(100); },
                   kBeautyCalls, {call("setBeautyBigEye", 0.085f)},
                   [](const SceneData &s) { EXPECT_EQ(s.beautyBigEye, 100); }},
        WiringCase{"beautyOffStoresAndWritesButSendsNothing", none,
                   [](BeautifyWidget &p) { emit p.sig_beautyWhiteningChanged(60); }, kBeautyCalls, {},
                   [](const SceneData &s) { EXPECT_EQ(s.beautyWhitening, 60); }},
        WiringCase{"lipstickColourWhileOff", none,
                   [](BeautifyWidget &p) { emit p.sig_beautyLipstickColorChanged(QColor(10, 20, 30)); },
                   kBeautyCalls, {},
                   [](const SceneData &s) {
                       EXPECT_EQ(s.lipstickColor.r, 10);
                       EXPECT_EQ(s.lipstickColor.b, 30);
                   }},
        WiringCase{"presetIntensityWhilePresetOff", none,
                   [](BeautifyWidget &p) { emit p.sig_filterPresetIntensityChanged(70); },
                   {QStringLiteral("setFilterPresetIntensity")}, {},
                   [](const SceneData &s) { EXPECT_EQ(s.filterPresetIntensity, 50); }},
        WiringCase{"lutIntensityWhileLutOff", none, [](BeautifyWidget &p) { emit p.sig_filterLutIntensityChanged(70); },
                   {QStringLiteral("setFilterLutIntensity")}, {},
                   [](const SceneData &s) { EXPECT_EQ(s.filterLutIntensity, 50); }},
        WiringCase{"presetIntensityWhilePresetOn",
                   [](const MainWindowTestAccess &a) { a.get(A::m_filterPresetOn) = true; },
                   [](BeautifyWidget &p) { emit p.sig_filterPresetIntensityChanged(70); },
                   {QStringLiteral("setFilterPresetIntensity")}, {call("setFilterPresetIntensity", 0.7f)},
                   [](const SceneData &s) { EXPECT_EQ(s.filterPresetIntensity, 70); }},
        // The face-parsing strengths are no part of a scene: the record stays as it was.
        WiringCase{"parsingStrengthIsNeverWritten",
                   [](const MainWindowTestAccess &a) {
                       a.get(A::m_beautyOn) = true;
                       // Taken after the flag is set and before the signal, so any difference
                       // found later comes from the signal.
                       sceneBefore() = savedFields(a.get(A::m_scenes)[a.get(A::m_currentSceneIndex)]);
                   },
                   [](BeautifyWidget &p) { emit p.sig_beautyBlemishChanged(100); },
                   {QStringLiteral("setBeautyBlemish")}, {call("setBeautyBlemish", 0.55f)},
                   [](const SceneData &s) {
                       // Guards the comparison below: two empty lists would be equal and prove
                       // nothing.
                       ASSERT_FALSE(sceneBefore().isEmpty());
                       EXPECT_EQ(savedFields(s), sceneBefore());
                   }},
        WiringCase{"qualityChangeResendsParsingStrengths",
                   [](const MainWindowTestAccess &a) {
                       a.get(A::m_beautyOn) = true;
                       // Stores a strength of 100 through the normal handler. The quality change
                       // that follows carries no strength, so the 0.85 it sends can only come from
                       // this stored value.
                       emit a.get(A::m_beautifyWidget)->sig_beautyTeethWhiteChanged(100);
                   },
                   [](BeautifyWidget &p) { emit p.sig_beautifyModeChanged(1); },
                   {QStringLiteral("setBeautyTeethWhite")}, {call("setBeautyTeethWhite", 0.85f)},
                   [](const SceneData &s) { EXPECT_FALSE(s.lowLatencyMode); }},
        WiringCase{"beautyOnSendsTheStoredValuesInOrder",
                   [](const MainWindowTestAccess &a) {
                       // Beauty is still off here, so these three values are stored but not sent.
                       // Switching it on then sends 100 as 0.5, 50 as 0.25 and 100 as 0.55, with
                       // zero for the strengths not touched. The last four setters appear twice in
                       // the expectation, once from the switch and once from the pipeline update.
                       BeautifyWidget *p = a.get(A::m_beautifyWidget).data();
                       emit p->sig_beautySmoothChanged(100);
                       emit p->sig_beautyWhiteningChanged(50);
                       emit p->sig_beautyEyeBrightenChanged(100);
                   },
                   [](BeautifyWidget &p) { emit p.sig_beautyEnabled(true); }, kBeautyCalls,
                   {call("setBeautySmooth", 0.5f), call("setBeautyWhitening", 0.25f),
                    QStringLiteral("setBeautySlimFace(0)"), QStringLiteral("setBeautyBigEye(0)"),
                    QStringLiteral("setBeautyLipstickColor(200, 80, 95)"), QStringLiteral("setBeautyLipstickStrength(0)"),
                    QStringLiteral("setBeautyBlusherColor(235, 130, 125)"), QStringLiteral("setBeautyBlusherStrength(0)"),
                    // The pipeline's own re-send follows the switch's.
                    QStringLiteral("setBeautyBlemish(0)"), QStringLiteral("setBeautyUnderEye(0)"),
                    QStringLiteral("setBeautyTeethWhite(0)"), call("setBeautyEyeBrighten", 0.55f),
                    QStringLiteral("setBeautyBlemish(0)"), QStringLiteral("setBeautyUnderEye(0)"),
                    QStringLiteral("setBeautyTeethWhite(0)"), call("setBeautyEyeBrighten", 0.55f)},
                   [](const SceneData &s) { EXPECT_TRUE(s.beautyEnabled); }},
        WiringCase{"beautyOffSendsZerosAndKeepsTheValues",
                   [](const MainWindowTestAccess &a) {
                       a.get(A::m_beautyOn) = true;
                       // A non-zero stored value, so the expected setBeautySmooth(0) shows that
                       // switching off sends zero and not what is stored. The two colours are
                       // absent from that list, since only strengths are zeroed.
                       a.get(A::m_beautySmooth) = 80;
                   },
                   [](BeautifyWidget &p) { emit p.sig_beautyEnabled(false); }, kBeautyCalls,
                   {QStringLiteral("setBeautySmooth(0)"), QStringLiteral("setBeautyWhitening(0)"),
                    QStringLiteral("setBeautySlimFace(0)"), QStringLiteral("setBeautyBigEye(0)"),
                    QStringLiteral("setBeautyLipstickStrength(0)"), QStringLiteral("setBeautyBlusherStrength(0)"),
                    QStringLiteral("setBeautyBlemish(0)"), QStringLiteral("setBeautyUnderEye(0)"),
                    QStringLiteral("setBeautyTeethWhite(0)"), QStringLiteral("setBeautyEyeBrighten(0)")},
                   [](const SceneData &s) { EXPECT_FALSE(s.beautyEnabled); }},
        WiringCase{"blurOnClearsReplacement",
                   [](const MainWindowTestAccess &a) {
                       // Only the flag is set, with no picture loaded. Blur and replacement
                       // exclude each other, so switching blur on has to send an empty picture,
                       // logged as 0x0, and clear the replacement in the scene.
                       a.get(A::m_replaceOn) = true;
                   },
                   [](BeautifyWidget &p) { emit p.sig_setBlurEnabled(true); },
                   {QStringLiteral("setBackgroundImage")}, {QStringLiteral("setBackgroundImage(0x0)")},
                   [](const SceneData &s) {
                       EXPECT_TRUE(s.blurEnabled);
                       EXPECT_FALSE(s.replaceEnabled);
                       EXPECT_FALSE(s.greenEnabled);
                   }}),
    [](const ::testing::TestParamInfo<WiringCase> &info) { return std::string(info.param.name); });

// Reads the effect number and flags on the GUI side right after the signal, so there is no need to
// wait for the worker thread.
TEST_F(EffectsWindow, BlurOnSetsEffectOneAndDropsTheReplacementFlag)
{
    startWindow();
    access().get(A::m_replaceOn) = true;
    emit panel().sig_setBlurEnabled(true);
    EXPECT_EQ(access().get(A::m_videoWidget)->effect, 1);
    EXPECT_FALSE(access().get(A::m_replaceOn));
    emit panel().sig_setBlurEnabled(false);
    EXPECT_EQ(access().get(A::m_videoWidget)->effect, 0);
}

TEST_F(EffectsWindow, ReplacementWithAMissingFileOnlyRemembersThePath)
{
    startAndSettle();
    access().get(A::m_sceneActive) = true;
    // Effect and flag are set by hand to look like running blur. A failed replacement must leave
    // both alone, which the checks below could not show from an idle start.
    access().get(A::m_videoWidget)->setEffect(1);
    access().get(A::m_blurOn) = true;
    // Nothing is ever written at this path, so loading it must fail.
    const QString missing = m_home.filePath(QStringLiteral("gone.png"));
    const QStringList calls =
        callsAfter([&] { emit panel().sig_setReplaceEnabled(true, missing); }, {QStringLiteral("setBackgroundImage")});
    EXPECT_TRUE(calls.isEmpty());
    // The setting keeps the path even though the picture could not be loaded, while the scene's
    // own path, checked further down, stays empty.
    EXPECT_EQ(settingValue(QStringLiteral("Beautify/ReplaceBackgroundPath")), missing);
    EXPECT_FALSE(access().get(A::m_replaceOn));
    EXPECT_TRUE(access().get(A::m_blurOn));
    EXPECT_EQ(access().get(A::m_videoWidget)->effect, 1);
    EXPECT_FALSE(liveScene().replaceEnabled);
    EXPECT_TRUE(liveScene().replaceBackgroundPath.empty());
}

TEST_F(EffectsWindow, ChromaKeyBackgroundIsSentWhileTheKeyIsOff)
{
    startAndSettle();
    access().get(A::m_sceneActive) = true;
    const QString path = m_home.filePath(QStringLiteral("studio.png"));
    // An unusual small size, because the log identifies the picture only by its dimensions.
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(path));
    // The point of the test depends on this: the background is passed on although the key is off.
    ASSERT_FALSE(access().get(A::m_greenOn));
    const QStringList calls = callsAfter([&] { emit panel().sig_greenBackgroundPathChanged(path); },
                                         {QStringLiteral("setBackgroundImage")});
    EXPECT_EQ(calls, QStringList{QStringLiteral("setBackgroundImage(64x48)")});
    EXPECT_EQ(liveScene().greenBackgroundPath, path.toStdString());
    EXPECT_EQ(settingValue(QStringLiteral("Beautify/GreenBackgroundPath")), path);
}

// ---- background effects without a segmentation model ---------------------------------------

// The notices about missing models the window shows, by their text.
QStringList modelNotices()
{
    QStringList texts;
    // The notice is recognised by the model folder in its text. The path must be in native form to
    // match, since on Windows the separators differ from Qt's own.
    const QString folder = QDir::toNativeSeparators(FrameProcessorWorker::modelFolder());
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        // Boxes that were closed but not yet deleted are still top-level widgets, so only visible
        // ones count.
        if (box && box->isVisible() && box->text().contains(folder))
            texts.append(box->text());
    }
    return texts;
}

// Pairs the outcome of loading the segmentation model with one way of switching an effect on, and
// gives the number of notices expected on screen.
struct ModelNoticeCase {
    const char *name;
    bool segmentationLoads;
    // Receives the path of a real picture; only the replacement cases use it.
    std::function<void(BeautifyWidget &, const QString &picture)> switchOn;
    int notices;
};

void PrintTo(const ModelNoticeCase &c, std::ostream *os)
{
    *os << c.name;
}

class ModelNoticeTest : public EffectsWindow, public ::testing::WithParamInterface<ModelNoticeCase> {};

// Blur and replacement need the person mask; chroma key and the colour looks do not. Only the
// first two, switched on while no segmentation model could be loaded, make the window say so.
TEST_P(ModelNoticeTest, OnlyThePersonEffectsWithoutAModelAreNamed)
{
    const ModelNoticeCase &c = GetParam();
    // Has to be set before the window starts, because the models are tried during start-up and the
    // result is reported from there.
    m_standIns->portrait->loadModelsResult = c.segmentationLoads;
    startAndSettle();
    // Waits for the report, whether good or bad. Until it arrives the window cannot know that a
    // model is missing, and the count below would depend on timing.
    ASSERT_TRUE(waitUntil([this] { return access().segmentationModelKnown(); })) << "the worker never reported";
    access().get(A::m_sceneActive) = true;
    // The picture must exist, because replacement with an unreadable file is not switched on at
    // all and would then give no notice for the wrong reason.
    const QString picture = m_home.filePath(QStringLiteral("room.png"));
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(picture));

    c.switchOn(panel(), picture);
    // Can be counted at once, because the notice does not block: the signal returns while the box
    // is still open.
    EXPECT_EQ(modelNotices().size(), c.notices);
    // The switch stays as the user set it: the effect works once models are there.
    if (c.notices > 0) {
        // Either flag will do, as a case with a notice switches on blur or replacement but not
        // both.
        EXPECT_TRUE(access().get(A::m_blurOn) || access().get(A::m_replaceOn));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ModelNoticeTest,
    ::testing::Values(
        ModelNoticeCase{"BlurWithoutModel", false, [](BeautifyWidget &p, const QString &) { emit p.sig_setBlurEnabled(true); }, 1},
        ModelNoticeCase{"ReplaceWithoutModel", false,
                        [](BeautifyWidget &p, const QString &picture) { emit p.sig_setReplaceEnabled(true, picture); }, 1},
        ModelNoticeCase{"ChromaKeyWithoutModel", false, [](BeautifyWidget &p, const QString &) { emit p.sig_greenEnabled(true); }, 0},
        ModelNoticeCase{"ColourLookWithoutModel", false,
                        [](BeautifyWidget &p, const QString &) {
                            // The look is enabled and a preset chosen, so the absence of a notice
                            // is not merely due to an inactive effect.
                            emit p.sig_filterPresetEnabled(true);
                            emit p.sig_filterPresetChanged(2);
                        },
                        0},
        ModelNoticeCase{"BlurWithModel", true, [](BeautifyWidget &p, const QString &) { emit p.sig_setBlurEnabled(true); }, 0},
        ModelNoticeCase{"ReplaceWithModel", true,
                        [](BeautifyWidget &p, const QString &picture) { emit p.sig_setReplaceEnabled(true, picture); }, 0}),
    [](const ::testing::TestParamInfo<ModelNoticeCase> &info) { return std::string(info.param.name); });

// Told once per start, however often the effects go on and off.
TEST_F(EffectsWindow, TheMissingModelIsToldOncePerStart)
{
    m_standIns->portrait->loadModelsResult = false;
    startAndSettle();
    ASSERT_TRUE(waitUntil([this] { return access().segmentationModelKnown(); }));
    emit panel().sig_setBlurEnabled(true);
    ASSERT_EQ(modelNotices().size(), 1);
    // Kept to pick out exactly this box below, as other message boxes could be open.
    const QString text = modelNotices().first();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->text() == text)
            box->button(QMessageBox::Ok)->click();
    }
    // The first notice has to be gone before going on; otherwise the final check would count it as
    // a new one.
    ASSERT_TRUE(waitUntil([] { return modelNotices().isEmpty(); }));
    emit panel().sig_setBlurEnabled(false);
    emit panel().sig_setBlurEnabled(true);
    // Blur has now been switched on twice and is off again, so the replacement below is tested on
    // its own. It is the other effect that needs the model, and it must stay silent too: the one
    // notice covers both.
    emit panel().sig_setBlurEnabled(false);
    const QString picture = m_home.filePath(QStringLiteral("room.png"));
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    ASSERT_TRUE(image.save(picture));
    emit panel().sig_setReplaceEnabled(true, picture);
    EXPECT_TRUE(modelNotices().isEmpty());
}

// A scene restored at start may switch blur on before the worker has tried the models.
TEST_F(EffectsWindow, AReportAfterTheSwitchStillTells)
{
    startAndSettle();
    ASSERT_TRUE(waitUntil([this] { return access().segmentationModelKnown(); }));
    // Sets the flag without the signal, so the switch itself raises no notice, as the next check
    // confirms. What appears afterwards is due to the report alone.
    access().get(A::m_blurOn) = true;
    EXPECT_TRUE(modelNotices().isEmpty());
    // Emits the failure report by hand, which puts it after the switch regardless of when the real
    // one came.
    emit access().get(A::m_videoWidget)->modelsLoadFinished(false, FrameProcessorWorker::modelFolder());
    EXPECT_EQ(modelNotices().size(), 1);
}

// ---- pipeline -----------------------------------------------------------------------------

struct PipelineCase {
    int quality;
    bool background;
    QStringList expected;
};

// Gives names such as "q0 background", enough to find the row in the table.
void PrintTo(const PipelineCase &c, std::ostream *os)
{
    *os << "q" << c.quality << (c.background ? " background" : "");
}

class PipelineTest : public EffectsWindow, public ::testing::WithParamInterface<PipelineCase> {};

// The mode reaches the processor directly from the GUI thread, so its place among the queued
// settings is not fixed; it is counted on its own.
const QStringList kPipelineCalls = {QStringLiteral("setLowLatencyMode"),
                                    QStringLiteral("setResizeOptimizationEnabled"),
                                    QStringLiteral("setMaxProcessingSize"), QStringLiteral("setFeatherDownscale"),
                                    QStringLiteral("setFastBackgroundMode")};

TEST_P(PipelineTest, QualityAndBackgroundDecideTheSettings)
{
    const PipelineCase &c = GetParam();
    startAndSettle();
    // A LUT needs no person mask but counts as an active effect. Without it the rows with no
    // background would have nothing switched on, and the pipeline would go idle instead of
    // applying the quality.
    access().get(A::m_filterLutOn) = true;
    access().get(A::m_blurOn) = c.background;
    // Assigned directly, so no handler runs and the explicit update below is the only source of
    // calls.
    access().get(A::m_beautifyQuality) = c.quality;
    EXPECT_EQ(callsAfter([this] { access().updateEffectPipeline(); }, kPipelineCalls), c.expected);
    // Reads the log left by the callsAfter above; the mode was set inside that action and so after
    // the clearing.
    EXPECT_EQ(m_standIns->log->lines({QStringLiteral("setBeautifyMode")}),
              QStringList{QStringLiteral("setBeautifyMode(%1)").arg(c.quality)});
}

// Builds the five expected lines in the order in which the window sends them. The size is passed
// as ready text, "1280, 720", because the log writes the two numbers that way.
QStringList pipeline(const char *low, int q, const char *resize, const char *size, int feather, const char *fast)
{
    // The quality has no line of its own here; it is in the call only so that each row of the
    // table can be read by itself.
    Q_UNUSED(q);
    return {QStringLiteral("setLowLatencyMode(%1)").arg(QLatin1String(low)),
            QStringLiteral("setResizeOptimizationEnabled(%1)").arg(QLatin1String(resize)),
            QStringLiteral("setMaxProcessingSize(%1)").arg(QLatin1String(size)),
            QStringLiteral("setFeatherDownscale(%1)").arg(feather),
            QStringLiteral("setFastBackgroundMode(%1)").arg(QLatin1String(fast))};
}

// A background effect changes only the last two settings. Feather downscale rises from 1 to 3 at
// quality 0 and from 1 to 2 at the other two, and the fast background mode comes on only at
// quality 0.
INSTANTIATE_TEST_SUITE_P(Table, PipelineTest,
                         ::testing::Values(PipelineCase{0, false, pipeline("true", 0, "true", "1280, 720", 1, "false")},
                                           PipelineCase{0, true, pipeline("true", 0, "true", "1280, 720", 3, "true")},
                                           PipelineCase{1, false, pipeline("false", 1, "false", "1920, 1080", 1, "false")},
                                           PipelineCase{1, true, pipeline("false", 1, "false", "1920, 1080", 2, "false")},
                                           PipelineCase{2, false, pipeline("false", 2, "false", "0, 0", 1, "false")},
                                           PipelineCase{2, true, pipeline("false", 2, "false", "0, 0", 2, "false")}));

TEST_F(EffectsWindow, QualityChangeWithNoEffectResetsToIdleWithoutTheMode)
{
    startAndSettle();
    const QStringList calls = callsAfter([this] { emit panel().sig_beautifyModeChanged(2); }, kPipelineCalls);
    // The idle settings are the same as those of quality 2 without a background, so the missing
    // setBeautifyMode is what tells the two apart.
    EXPECT_TRUE(m_standIns->log->lines({QStringLiteral("setBeautifyMode")}).isEmpty());
    EXPECT_EQ(calls, QStringList({QStringLiteral("setLowLatencyMode(false)"),
                                  QStringLiteral("setResizeOptimizationEnabled(false)"),
                                  QStringLiteral("setMaxProcessingSize(0, 0)"), QStringLiteral("setFeatherDownscale(1)"),
                                  QStringLiteral("setFastBackgroundMode(false)")}));
}

TEST_F(EffectsWindow, EffectsButtonIsSelectedWithAPresetAloneAndThePanelIsPlacedOnce)
{
    MainWindow *window = startWindow();
    window->show();
    emit panel().sig_filterPresetEnabled(true);
    // The selected state is carried by the button's object name, so that is what is compared.
    EXPECT_EQ(access().get(A::m_beautifyButton)->objectName(), QStringLiteral("selected"));
    emit panel().sig_filterPresetEnabled(false);
    EXPECT_EQ(access().get(A::m_beautifyButton)->objectName(), QStringLiteral("normal"));

    access().showEffectsPanel();
    const QPoint g = window->mapToGlobal(QPoint(0, 0));
    // On first showing, the panel's left edge is at the middle of the window and its height is
    // centred. With a window at (100, 50) of 1200x800 and a panel 600 high, that gives (700, 150).
    EXPECT_EQ(panel().pos(), QPoint(g.x() + window->width() / 2, g.y() + (window->height() - panel().height()) / 2));
    EXPECT_TRUE(panel().isVisible());
    panel().hide();
    // Stands for the user moving the panel. Showing it again must keep this place, since it is
    // positioned only the first time.
    panel().move(5, 7);
    access().showEffectsPanel();
    EXPECT_EQ(panel().pos(), QPoint(5, 7));
}

// ---- capture format -----------------------------------------------------------------------

TEST_F(SwitchWindow, FormatChangeStoresTheTextAndSwitchesTheCameraOrWarns)
{
    startWindow();
    QComboBox *combo = access().get(A::m_formatCombo);
    // Looks the entry up by its data and not by the label shown, because the data string is what
    // gets stored and parsed.
    const int item = MainWindow::findComboIndexByData(combo, QStringLiteral("1280*720 30FPS"));
    ASSERT_GE(item, 0);
    // Selecting the entry is the trigger: the combo's change signal leads to the stored text, the
    // request to the virtual camera and the camera switch.
    combo->setCurrentIndex(item);
    EXPECT_EQ(liveScene().deviceResolution, "1280*720 30FPS");
    EXPECT_EQ(access().get(A::m_virtualCamera)->requestedSize(), QSize(1280, 720));
    EXPECT_EQ(access().get(A::m_virtualCamera)->requestedRate(), 30);
    // The camera delivers the new size.
    auto *stream = access().cameraManager().findChild<platform::sim::SimCaptureStream *>();
    ASSERT_NE(stream, nullptr);
    // The camera changes format in its own time, so this is polled, while the requested values
    // above are there at once.
    EXPECT_TRUE(waitUntil([stream] { return stream->cameraFormat().resolution == QSize(1280, 720); }));

    // Created only now, so it records messages from the broken entry and none from the valid
    // change.
    test::MessageCapture log;
    // The data has a size but no rate part, so it cannot be parsed. The text is still stored in
    // the scene, and a warning is logged.
    combo->addItem(QStringLiteral("broken"), QStringLiteral("1920*1080"));
    combo->setCurrentIndex(combo->count() - 1);
    EXPECT_EQ(liveScene().deviceResolution, "1920*1080");
    EXPECT_TRUE(log.contains(QStringLiteral("分辨率数据格式错误：")));
}

TEST_F(SwitchWindow, SyncPicksTheNearestRateForTheDeliveredSize)
{
    startWindow();
    QComboBox *combo = access().get(A::m_formatCombo);
    // Replaces the camera's own formats with a fixed list, so that the expected positions do not
    // depend on the simulated device.
    combo->clear();
    combo->addItem(QStringLiteral("1080P 30FPS"), QStringLiteral("1920*1080 30FPS"));
    combo->addItem(QStringLiteral("720P 30FPS"), QStringLiteral("1280*720 30FPS"));
    combo->addItem(QStringLiteral("720P 60FPS"), QStringLiteral("1280*720 60FPS"));
    combo->setCurrentIndex(0);
    // Two entries have the right size; 59.94 is 0.06 from 60 but 29.94 from 30, so position 2
    // wins.
    EXPECT_TRUE(access().selectFormatComboForFrame(QSize(1280, 720), 59.94));
    EXPECT_EQ(combo->currentIndex(), 2);
    // Back to the 1080P entry, so that the next call has to move the selection itself.
    combo->setCurrentIndex(0);
    // With a rate of 0, the 30 FPS entry is the nearer of the two.
    EXPECT_TRUE(access().selectFormatComboForFrame(QSize(1280, 720), 0));
    EXPECT_EQ(combo->currentIndex(), 1);
    // No entry has this size, and the size must match before rates are compared, so nothing is
    // selected.
    EXPECT_FALSE(access().selectFormatComboForFrame(QSize(640, 480), 30));
}

TEST_F(SwitchWindow, SyncHookIsArmedWithThePreviewButNotWhileAValidSceneIsActive)
{
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    EXPECT_TRUE(bool(access().get(A::m_formatSyncConnection)));
    // Both the record's valid flag and the active flag are needed here: an active, valid scene
    // dictates its own format, and following the delivered frames would override it.
    liveScene().valid = true;
    access().get(A::m_sceneActive) = true;
    // Arming again under these conditions also drops the connection made with the preview, so the
    // stored handle turns false.
    access().armFormatSyncFrameHook();
    EXPECT_FALSE(bool(access().get(A::m_formatSyncConnection)));
}

// ---- rotation, mirroring and the badge ----------------------------------------------------

TEST_F(SwitchWindow, RotationStepsWrapAndFourPressesReturnToZero)
{
    startWindow();
    // A left step from 0 gives 270 and not -90, so the angle stays within 0 to 270.
    access().rotateLeft();
    EXPECT_EQ(liveScene().rotateAngle, 270);
    EXPECT_EQ(access().get(A::m_videoWidget)->rotation(), 270);
    access().rotateRight();
    EXPECT_EQ(liveScene().rotateAngle, 0);
    // Written straight into the record, so the next step has to count from there: 270 + 90 wraps
    // to 0, whereas a step from the previous 0 would give 90.
    liveScene().rotateAngle = 270;
    access().rotateRight();
    EXPECT_EQ(liveScene().rotateAngle, 0);
    // Runs 270, 180, 90, 0.
    for (int i = 0; i < 4; ++i)
        access().rotateLeft();
    EXPECT_EQ(liveScene().rotateAngle, 0);
    access().toggleFlipHorizontal();
    EXPECT_TRUE(liveScene().hMirror);
    EXPECT_TRUE(access().get(A::m_videoWidget)->mirrorH());
}

// Compares red, green and blue separately and ignores alpha, so one channel too far off is enough
// to fail.
bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

TEST_F(SwitchWindow, RightRotationTurnsThePictureAQuarterClockwise)
{
    MainWindow *window = startWindow();
    window->show();
    window->setPreviewEnabled(true);
    access().rotateRight();
    CameraVideoWidget *preview = access().get(A::m_videoWidget);
    // The swapped size is the sign that a turned frame has arrived; frames from before the
    // rotation are 1920x1080 and have to be waited out.
    ASSERT_TRUE(waitUntil([preview] { return preview->currentImage().size() == QSize(1080, 1920); }, 10000));
    const QImage picture = preview->currentImage();
    // The size before turning, because the marks are defined on the camera picture.
    const QSize frame(1920, 1080);
    // A clockwise quarter turn moves (x, y) of the camera picture to (h - 1 - y, x).
    const std::pair<Qt::Corner, QRgb> marks[] = {{Qt::TopLeftCorner, SimScene::kTopLeft},
                                                 {Qt::TopRightCorner, SimScene::kTopRight},
                                                 {Qt::BottomLeftCorner, SimScene::kBottomLeft},
                                                 {Qt::BottomRightCorner, SimScene::kBottomRight}};
    for (const auto &[corner, colour] : marks) {
        const QPoint c = SimScene::markCentre(frame, corner);
        // With a frame height of 1080, a mark at (100, 50) is looked up at (1029, 100), so the top
        // left mark is found at the top right.
        const QPoint turned(frame.height() - 1 - c.y(), c.x());
        EXPECT_TRUE(near(picture.pixel(turned), colour, 48)) << int(corner);
    }
}

struct BadgeCase {
    int frames;
    // In milliseconds: 30 frames over 1000 give a rate of 30.
    qint64 interval;
    int rate;
};

// Needs no window, as the rate is computed by a static function from its two arguments.
class BadgeRateTest : public ::testing::TestWithParam<BadgeCase> {};

TEST_P(BadgeRateTest, RateIsRoundedHalfAwayFromZero)
{
    const BadgeCase &c = GetParam();
    EXPECT_EQ(A::fpsBadgeRate(c.frames, c.interval), c.rate);
}

// 59 frames in 2000 ms are 29.5 and give 30; 61 are 30.5 and give 31, where rounding half to even
// would give 30. A single frame in 3000 ms rounds down to 0. A negative count and an interval of 0
// both give 0, the latter without dividing.
INSTANTIATE_TEST_SUITE_P(Cases, BadgeRateTest,
                         ::testing::Values(BadgeCase{30, 1000, 30}, BadgeCase{59, 2000, 30}, BadgeCase{29, 1000, 29},
                                           BadgeCase{61, 2000, 31}, BadgeCase{30, 1001, 30}, BadgeCase{1, 3000, 0},
                                           BadgeCase{-5, 1000, 0}, BadgeCase{30, 0, 0}));

} // namespace
