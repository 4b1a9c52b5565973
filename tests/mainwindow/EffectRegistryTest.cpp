/*
 * Checks the window's table of camera controls in both directions. Outwards, RegistryRow
 * dispatches one request per row and waits until the simulated camera has recorded a write, then
 * compares the property or selector, the value, the flags and the thread. Inwards, RegistryDisplay
 * calls a row's updateUi with a value and looks at the cards, the zoom slider and their signals,
 * which have to stay silent. Both directions go by the ids of CameraEffectId, and the window's
 * private members are reached through MainWindowTestAccess. The last test covers the entries a
 * scene keeps for its controls.
 */
#include "RequestPathFixture.h"

#include "mainwindow/CameraEffectId.h"
#include "platform/ComInterfaces.h"
#include "widgets/CustomAdjustCameraCard.h"
#include "widgets/CustomSlider.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <ostream>

using A = MainWindowTestAccess;
using platform::sim::ControlInterface;
using requesttest::RequestPathFixture;
using platform::LONG;

namespace {

namespace Id = CameraEffectId;

constexpr LONG kAuto = platform::VideoProcAmp_Flags_Auto;
constexpr LONG kManual = platform::VideoProcAmp_Flags_Manual;

// What one row must put on the wire: a DirectShow property with its flags, or an extension-unit
// selector with the first four bytes of the 60-byte block.
struct RowCase {
    // Doubles as the gtest name of the row, so it has to be unique in the table and made of
    // letters, digits or underscores.
    const char *label;
    int id;
    int value;
    bool autoMode;
    bool xu;
    ControlInterface iface;
    LONG property; // DirectShow property number, or the extension-unit selector
    // Compared for DirectShow rows, where it equals value; extension-unit rows leave it at 0 and
    // are judged by head.
    LONG deviceValue;
    LONG flags;
    // Lowest byte first: 20000 is 0x4E20 and is expected as 20 4e 00 00.
    QByteArray head; // extension unit: bytes 0..3
    bool rangeUnknown = false; // the camera reported no range for the control
};

// gtest finds this by argument-dependent lookup and prints a failing row by its label; without it
// the raw bytes of the struct would be dumped.
void PrintTo(const RowCase &c, std::ostream *os)
{
    *os << c.label;
}

RowCase dshow(const char *label, int id, int value, bool autoMode, ControlInterface iface, LONG property, LONG flags)
{
    // The value goes in twice, as the request and as the expected device value: a DirectShow
    // control passes its number on unchanged. rangeUnknown keeps its default of false.
    return RowCase{label, id, value, autoMode, false, iface, property, value, flags, {}};
}

RowCase xu(const char *label, int id, int value, LONG selector, QByteArray head)
{
    // The selector travels in property. Interface, device value and flags are fillers, because the
    // test's extension-unit branch reads none of them.
    return RowCase{label, id, value, false, true, ControlInterface::VideoProcAmp, selector, 0, 0, std::move(head)};
}

RowCase withoutRange(RowCase c)
{
    // Changes its own copy, so it can wrap a row right inside the table.
    c.rangeUnknown = true;
    return c;
}

constexpr auto Vpa = ControlInterface::VideoProcAmp;
constexpr auto Cc = ControlInterface::CameraControl;

class RegistryRow : public RequestPathFixture, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RegistryRow, ReachesTheDeviceOffTheGuiThread)
{
    const RowCase &c = GetParam();
    startWindow();
    useScene({});
    // Emptying the ranges takes away the limits a value is held to, so INT_MAX gets as far as the
    // conversion to device units. This has to follow startWindow(), as the ranges belong to the
    // window.
    if (c.rangeUnknown)
        access().get(A::m_probedRanges).clear();
    // The test body runs on the thread that owns the window, so its id stands for the GUI thread
    // below.
    const std::thread::id gui = std::this_thread::get_id();

    access().dispatchEffect({c.id, c.value, c.autoMode});

