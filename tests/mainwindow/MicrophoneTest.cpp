/*
 * Exercises how the main window picks a microphone, sets its volume and drives the level meter.
 * The choice rules run first on plain lists; after that a fixture puts simulated endpoints on the
 * rig, opens the window and reads its members through S. Endpoints must be on the rig before the
 * window opens for the combo to list them from the start. Most meter tests bypass real capture:
 * they hand an open QBuffer and a format to feedLevelMonitor, then call pollMicLevel by hand, so
 * that each decay step or silent poll is counted exactly. The scene-flag tests instead let the
 * rig's own microphone feed the meter.
 */
#include "ShellTestAccess.h"

#include "mainwindow/AudioLevelBarsWidget.h"
#include "mainwindow/MicrophoneChoice.h"
#include "support/MessageCapture.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QAbstractItemModel>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPointer>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using platform::sim::SimAudioEndpoint;
using windowtest::WindowFixture;
using S = ShellTestAccess;
using shelltest::waitUntil;

// ---- choosing the microphone, on plain lists ---------------------------------------------------

MicrophoneInfo input(const char *id, const char *description)
{
    // The last member is a callable that yields null, so the lists need no audio device behind
    // them; the table compares ids and descriptions only.
    return {QLatin1String(id), QString::fromUtf8(description), [] { return nullptr; }};
}

// One row drives both functions: the one that resolves a microphone and the one that finds the
// combo row. They can disagree on purpose, since a camera match resolves an input while the combo
// stays on the automatic entry.
struct ChoiceCase {
    const char *name;
    QList<MicrophoneInfo> inputs;
    const char *savedId;
    const char *cameraName;
    const char *resolvedDescription; // "" when the system default is used
    // Row 0 is the automatic entry, so input i sits at row i + 1. A saved id that is not in the
    // list also gives 0.
    int comboRow;
};

class MicrophoneChoiceTable : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(MicrophoneChoiceTable, ResolverAndComboRow)
{
    const ChoiceCase c = GetParam();
    const MicrophoneInfo systemDefault = input("default", "System default");
    const MicrophoneInfo chosen =
        chooseMicrophone(c.inputs, QLatin1String(c.savedId), QString::fromUtf8(c.cameraName), systemDefault);
    // A first character of zero means the case expects the default, so its description is taken
    // from systemDefault instead of being repeated in the table.
    const QString expected = *c.resolvedDescription ? QString::fromUtf8(c.resolvedDescription) : systemDefault.description;
    EXPECT_EQ(chosen.description, expected);
    EXPECT_EQ(microphoneComboRow(c.inputs, QLatin1String(c.savedId)), c.comboRow);
}

const QList<MicrophoneInfo> kTwo = {input("usb-1", "Desk Microphone"),
                                    input("cam-1", "Microphone (KESTROVA Live Camera)")};
// Two inputs share an id. The resolver is expected to stop at the first, Twin A, while the row
// search ends on the last, Twin B at index 2, hence row 3.
const QList<MicrophoneInfo> kTwins = {input("twin", "Twin A"), input("other", "Other"), input("twin", "Twin B")};

