// The units and ranges in which the shutter and the zoom travel between the camera, the scene,
// the card and the plug-in.
#include "CommandFixture.h"

#include "../mainwindow/PtzSceneFixture.h"
#include "platform/sim/SimRig.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

using namespace ipctest;
using platform::sim::ControlInterface;

namespace {

class DeviceUnitsTest : public CommandTest {
protected:
    PtzSceneTestAccess scenes() const { return PtzSceneTestAccess(m_window.get()); }

    // Builds a new window in place of the old one, as the next start of the program does.
    void restart()
    {
        client.reset();
        m_window.reset();
        start();
    }

    QJsonObject property(const char *pluginId)
    {
        return dataOf(client->request(QStringLiteral("getProperty"),
                                      QJsonObject{{QStringLiteral("pluginID"), QLatin1String(pluginId)}}));
    }

    std::vector<long> zoomWrites() const
    {
        std::vector<long> values;
        for (const platform::sim::SetRecord &r : m_rig->setLog()) {
            if (r.iface == ControlInterface::CameraControl && r.property == platform::CameraControl_Zoom)
                values.push_back(r.value);
        }
        return values;
    }
    long cameraZoom() const
    {
        return m_rig->control(0, ControlInterface::CameraControl, platform::CameraControl_Zoom).value;
    }
};

::testing::AssertionResult oneUnit(const QJsonObject &data)
{
    const int value = data.value(QStringLiteral("value")).toInt();
    const int min = data.value(QStringLiteral("min")).toInt();
    const int max = data.value(QStringLiteral("max")).toInt();
    const int defaultValue = data.value(QStringLiteral("default")).toInt();
    if (min <= value && value <= max && min <= defaultValue && defaultValue <= max)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "value " << value << " and default " << defaultValue << " against "
                                         << min << ".." << max;
}

} // namespace

// The camera and the scene speak microseconds; only the card shows the shutter's position.
TEST_F(DeviceUnitsTest, TheShutterTravelsInMicrosecondsAndTheCardShowsItsFraction)
{
    start();
    CustomAdjustCameraCard *card = a().get(A::m_kmCard);
    EXPECT_EQ(card->value(), 47) << "the card does not show the camera's 1/100";
    EXPECT_EQ(card->comboBox()->currentText(), QStringLiteral("1/100"));

    const QJsonObject km = property("km");
    EXPECT_EQ(km.value(QStringLiteral("value")).toInt(), 10000);
    EXPECT_EQ(km.value(QStringLiteral("default")).toInt(), 10000);
    EXPECT_TRUE(oneUnit(km));
    const QJsonObject reset =
        dataOf(client->request(QStringLiteral("resetProperty"), QJsonObject{{QStringLiteral("pluginID"), "km"}}));
    EXPECT_EQ(reset.value(QStringLiteral("value")).toInt(), 10000);
    EXPECT_EQ(reset.value(QStringLiteral("min")).toInt(), km.value(QStringLiteral("min")).toInt());
    EXPECT_EQ(reset.value(QStringLiteral("max")).toInt(), km.value(QStringLiteral("max")).toInt());

    // 1/50 s, saved in a scene, is still 1/50 s when the program has started again.
    client->request(QStringLiteral("setProperty"), QJsonObject{{QStringLiteral("pluginID"), "km"},
                                                               {QStringLiteral("value"), 20000}});
    ASSERT_TRUE(waitUntil([this] { return entry("Km") && entry("Km")->value == 20000; }));
    scenes().createScene(QStringLiteral("快门"));
    const int slot = a().get(A::m_currentSceneIndex);
    ASSERT_TRUE(a().get(A::m_savedScenes)[slot].valid);

    restart();
    m_rig->clearLogs();
    const QJsonObject selected =
        client->request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), slot}});
    ASSERT_EQ(selected.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(property("km").value(QStringLiteral("value")).toInt(), 20000);
    EXPECT_EQ(a().get(A::m_kmCard)->comboBox()->currentText(), QStringLiteral("1/50"));
    const platform::sim::SimXuControl atCamera =
        m_rig->xuControl(0, platform::sim::kKestrovaXuGuid, platform::sim::kKestrovaXuNode, 12);
    EXPECT_TRUE(waitUntil([&] {
        return m_rig->xuControl(0, platform::sim::kKestrovaXuGuid, platform::sim::kKestrovaXuNode, 12).value == 20000;
    })) << "the camera kept " << atCamera.value;
}