    if (c.xu) {
        std::vector<requesttest::XuWrite> writes;
        // Each poll refills writes, and the last one leaves its records for the checks below. The
        // wait is needed because the write is made on another thread.
        ASSERT_TRUE(waitUntil([&] { return !(writes = xuWrites(quint16(c.property))).empty(); }))
            << "nothing reached selector " << c.property;
        ASSERT_EQ(writes.size(), 1u);
        const QByteArray &data = writes.front().data;
        ASSERT_EQ(data.size(), 60);
        // Compared as spaced hex, so that a mismatch prints readable bytes.
        EXPECT_EQ(data.left(4).toHex(' '), c.head.toHex(' '));
        EXPECT_EQ(data.mid(4), QByteArray(56, '\0')) << "bytes 4 to 59 must be zero";
        EXPECT_NE(writes.front().thread, gui) << "the write ran on the GUI thread";
    } else {
        std::vector<platform::sim::SetRecord> sets;
        ASSERT_TRUE(waitUntil([&] { return !(sets = setsOf(c.iface, c.property)).empty(); }))
            << "nothing reached property " << c.property;
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets.front().value, c.deviceValue);
        // Automatic rows still carry a number: ExposureAutomatic expects -5 together with the
        // automatic flag.
        EXPECT_EQ(sets.front().flags, c.flags);
        EXPECT_NE(sets.front().thread, gui) << "the write ran on the GUI thread";
    }
}

// Red and Blue are shifted by 50 on the way to the device: -50 becomes 0, 0 becomes 50 (0x32) and
// 50 becomes 100 (0x64). With the range known, INT_MAX is first held at 50 and so also gives 100.
// Without a range, INT_MAX + 50 would overflow, and the result stays at INT_MAX, bytes ff ff ff
// 7f. The other extension-unit rows carry their number as it is: 400 is 0x190, sent as 90 01 00
// 00.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegistryRow,
    ::testing::Values(dshow("Brightness", Id::Brightness, 10, false, Vpa, 0, kManual),
                      dshow("Contrast", Id::Contrast, 60, false, Vpa, 1, kManual),
                      dshow("Sharpness", Id::Sharpness, 70, false, Vpa, 4, kManual),
                      dshow("Saturation", Id::Saturation, 40, false, Vpa, 3, kManual),
                      dshow("Hue", Id::Hue, -30, false, Vpa, 2, kManual),
                      dshow("Gamma", Id::Gamma, 220, false, Vpa, 5, kManual),
                      dshow("BacklightCompensation", Id::BacklightCompensation, 2, false, Vpa, 8, kManual),
                      dshow("ExposureAutomatic", Id::Exposure, -5, true, Cc, 4, kAuto),
                      xu("KmInMicroseconds", Id::Km, 20000, 12, QByteArray::fromHex("204e0000")),
                      dshow("Gain", Id::Gain, 7, false, Vpa, 9, kManual),
                      xu("Iso", Id::ISO, 400, 15, QByteArray::fromHex("90010000")),
                      xu("Aj", Id::Aj, 128, 13, QByteArray::fromHex("80000000")),
                      dshow("WhiteBalance", Id::WhiteBalance, 5000, false, Vpa, 7, kManual),
                      xu("AwbInKelvin", Id::AWB, 5800, 14, QByteArray::fromHex("a8160000")),
                      xu("RedLowest", Id::Red, -50, 11, QByteArray::fromHex("00000000")),
                      xu("RedHighest", Id::Red, 50, 11, QByteArray::fromHex("64000000")),
                      // Beyond the camera's range: held at its end, as every control is.
                      xu("RedAboveItsRangeGoesAtItsEnd", Id::Red, INT_MAX, 11, QByteArray::fromHex("64000000")),
                      withoutRange(xu("RedSaturatesInsteadOfOverflowing", Id::Red, INT_MAX, 11,
                                      QByteArray::fromHex("ffffff7f"))),
                      xu("BlueNeutral", Id::Blue, 0, 10, QByteArray::fromHex("32000000")),
                      dshow("FocusAutomatic", Id::Focus, 300, true, Cc, 6, kAuto),
                      dshow("Zoom", Id::Zoom, 300, false, Cc, 3, kManual),
                      dshow("Tilt", Id::Tilt, -3600, false, Cc, 1, kManual),
                      dshow("Pan", Id::Pan, 7200, false, Cc, 0, kManual)),
    [](const ::testing::TestParamInfo<RowCase> &info) { return std::string(info.param.label); });