INSTANTIATE_TEST_SUITE_P(
    Table, MicrophoneChoiceTable,
    ::testing::Values(
        ChoiceCase{"SavedIdWins", kTwo, "usb-1", "Kestrova Live Camera", "Desk Microphone", 1},
        ChoiceCase{"CameraNameWithoutRegardToCase", kTwo, "", "Kestrova Live Camera",
                   "Microphone (KESTROVA Live Camera)", 0},
        ChoiceCase{"VanishedSavedIdFallsBackToTheCamera", kTwo, "gone", "kestrova live camera",
                   "Microphone (KESTROVA Live Camera)", 0},
        ChoiceCase{"NoMatchGivesTheDefault", kTwo, "", "Other Camera", "", 0},
        ChoiceCase{"NoCameraGivesTheDefaultNotTheFirstInput", kTwo, "", "", "", 0},
        ChoiceCase{"NoInputsGiveTheDefault", {}, "usb-1", "Kestrova", "", 0},
        ChoiceCase{"TwinIdsResolveToTheFirstAndSelectTheLast", kTwins, "twin", "", "Twin A", 3}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

// ---- the window on the rig's microphones -------------------------------------------------------

const char kCameraMicId[] = "{0.0.1.00000000}.{cam-mic}";
const char kDeskMicId[] = "{0.0.1.00000000}.{desk-mic}";

class Microphone : public WindowFixture {
protected:
    // The order matters: the desk microphone becomes endpoint 0 and combo row 1, the camera's
    // becomes endpoint 1 and row 2. Tests use these indexes directly. With the camera second,
    // following it cannot be confused with taking the first input.
    void addMicrophones()
    {
        SimAudioEndpoint desk;
        desk.id = QLatin1String(kDeskMicId);
        desk.name = QStringLiteral("Desk Microphone");
        desk.volume = 0.5f;
        m_rig->addAudioEndpoint(desk);
        SimAudioEndpoint camera;
        camera.id = QLatin1String(kCameraMicId);
        camera.name = QStringLiteral("Microphone (Kestrova Live Camera)");
        // 43.7 % is shown as 44, so a card that cut off the fraction instead of rounding would
        // fail.
        camera.volume = 0.437f;
        m_rig->addAudioEndpoint(camera);
    }
    float endpointVolume(const char *id) const
    {
        for (const SimAudioEndpoint &e : m_rig->audioEndpoints())
            if (e.id == QLatin1String(id))
                return e.volume;
        // An id that is not on the rig gives a value outside 0 to 1, so a comparison with an
        // expected volume fails instead of matching by chance.
        return -1.0f;
    }
    // The checks are EXPECT because the ASSERT macros need a function returning void. The camera
    // has to be ready first, then the writes made at opening have to finish, or they could mix
    // with what a test does next.
    MainWindow *startWindow()
    {
        MainWindow *window = makeWindow();
        EXPECT_TRUE(waitUntil([this] { return shell().get(S::m_cameraReady); })) << "no camera";
        EXPECT_TRUE(settleAfterOpen()) << "the writes made at opening never finished";
        return window;
    }
    // Built anew on each call from the current m_window, so a window must have been made before
    // this or combo() is used.
    S shell() const { return S(m_window.get()); }
    QComboBox *combo() const { return shell().get(S::m_audioInputCombo); }
};

TEST_F(Microphone, ComboListsTheInputsAfterTheAutomaticEntryAndFollowsTheCamera)
{
    addMicrophones();
    startWindow();
    // ASSERT, because the lines below index rows 1 and 2. The count is the automatic entry plus
    // two inputs.
    ASSERT_EQ(combo()->count(), 3);
    EXPECT_EQ(combo()->itemText(0), QStringLiteral("自动(跟随摄像头)"));
    EXPECT_EQ(combo()->itemData(0).toString(), QString());
    EXPECT_EQ(combo()->itemText(2), QStringLiteral("Microphone (Kestrova Live Camera)"));
    EXPECT_EQ(combo()->itemData(2).toString(), QLatin1String(kCameraMicId));
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_EQ(shell().resolveMicrophone().id, QLatin1String(kCameraMicId)) << "the camera's own microphone";

    // Picking an input stores it and the volume card shows that input's volume.
    combo()->setCurrentIndex(2);
    EXPECT_EQ(settingValue(QStringLiteral("CameraConfig/AudioInputDeviceId")), QLatin1String(kCameraMicId));
    EXPECT_EQ(shell().get(S::m_micVolumeCard)->value(), 44);
    combo()->setCurrentIndex(1);
    EXPECT_EQ(settingValue(QStringLiteral("CameraConfig/AudioInputDeviceId")), QLatin1String(kDeskMicId));
    EXPECT_EQ(shell().resolveMicrophone().id, QLatin1String(kDeskMicId));
    EXPECT_EQ(shell().get(S::m_micVolumeCard)->value(), 50);
}

TEST_F(Microphone, SavedInputThatIsGoneIsClearedAndTheAutomaticEntrySelected)
{
    addMicrophones();
    // Stored before the window opens, so that opening itself meets an id which no endpoint has.
    setSetting(QStringLiteral("CameraConfig/AudioInputDeviceId"), QStringLiteral("{unplugged}"));
    startWindow();
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_EQ(combo()->currentText(), QStringLiteral("自动(跟随摄像头)"));
    EXPECT_EQ(settingValue(QStringLiteral("CameraConfig/AudioInputDeviceId")), QString());
    EXPECT_TRUE(shell().get(S::m_audioInputDeviceId).isEmpty());
    EXPECT_EQ(shell().resolveMicrophone().id, QLatin1String(kCameraMicId));
}

TEST_F(Microphone, SavedInputUnpluggedLaterIsDroppedAtTheNextRefresh)
{
    addMicrophones();
    setSetting(QStringLiteral("CameraConfig/AudioInputDeviceId"), QLatin1String(kDeskMicId));
    startWindow();
    ASSERT_EQ(combo()->currentIndex(), 1);
    // Endpoint 0 is the desk microphone, the one that was saved. It stays on the rig with a
    // changed state, and that alone must take it out of the list.
    m_rig->updateAudioEndpoint(0, [](SimAudioEndpoint &e) { e.state = platform::DEVICE_STATE_UNPLUGGED; });
    // The refresh comes later than the change, so the test waits for the count to drop from 3 to 2
    // before looking at the selection.
    ASSERT_TRUE(waitUntil([this] { return combo()->count() == 2; }, 2000)) << "no refresh after the change";
    EXPECT_EQ(combo()->currentIndex(), 0);
    EXPECT_EQ(settingValue(QStringLiteral("CameraConfig/AudioInputDeviceId")), QString());
    EXPECT_EQ(shell().resolveMicrophone().id, QLatin1String(kCameraMicId));
}

TEST_F(Microphone, ABurstOfChangesGivesOneRefresh150MsAfterTheFirst)
{
    addMicrophones();
    startWindow();
    QElapsedTimer clock;
    QList<qint64> refreshes;
    // Rows leaving the combo's model stand for a refresh; the time of each is noted to check both
    // the number and the delay.
    QObject::connect(combo()->model(), &QAbstractItemModel::rowsRemoved, [&] { refreshes.append(clock.elapsed()); });
    // Started before the first endpoint is added, so the measured time cannot be shorter than the
    // delay since the first change.
    clock.start();
    for (int i = 0; i < 3; ++i) {
        SimAudioEndpoint extra;
        extra.id = QStringLiteral("{extra-%1}").arg(i);
        extra.name = QStringLiteral("Extra %1").arg(i);
        m_rig->addAudioEndpoint(extra);
    }
    ASSERT_TRUE(waitUntil([&] { return !refreshes.isEmpty(); }, 2000));
    // Long enough for a second 150 ms delay to run out, so a refresh for the later changes would
    // be caught here.
    QTest::qWait(400);
    ASSERT_EQ(refreshes.size(), 1);
    EXPECT_GE(refreshes.first(), 150);
    // One automatic entry, the two microphones and the three extras: the single refresh must have
    // picked up the whole burst.
    EXPECT_EQ(combo()->count(), 6);
}

TEST_F(Microphone, VolumeIsClampedShownAndWrittenToTheEndpoint)
{
    addMicrophones();
    startWindow();
    CustomAdjustCameraCard *card = shell().get(S::m_micVolumeCard);
    shell().refreshMicVolumeFromSystem();
    EXPECT_EQ(card->value(), 44) << "the system's 0.437";
    EXPECT_EQ(shell().get(S::m_micVolume), 44);

    struct Row {
        int requested;
        int shown;
        float endpoint;
    };
    // Out-of-range requests are clamped before they are stored, shown and written: 120 becomes 100
    // and 1.0, -5 becomes 0 and 0.0. The endpoint takes a fraction, so 63 is written as 0.63.
    for (const Row &row : {Row{120, 100, 1.0f}, Row{-5, 0, 0.0f}, Row{63, 63, 0.63f}}) {
        SCOPED_TRACE(row.requested);
        shell().setMicVolume(row.requested);
        EXPECT_EQ(shell().get(S::m_micVolume), row.shown);
        EXPECT_EQ(card->value(), row.shown);
        EXPECT_FLOAT_EQ(endpointVolume(kCameraMicId), row.endpoint);
    }
    EXPECT_FLOAT_EQ(endpointVolume(kDeskMicId), 0.5f) << "only the resolved input";

    // The system changed it meanwhile.
    m_rig->updateAudioEndpoint(1, [](SimAudioEndpoint &e) { e.volume = 0.126f; });
    // Endpoint 1 is the camera's microphone, the one resolved here. Its 12.6 % rounds up to 13.
    shell().refreshMicVolumeFromSystem();
    EXPECT_EQ(card->value(), 13);
}

// ---- the level meter ----------------------------------------------------------------------------

QAudioFormat formatOf(QAudioFormat::SampleFormat sampleFormat)
{
    // With one channel a frame is a single sample, so a position in a test's sample list is also
    // its position in the meter's stride of four.
    QAudioFormat format;
    format.setSampleRate(8000);
    format.setChannelCount(1);
    format.setSampleFormat(sampleFormat);
    return format;
}

// Copies the values' raw bytes in the machine's own byte order. T must have the width of the
// sample format given with the data, for instance qint16 with Int16.
template <typename T>
QByteArray samples(const std::vector<T> &values)
{
    QByteArray bytes(int(values.size() * sizeof(T)), Qt::Uninitialized);
    std::memcpy(bytes.data(), values.data(), size_t(bytes.size()));
    return bytes;
}

struct PeakCase {
    const char *name;
    QAudioFormat::SampleFormat format;
    QByteArray bytes;
    int level;
};

// WithParamInterface rather than TestWithParam, because Microphone already brings in the test base
// class and a second copy would make it ambiguous.
class LevelPeak : public Microphone, public ::testing::WithParamInterface<PeakCase> {};

// Every case hides a louder sample between the ones the meter looks at (every fourth).
TEST_P(LevelPeak, OnePollFromSilence)
{
    makeWindow();
    const PeakCase c = GetParam();
    auto *buffer = new QBuffer(m_window.get());
    // The data goes in before the open, since QBuffer ignores setData on an open device. The
    // window is the buffer's parent and deletes it.
    buffer->setData(c.bytes);
    buffer->open(QIODevice::ReadOnly);
    shell().feedLevelMonitor(buffer, formatOf(c.format));
    shell().pollMicLevel();
    EXPECT_EQ(shell().get(S::m_audioLevelBars)->level, c.level);
    EXPECT_TRUE(buffer->atEnd()) << "the poll takes everything available";
}

// In the Signed16 row only indexes 0 and 4 are looked at, so 32000 at index 1 goes unseen and
// -8192 sets the level. The Float row comes to 42.5 and is expected as 42. In the Int32 row each
// sample is at half scale, yet the level stays 0 because that format is not measured.
INSTANTIATE_TEST_SUITE_P(
    Table, LevelPeak,
    ::testing::Values(
        // 8192 / 32768 = 0.25 -> sqrt 0.5 x 1.7 = 0.85
        PeakCase{"Signed16", QAudioFormat::Int16, samples<qint16>({0, 32000, 0, 0, -8192, 0, 0, 0}), 85},
        // |144 - 128| / 128 = 0.125 -> 0.601
        PeakCase{"Unsigned8", QAudioFormat::UInt8, samples<quint8>({128, 255, 128, 128, 144, 0, 128, 128}), 60},
        // 0.0625 -> 0.425
        PeakCase{"Float", QAudioFormat::Float, samples<float>({0.0f, 1.0f, 0.0f, 0.0f, -0.0625f, 0.9f, 0, 0}), 42},
        PeakCase{"Int32GivesNothing", QAudioFormat::Int32, samples<qint32>({1 << 30, 1 << 30, 1 << 30, 1 << 30}), 0}),
    [](const ::testing::TestParamInfo<PeakCase> &info) { return std::string(info.param.name); });

TEST_F(Microphone, OnlyTheNewest2048BytesCount)
{
    makeWindow();
    std::vector<qint16> loudThenQuiet(4096, 0);
    loudThenQuiet[0] = 32000; // more than 2048 bytes before the end
    // 4096 samples of two bytes are 8192 bytes, and the newest 2048 of them start at sample 3072,
    // which is this one. It gives 0.25 and so 85; had sample 0 counted, the level would have been
    // 100.
    loudThenQuiet[4096 - 1024] = 8192;
    auto *buffer = new QBuffer(m_window.get());
    buffer->setData(samples(loudThenQuiet));
    buffer->open(QIODevice::ReadOnly);
    shell().feedLevelMonitor(buffer, formatOf(QAudioFormat::Int16));
    shell().pollMicLevel();
    EXPECT_EQ(shell().get(S::m_audioLevelBars)->level, 85);
}

// Counts the meter's paints.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // False lets the event go on to the meter, which still paints itself.
        return false;
    }
};