// The camera's zoom runs from 100 to 500: no scene, position or request drives it outside.
TEST_F(DeviceUnitsTest, ZoomStaysInsideTheCamerasRange)
{
    start();
    const QJsonObject zoom = property("zoom");
    EXPECT_EQ(zoom.value(QStringLiteral("min")).toInt(), 100);
    EXPECT_EQ(zoom.value(QStringLiteral("max")).toInt(), 500);
    EXPECT_TRUE(oneUnit(zoom));

    // The lens stands at 300; a scene and its positions saved without a zoom of this range.
    client->request(QStringLiteral("setProperty"), QJsonObject{{QStringLiteral("pluginID"), "zoom"},
                                                               {QStringLiteral("value"), 300}});
    ASSERT_TRUE(waitUntil([this] { return cameraZoom() == 300; }));
    SceneData stored = currentScene();
    stored.valid = true;
    stored.name = "old";
    for (UvcXuParam &e : stored.uvcXuData) {
        if (e.proc == "Zoom") {
            e.value = 0;
            e.min = 0;
            e.max = 0;
        }
    }
    stored.ptzZoom = {0, 0, 0, 0};
    a().get(A::m_savedScenes)[4] = stored;
    a().get(A::m_scenes)[4] = stored;
    m_rig->clearLogs();

    ASSERT_EQ(client->request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), 4}})
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([this] { return !zoomWrites().empty(); }, 15000)) << "the scene wrote no zoom";
    QTest::qWait(400);
    for (long value : zoomWrites())
        EXPECT_EQ(value, 300) << "the scene moved the lens";

    m_rig->clearLogs();
    client->request(QStringLiteral("goToPreset"), QJsonObject{{QStringLiteral("index"), 1}});
    ASSERT_TRUE(waitUntil([this] { return !zoomWrites().empty(); }));
    for (long value : zoomWrites())
        EXPECT_EQ(value, 300) << "the position moved the lens";

    // A request below the range reaches the camera at its end.
    m_rig->clearLogs();
    client->request(QStringLiteral("setProperty"), QJsonObject{{QStringLiteral("pluginID"), "zoom"},
                                                               {QStringLiteral("value"), 0}});
    ASSERT_TRUE(waitUntil([this] { return !zoomWrites().empty(); }));
    EXPECT_EQ(zoomWrites(), std::vector<long>{100});
    EXPECT_EQ(cameraZoom(), 100);
}

// "setProperty" of a zoom outside the camera's 100..500 states what the camera receives: the
// reply, the scene and the value a later "getProperty" reads all hold the end of the range.
TEST_F(DeviceUnitsTest, ZoomOutsideTheRangeIsRepliedAndStoredAsTheCameraTakesIt)
{
    start();
    struct Row {
        int asked;
        int held;
    };
    for (const Row &row : {Row{0, 100}, Row{9999, 500}, Row{-40, 100}, Row{250, 250}}) {
        m_rig->clearLogs();
        const QJsonObject reply = client->request(
            QStringLiteral("setProperty"),
            QJsonObject{{QStringLiteral("pluginID"), "zoom"}, {QStringLiteral("value"), row.asked}});
        ASSERT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(dataOf(reply).value(QStringLiteral("value")).toInt(), row.held) << "asked " << row.asked;
        ASSERT_TRUE(entry("Zoom"));
        EXPECT_EQ(entry("Zoom")->value, row.held) << "the scene right after the reply, asked " << row.asked;
        ASSERT_TRUE(waitUntil([this] { return !zoomWrites().empty(); }));
        EXPECT_EQ(zoomWrites().back(), row.held) << "asked " << row.asked;
        EXPECT_EQ(entry("Zoom")->value, row.held) << "the scene after the write, asked " << row.asked;
        EXPECT_EQ(property("zoom").value(QStringLiteral("value")).toInt(), row.held) << "asked " << row.asked;
    }
}

// ---- every control inside the camera's range ---------------------------------------------------