class RegistryDisplay : public RequestPathFixture {
protected:
    void show(int id, int value)
    {
        // An unknown id yields a default row with an empty updateUi, which the assertion catches
        // before the call. A failed ASSERT leaves show() but not the test that called it.
        const MainWindow::EffectDescriptor row = access().get(A::m_effectRegistry).value(id);
        ASSERT_TRUE(row.updateUi) << "id " << id << " shows nothing";
        row.updateUi(value);
    }
};

TEST_F(RegistryDisplay, NamesEveryRowOnceAndNothingElse)
{
    makeWindow();
    const QHash<QString, int> &byName = access().get(A::m_effectIdByName);
    // The ids are written out instead of taken from CameraEffectId, so a renumbered control fails
    // here too.
    const QHash<QString, int> expected{
        {"Brightness", 0}, {"Contrast", 1}, {"Sharpness", 2}, {"Saturation", 3}, {"Hue", 4},
        {"Gamma", 5}, {"BacklightCompensation", 6}, {"Exposure", 7}, {"Km", 8}, {"Gain", 9},
        {"ISO", 10}, {"Aj", 11}, {"WhiteBalance", 12}, {"AWB", 13}, {"Red", 14},
        {"Blue", 15}, {"Focus", 16}, {"Zoom", 17}, {"Tilt", 18}, {"Pan", 19}};
    // Comparing the whole hash catches a missing name as well as an extra one; the loop then
    // checks the way back, from id to name.
    EXPECT_EQ(byName, expected);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(access().get(A::m_effectRegistry).value(it.value()).name, it.key());
}

// The shutter card shows a position; times outside the table are limited before they are looked up.
TEST_F(RegistryDisplay, KmShowsTheShutterPositionAndItsFraction)
{
    makeWindow();
    CustomAdjustCameraCard *card = access().get(A::m_kmCard);
    card->setMinimum(1);
    card->setMaximum(56);
    // 20000 µs is 1/50 s and sits at position 52. 150 µs lies below the table and shows the same
    // first position as 199 µs; 200000 µs lies above it and shows the last one, 1/10.
    const struct {
        int exposureUs;
        int index;
        const char *text;
    } cases[] = {{199, 1, "1/5020"}, {100000, 56, "1/10"}, {150, 1, "1/5020"}, {200000, 56, "1/10"},
                 {20000, 52, "1/50"}};
    for (const auto &c : cases) {
        show(Id::Km, c.exposureUs);
        EXPECT_EQ(card->value(), c.index) << c.exposureUs << " µs";
        EXPECT_EQ(card->slider()->customText(), QString::fromLatin1(c.text)) << c.exposureUs << " µs";
    }
}

TEST_F(RegistryDisplay, TextCardsShowTheirUnit)
{
    makeWindow();
    CustomAdjustCameraCard *awb = access().get(A::m_awbCard);
    CustomAdjustCameraCard *gain = access().get(A::m_gainCard);
    CustomAdjustCameraCard *iso = access().get(A::m_isoCard);
    // 5800 and 400 have to lie inside the cards' ranges before they are shown.
    awb->setMaximum(10000);
    iso->setMaximum(6400);
    show(Id::AWB, 5800);
    show(Id::Gain, 7);
    show(Id::ISO, 400);
    EXPECT_EQ(awb->value(), 5800);
    EXPECT_EQ(awb->slider()->customText(), "5800K");
    // The Gain card is hidden on the panel and still keeps up with the camera.
    EXPECT_FALSE(gain->isVisibleTo(access().w));
    EXPECT_EQ(gain->value(), 7);
    EXPECT_EQ(gain->slider()->customText(), "7");
    EXPECT_EQ(iso->slider()->customText(), "400");
}