TEST_F(Microphone, LoudSoundRisesAtOnceAndSilenceDecaysByFifteenPercentToZero)
{
    MainWindow *window = startWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The meter lives in the preview panel, so the preview goes on as a user would turn it on.
    // A scene without sound keeps the real capture off, leaving the fed buffer as the only input.
    shell().setScenes(false, false);
    window->setPreviewEnabled(true);
    AudioLevelBarsWidget *meter = shell().get(S::m_audioLevelBars);
    // A hidden widget gets no paint events, so the paint counts further down need the meter on
    // screen.
    ASSERT_TRUE(meter->isVisible());
    ASSERT_FALSE(shell().levelMonitorRunning());
    auto *buffer = new QBuffer(m_window.get());
    buffer->open(QIODevice::ReadWrite);
    shell().feedLevelMonitor(buffer, formatOf(QAudioFormat::UInt8));
    // A QBuffer has one position for reading and writing. The bytes are appended at the end and
    // the old position is restored, so the next poll reads just the new ones.
    auto feed = [&](quint8 value) {
        const qint64 at = buffer->pos();
        buffer->seek(buffer->size());
        buffer->write(QByteArray(64, char(value)));
        buffer->seek(at);
    };

    feed(255);
    shell().pollMicLevel();
    // 127 / 128 gives about 1.69 after the root and the factor, which is capped at 100 %.
    EXPECT_EQ(meter->level, 100);

    std::vector<int> levels;
    for (int i = 0; i < 30; ++i) {
        shell().pollMicLevel();
        levels.push_back(meter->level);
    }
    // With no new bytes each poll multiplies the level by 0.85: 100, 85, 72.25, 61.4, shown
    // without the fraction.
    EXPECT_EQ(levels[0], 85);
    EXPECT_EQ(levels[1], 72);
    EXPECT_EQ(levels[2], 61);
    EXPECT_EQ(levels[27], 1) << "0.85^28 is still above 1 %";
    EXPECT_EQ(levels[28], 0);

    // While a quieter sound goes on the level falls by a fifth per poll down to that sound's.
    feed(255);
    shell().pollMicLevel();
    feed(130); // 2 / 128 -> 0.21
    shell().pollMicLevel();
    // One poll after 100 the level is 80, not the 85 of silence, and it has not jumped straight to
    // the quiet sound's 21.
    EXPECT_EQ(meter->level, 80);

    // Repainted only when the shown level changes.
    QTest::qWait(50);
    // Installed after a short wait, so paints still pending from the earlier changes are not
    // counted.
    PaintCounter counter;
    meter->installEventFilter(&counter);
    // From 80 %, forty silent polls bring the level to 0, which the last check needs as its
    // starting point.
    for (int i = 0; i < 40; ++i)
        shell().pollMicLevel();
    EXPECT_TRUE(waitUntil([&counter] { return counter.paints > 0; }, 15000)) << "the falling level was not painted";
    QTest::qWait(100);
    // Reset once the paints of the fall have been delivered, so whatever is counted from here
    // comes from the five polls at 0.
    counter.paints = 0;
    for (int i = 0; i < 5; ++i)
        shell().pollMicLevel();
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0) << "a level that stays 0 is not painted again";
}