namespace {

// A control of the simulated camera with its range, and values below, inside and above it.
struct RangeCase {
    const char *name;
    const char *pluginId;
    std::string proc;
    bool xu;                // on the extension unit, `property` being its selector
    ControlInterface iface;
    long property;
    int xuOffset;           // what the extension unit adds to the value it stores
    CustomAdjustCameraCard *MainWindow::*card; // with a value box, or null
    struct Value {
        int asked;
        int held;
    };
    std::vector<Value> values;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
    *os << c.name;
}

class PropertyRangeTest : public DeviceUnitsTest, public ::testing::WithParamInterface<RangeCase> {
protected:
    long cameraValue(const RangeCase &c) const
    {
        if (c.xu)
            return static_cast<long>(
                       m_rig->xuControl(0, platform::sim::kKestrovaXuGuid, platform::sim::kKestrovaXuNode, c.property).value)
                - c.xuOffset;
        return m_rig->control(0, c.iface, c.property).value;
    }
    ::testing::AssertionResult holds(const RangeCase &c, int held, const char *how, int asked)
    {
        if (!waitUntil([&] { return cameraValue(c) == held; }))
            return ::testing::AssertionFailure() << how << " " << asked << ": the camera holds " << cameraValue(c);
        if (!entry(c.proc) || entry(c.proc)->value != held)
            return ::testing::AssertionFailure() << how << " " << asked << ": the scene holds "
                                                 << (entry(c.proc) ? entry(c.proc)->value : -1);
        const int reported = property(c.pluginId).value(QStringLiteral("value")).toInt();
        if (reported != held)
            return ::testing::AssertionFailure() << how << " " << asked << ": getProperty says " << reported;
        if (c.card) {
            CustomAdjustCameraCard *card = a().get(c.card);
            if (!waitUntil([&] { return card->valueEdit()->text() == QString::number(held); }))
                return ::testing::AssertionFailure() << how << " " << asked << ": the box shows "
                                                     << card->valueEdit()->text().toStdString();
        }
        return ::testing::AssertionSuccess();
    }
};

} // namespace

// A value the camera cannot take is put at the nearer end of the range the camera reported:
// the reply, the scene, the camera's write, getProperty and the panel all hold that end, whether
// the plug-in sent it or it was typed into the control's value box.
TEST_P(PropertyRangeTest, OutsideValuesAreHeldAtTheEndOfTheRange)
{
    const RangeCase &c = GetParam();
    start();
    for (const RangeCase::Value &v : c.values) {
        const QJsonObject reply = client->request(
            QStringLiteral("setProperty"),
            QJsonObject{{QStringLiteral("pluginID"), QLatin1String(c.pluginId)}, {QStringLiteral("value"), v.asked}});
        ASSERT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(dataOf(reply).value(QStringLiteral("value")).toInt(), v.held) << "the reply, asked " << v.asked;
        EXPECT_TRUE(holds(c, v.held, "set", v.asked));
    }
    if (!c.card)
        return;
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    CustomAdjustCameraCard *card = a().get(c.card);
    ASSERT_TRUE(card->valueEdit()->isVisible());
    for (const RangeCase::Value &v : c.values) {
        card->valueEdit()->setFocus();
        card->valueEdit()->selectAll();
        QTest::keyClicks(card->valueEdit(), QString::number(v.asked));
        QTest::keyClick(card->valueEdit(), Qt::Key_Return);
        EXPECT_TRUE(holds(c, v.held, "typed", v.asked));
    }
}