// A shown value must not come back as a request: no card or zoom-slider signal, and Pan and Tilt
// have no widget to touch.
TEST_F(RegistryDisplay, ShowingAValueEmitsNothing)
{
    makeWindow();
    // Shown, so that the combo boxes count as visible and would speak if they were not silenced.
    access().w->show();
    // Two spies per card, valueChanged at 2k and the combo text at 2k + 1. They are held by
    // pointer because a QSignalSpy can be neither copied nor moved.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // Listed in id order, Brightness 0 to Focus 16, so the card number in a failure message is
    // also the control's id.
    QList<CustomAdjustCameraCard *> cards{
        access().get(A::m_brightnessCard), access().get(A::m_contrastCard), access().get(A::m_sharpnessCard),
        access().get(A::m_saturationCard), access().get(A::m_hueCard), access().get(A::m_gammaCard),
        access().get(A::m_backlightCompensationCard), access().get(A::m_exposureCard), access().get(A::m_kmCard),
        access().get(A::m_gainCard), access().get(A::m_isoCard), access().get(A::m_ajCard),
        access().get(A::m_whiteBalanceCard), access().get(A::m_awbCard), access().get(A::m_redCard),
        access().get(A::m_blueCard), access().get(A::m_focusCard)};
    for (CustomAdjustCameraCard *card : cards) {
        card->comboBox()->setVisible(true);
        // Filled before the spies exist, because the first item added to an empty combo box
        // becomes current and changes its text.
        card->comboBox()->addItems({"1/50", "5800K", "7", "33"});
        spies.push_back(std::make_unique<QSignalSpy>(card, &CustomAdjustCameraCard::valueChanged));
        spies.push_back(std::make_unique<QSignalSpy>(card, &CustomAdjustCameraCard::combBoxCurTextChanged));
    }
    CustomSlider *zoom = access().get(A::m_zoomSlider);
    // Set before the spy is attached, so that a value moved by the new range is not counted.
    zoom->setRange(0, 1000);
    QSignalSpy zoomSpy(zoom, &QSlider::valueChanged);

    auto snapshot = [&] {
        QList<int> values;
        for (CustomAdjustCameraCard *card : cards)
            values << card->value() << card->slider()->customText().size();
        values << zoom->value();
        return values;
    };
    const QList<int> before = snapshot();
    // Sent through dispatchEffect() because show() insists on an updateUi.
    access().dispatchEffect({Id::Pan, 33, false});
    access().dispatchEffect({Id::Tilt, 33, false});
    EXPECT_EQ(snapshot(), before) << "Pan or Tilt changed a widget";

    // Runs over ids 0 to 17, the cards and the zoom slider; Tilt (18) and Pan (19) lie beyond the
    // end.
    for (int id = 0; id <= Id::Zoom; ++id)
        show(id, 33);
    // Proves that the values did arrive; silent spies would mean nothing if no widget had moved.
    EXPECT_EQ(zoom->value(), 33);
    EXPECT_EQ(access().get(A::m_brightnessCard)->value(), 33);
    for (std::size_t i = 0; i < spies.size(); i += 2) {
        EXPECT_EQ(spies[i]->count(), 0) << "valueChanged of card " << i / 2;
        EXPECT_EQ(spies[i + 1]->count(), 0) << "combo text of card " << i / 2;
    }
    EXPECT_EQ(zoomSpy.count(), 0);
}

TEST_F(RegistryDisplay, SceneEntryTakesValueAndModeByExactName)
{
    makeWindow();
    SceneData scene;
    // Exposure comes first, so that a match by name differs from a match by position, and
    // Brightness comes twice to show which of the two is taken.
    for (const char *proc : {"Exposure", "Brightness", "Brightness"}) {
        UvcXuParam entry;
        entry.proc = proc;
        entry.value = 1;
        scene.uvcXuData.append(entry);
    }
    // The current scene is the second of two, so a write to the wrong scene would show up in the
    // empty first one.
    access().get(A::m_scenes) = {SceneData(), scene};
    access().get(A::m_currentSceneIndex) = 1;

    access().setSceneParamEntry("Brightness", 42, true);
    access().setSceneParamEntry("brightness", 7, false); // names are case-sensitive
    access().setSceneParamEntry("Zoom", 9, false);       // no entry: nothing appended
    access().setSceneParamEntry(QString(), 9, false);

    const QList<UvcXuParam> &entries = access().get(A::m_scenes)[1].uvcXuData;
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].value, 1);
    EXPECT_EQ(entries[1].value, 42);
    EXPECT_TRUE(entries[1].autoMode);
    EXPECT_EQ(entries[2].value, 1) << "only the first entry of that name";
    EXPECT_TRUE(access().get(A::m_scenes)[0].uvcXuData.isEmpty());

    // Without a current scene nothing is touched and nothing breaks.
    access().get(A::m_currentSceneIndex) = 5;
    // Index 5 lies past the end of the two scenes.
    access().setSceneParamEntry("Brightness", 3, false);
    EXPECT_EQ(access().get(A::m_scenes)[1].uvcXuData[1].value, 42);
}

} // namespace