TEST_F(Microphone, ThirtySilentPollsWarnOnceAndSoundStartsTheCountAgain)
{
    makeWindow();
    auto *buffer = new QBuffer(m_window.get());
    buffer->open(QIODevice::ReadWrite);
    // A 32-bit integer input counts as silence however loud it is.
    shell().feedLevelMonitor(buffer, formatOf(QAudioFormat::Int32));
    // The text says that silence has been read for about 3 seconds, which is reached at the 30th
    // silent poll in a row.
    const QString warning = QStringLiteral("[MIC] 已连续约 3 秒读到静音");
    test::MessageCapture messages;
    for (int i = 0; i < 29; ++i)
        shell().pollMicLevel();
    EXPECT_EQ(messages.count(warning), 0);
    shell().pollMicLevel();
    EXPECT_EQ(messages.count(warning), 1);
    for (int i = 0; i < 60; ++i)
        shell().pollMicLevel();
    EXPECT_EQ(messages.count(warning), 1) << "once per silent stretch";

    // Sound ends the stretch.
    auto *sound = new QBuffer(m_window.get());
    // A single sample is enough. The first poll reads it as sound; the buffer is then at its end,
    // so the 30 polls that follow are silent and bring the second warning.
    sound->setData(samples<qint16>({8192}));
    sound->open(QIODevice::ReadOnly);
    shell().feedLevelMonitor(sound, formatOf(QAudioFormat::Int16));
    shell().pollMicLevel();
    for (int i = 0; i < 30; ++i)
        shell().pollMicLevel();
    EXPECT_EQ(messages.count(warning), 2);
}