// A default outside the camera's range (a scene file of an earlier version, a camera that states
// one it cannot hold) is reset to the range's nearer end: "resetProperty" of the one control
// replies it, writes it and stores it; "resetProperty" of every control stores it too.
TEST_P(PropertyRangeTest, DefaultsOutsideTheRangeAreResetToItsEnd)
{
    const RangeCase &c = GetParam();
    start();
    for (const RangeCase::Value &v : c.values) {
        ASSERT_TRUE(entry(c.proc));
        entry(c.proc)->defaultVal = v.asked;
        entry(c.proc)->value = c.values[1].held;
        const QJsonObject reply =
            client->request(QStringLiteral("resetProperty"), QJsonObject{{QStringLiteral("pluginID"), QLatin1String(c.pluginId)}});
        ASSERT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(dataOf(reply).value(QStringLiteral("value")).toInt(), v.held) << "the reply, default " << v.asked;
        EXPECT_TRUE(holds(c, v.held, "reset to", v.asked));

        entry(c.proc)->value = c.values[1].held;
        ASSERT_EQ(client->request(QStringLiteral("resetProperty"), QJsonObject{{QStringLiteral("pluginID"), QString()}})
                      .value(QStringLiteral("status"))
                      .toString(),
                  QStringLiteral("ok"));
        EXPECT_EQ(entry(c.proc)->value, v.held) << "the scene after resetting every control, default " << v.asked;
        EXPECT_EQ(property(c.pluginId).value(QStringLiteral("value")).toInt(), v.held)
            << "getProperty after resetting every control, default " << v.asked;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Controls, PropertyRangeTest,
    ::testing::Values(
        RangeCase{"Brightness", "brightness", "Brightness", false, ControlInterface::VideoProcAmp,
                  platform::VideoProcAmp_Brightness, 0, A::m_brightnessCard, {{-1000, -64}, {10, 10}, {1000, 64}}},
        RangeCase{"Contrast", "contrast", "Contrast", false, ControlInterface::VideoProcAmp, platform::VideoProcAmp_Contrast,
                  0, A::m_contrastCard, {{-5, 0}, {70, 70}, {101, 100}}},
        RangeCase{"Gamma", "gamma", "Gamma", false, ControlInterface::VideoProcAmp, platform::VideoProcAmp_Gamma, 0,
                  A::m_gammaCard, {{0, 72}, {300, 300}, {999, 500}}},
        // Its card is greyed while the white balance is automatic, as the camera starts.
        RangeCase{"Red", "red", "Red", true, ControlInterface::VideoProcAmp, 11, 50, nullptr,
                  {{-80, -50}, {20, 20}, {90, 50}}},
        RangeCase{"Awb", "awb", "AWB", true, ControlInterface::VideoProcAmp, 14, 0, nullptr,
                  {{1000, 2700}, {6500, 6500}, {20000, 9000}}},
        RangeCase{"Zoom", "zoom", "Zoom", false, ControlInterface::CameraControl, platform::CameraControl_Zoom, 0, nullptr,
                  {{0, 100}, {250, 250}, {9999, 500}}}),
    [](const ::testing::TestParamInfo<RangeCase> &info) { return std::string(info.param.name); });

// ---- values stored outside the range ------------------------------------------------------------

namespace {

struct StoredValue {
    const char *proc;
    const char *pluginId;
    int stored;
    int held;
};

} // namespace

// A scene saved by an earlier version holds values the camera cannot take. Applied under automatic
// exposure and white balance, the controls those modes set aside are not written, but what the
// live scene holds of them, and so what the plug-in reads, lies inside the camera's range.
TEST_F(DeviceUnitsTest, ValuesSetAsideByAutomaticModesAreHeldInsideTheRangeWhenASceneIsApplied)
{
    start();
    const std::vector<StoredValue> stored{
        {"Gain", "gain", 900, 255},   {"BacklightCompensation", "backlightCompensation", 7, 2},
        {"Red", "red", 90, 50},       {"Blue", "blue", -90, -50},
        {"Brightness", "brightness", 300, 64}};
    SceneData old = currentScene();
    old.valid = true;
    old.name = "old";
    for (UvcXuParam &e : old.uvcXuData) {
        if (e.proc == "Exposure" || e.proc == "WhiteBalance")
            e.autoMode = true;
        for (const StoredValue &v : stored) {
            if (e.proc == v.proc)
                e.value = v.stored;
        }
    }
    a().get(A::m_savedScenes)[4] = old;
    a().get(A::m_scenes)[4] = old;

    ASSERT_EQ(client->request(QStringLiteral("selectScene"), QJsonObject{{QStringLiteral("index"), 4}})
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("ok"));
    // Brightness is written: its value comes inside the range when the scene reaches the camera.
    ASSERT_TRUE(waitUntil([this] { return entry("Brightness") && entry("Brightness")->value == 64; }))
        << "the scene was never applied";
    for (const StoredValue &v : stored) {
        ASSERT_TRUE(entry(v.proc)) << v.proc;
        EXPECT_EQ(entry(v.proc)->value, v.held) << v.proc;
        EXPECT_EQ(property(v.pluginId).value(QStringLiteral("value")).toInt(), v.held) << v.proc;
    }
}

// The camera's range can change under a stored value (another capture format, another probe):
// every reply that carries a value states it inside the range as it is now.
TEST_F(DeviceUnitsTest, RepliesStateAStoredValueInsideTheRangeAsItIsNow)
{
    start();
    ASSERT_TRUE(entry("WhiteBalance"));
    entry("WhiteBalance")->value = 20000;
    entry("WhiteBalance")->autoMode = true;
    EXPECT_EQ(property("whiteBalance").value(QStringLiteral("value")).toInt(), 6500);
    const QJsonArray listed = dataOf(client->request(QStringLiteral("getSupportedProperties")))
                                  .value(QStringLiteral("properties"))
                                  .toArray();
    bool found = false;
    for (const QJsonValue &p : listed) {
        if (p.toObject().value(QStringLiteral("pluginID")).toString() == QStringLiteral("whiteBalance")) {
            found = true;
            EXPECT_EQ(p.toObject().value(QStringLiteral("value")).toInt(), 6500);
        }
    }
    EXPECT_TRUE(found);
    const QJsonObject toggled =
        dataOf(client->request(QStringLiteral("toggleAutoMode"), QJsonObject{{QStringLiteral("pluginID"), "whiteBalance"}}));
    EXPECT_FALSE(toggled.value(QStringLiteral("autoMode")).toBool());
    EXPECT_EQ(toggled.value(QStringLiteral("value")).toInt(), 6500);
    EXPECT_TRUE(waitUntil([this] {
        return m_rig->control(0, ControlInterface::VideoProcAmp, platform::VideoProcAmp_WhiteBalance).value == 6500;
    }));
}