// The rows form a truth table: the meter is visible when the preview is on, enabled when the scene
// has sound, and monitoring runs when both hold.
struct StateCase {
    const char *name;
    bool preview;
    bool sound;
    bool visible;
    bool enabled;
    bool running;
};

class LevelState : public Microphone, public ::testing::WithParamInterface<StateCase> {};

TEST_P(LevelState, MeterFollowsTheScenesPreviewAndSoundFlags)
{
    addMicrophones();
    startWindow();
    const StateCase c = GetParam();
    shell().setScenes(c.preview, c.sound);
    shell().updateMicLevelState();
    AudioLevelBarsWidget *meter = shell().get(S::m_audioLevelBars);
    // Asks whether the meter would show if its parent did, so the result does not depend on the
    // window being on screen.
    EXPECT_EQ(meter->isVisibleTo(meter->parentWidget()), c.visible);
    EXPECT_EQ(meter->isEnabled(), c.enabled);
    EXPECT_EQ(shell().levelMonitorRunning(), c.running);
    if (c.running) {
        // The rig's microphone plays a tone: the meter rises.
        EXPECT_TRUE(waitUntil([meter] { return meter->level > 0; }, 3000));
        // Turning the preview off must stop the monitor and put the level to 0 at once, without
        // waiting for the decay.
        shell().setScenes(false, true);
        shell().updateMicLevelState();
        EXPECT_FALSE(shell().levelMonitorRunning());
        EXPECT_EQ(meter->level, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LevelState,
                         ::testing::Values(StateCase{"PreviewOff", false, true, false, true, false},
                                           StateCase{"PreviewOffSilent", false, false, false, false, false},
                                           StateCase{"PreviewWithoutSound", true, false, true, false, false},
                                           StateCase{"PreviewWithSound", true, true, true, true, true}),
                         [](const ::testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

TEST_F(Microphone, WithoutAnyMicrophoneTheMeterHidesWithAWarning)
{
    startWindow();
    // Capturing starts after the window has opened, so the count covers just the warning caused by
    // the state update below.
    test::MessageCapture messages;
    shell().setScenes(true, true);
    shell().updateMicLevelState();
    EXPECT_FALSE(shell().levelMonitorRunning());
    // Preview and sound are both on, which would otherwise show the meter; with no endpoint on the
    // rig there is nothing to resolve and it hides.
    EXPECT_FALSE(shell().get(S::m_audioLevelBars)->isVisibleTo(shell().get(S::m_audioLevelBars)->parentWidget()));
    EXPECT_EQ(messages.count(QStringLiteral("[MIC] 未解析到可用音频输入设备, 音浪不显示")), 1);
}

} // namespace
