/*
 * Sends commands to the camera's IPC server through a test client and compares the replies, the
 * scene's entries and, where it matters, the simulated camera and the events. Most cases call
 * startWithScene and then send, which hands back the reply; camera writes and property events can
 * come later, so those are polled with waitUntil. A control's value can be found in the scene's
 * entry, in the camera and in what was sent last. The cases pin down that a step starts from the
 * entry, or from the camera if there is no entry, and not from the last value sent. Requests use
 * lower-case ids, while entries have capitalised names.
 */
#include "CommandFixture.h"

#include "ipc/CameraIpcServer.h"
#include "widgets/CustomAdjustCameraCard.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QToolButton>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

using namespace ipctest;

namespace {

// One refused request and its message. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct ErrorCase {
    const char *name;
    const char *cmd;
    const char *params;
    const char *msg;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside ErrorCase.
// Without it a failing case would be described by the raw bytes of its pointers.
void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

// CommandTest already brings the test base class, so just the parameter interface is added;
// TestWithParam would bring in a second one.
class CommandErrorTest : public CommandTest, public ::testing::WithParamInterface<ErrorCase> {};

// A server without a window, as the protocol allows.
class WindowlessTest : public windowtest::WindowFixture {};

} // namespace

TEST_P(CommandErrorTest, RepliesWithTheCommandsError)
{
    startWithScene();
    const ErrorCase &c = GetParam();
    const QJsonObject reply = send(QLatin1String(c.cmd), c.params);
    // Comparing the whole object also proves that an error reply carries no data field.
    EXPECT_EQ(reply, (QJsonObject{{QStringLiteral("status"), QStringLiteral("error")},
                                  {QStringLiteral("msg"), QString::fromUtf8(c.msg)}}));
}

// Ids are matched by case, so "Brightness" is refused although "brightness" is known. A missing
// index is refused with the same message as -1 and does not fall back to entry 0, and an empty key
// counts as a missing one. Brightness serves for the auto mode error because the scene's entry for
// it does not support that mode, unlike Hue.
INSTANTIATE_TEST_SUITE_P(
    Errors, CommandErrorTest,
    ::testing::Values(
        ErrorCase{"getUnknown", "getProperty", R"({"pluginID":"nope"})", "unsupported"},
        ErrorCase{"getCapitalised", "getProperty", R"({"pluginID":"Brightness"})", "unsupported"},
        ErrorCase{"setCapitalised", "setProperty", R"({"pluginID":"Brightness","value":1})", "unsupported"},
        ErrorCase{"setPowerLine", "setProperty", R"({"pluginID":"powerlinefrequency","value":1})", "unsupported"},
        ErrorCase{"setAePriority", "setProperty", R"({"pluginID":"autoexposurepriority"})", "unsupported"},
        ErrorCase{"adjustUnknown", "adjustProperty", R"({"pluginID":"nope","delta":1})", "unsupported"},
        ErrorCase{"adjustPowerLine", "adjustProperty", R"({"pluginID":"powerlinefrequency","delta":1})", "unsupported"},
        ErrorCase{"resetPowerLine", "resetProperty", R"({"pluginID":"powerlinefrequency"})", "unsupported"},
        ErrorCase{"resetUnknown", "resetProperty", R"({"pluginID":"nope"})", "unsupported"},
        ErrorCase{"autoUnknown", "toggleAutoMode", R"({"pluginID":"nope"})", "unsupported"},
        ErrorCase{"autoNotSupported", "toggleAutoMode", R"({"pluginID":"brightness"})",
                  "property does not support auto mode"},
        ErrorCase{"selectTen", "selectScene", R"({"index":10})", "invalid scene index"},
        ErrorCase{"selectNegative", "selectScene", R"({"index":-1})", "invalid scene index"},
        ErrorCase{"selectMissing", "selectScene", R"({})", "invalid scene index"},
        ErrorCase{"presetFour", "goToPreset", R"({"index":4})", "preset index must be 0-3"},
        ErrorCase{"presetNegative", "goToPreset", R"({"index":-1})", "preset index must be 0-3"},
        ErrorCase{"presetMissing", "goToPreset", R"({})", "preset index must be 0-3"},
        ErrorCase{"saveNoKey", "savePluginSettings", R"({"settings":{"a":1}})", "missing key"},
        ErrorCase{"saveEmptyKey", "savePluginSettings", R"({"key":"","settings":{}})", "missing key"},
        ErrorCase{"loadNoKey", "loadPluginSettings", R"({})", "missing key"}),
    [](const ::testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

TEST_F(CommandTest, ControlsMissingEverywhereAreNotFoundOnceTheCameraIsGone)
{
    startWithScene();
    // Without a camera nothing stands in for a control the scene lacks.
    a().get(A::m_cameraReady) = false;
    // Focus is a known id, so the step reports a missing property, where an unknown id would get
    // "unsupported". getProperty makes no such distinction.
    EXPECT_EQ(msgOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"focus","delta":1})")),
              QStringLiteral("property not found"));
    EXPECT_EQ(msgOf(send(QStringLiteral("getProperty"), R"({"pluginID":"focus"})")), QStringLiteral("unsupported"));
    EXPECT_EQ(msgOf(send(QStringLiteral("toggleAutoMode"), R"({"pluginID":"focus"})")),
              QStringLiteral("property does not support auto mode"));
    // The lookup takes the entry's capitalised name, not the lower-case id used in requests.
    EXPECT_EQ(server()->findPropertyEntry(QStringLiteral("Focus")), nullptr);
    EXPECT_NE(server()->findPropertyEntry(QStringLiteral("Brightness")), nullptr);
}

TEST_F(CommandTest, OrientationCommandsNeedAScene)
{
    startWithScene();
    // Written straight into the window, because selectScene refuses 10 and could not bring about
    // this state.
    a().get(A::m_currentSceneIndex) = 10;
    for (const char *cmd : {"rotateLeft", "rotateRight", "mirrorHorizontal", "mirrorVertical"})
        EXPECT_EQ(msgOf(send(QLatin1String(cmd))), QStringLiteral("no scene")) << cmd;

    // getState still answers, with the scene's fields at rest and the index as it stands.
    const QJsonObject state = dataOf(send(QStringLiteral("getState")));
    EXPECT_EQ(state.value(QStringLiteral("currentScene")).toInt(), 10);
    // The fallbacks are the opposite of what is expected (true for false, -1 for 0), so a field
    // missing from the reply fails the check instead of passing as a default.
    EXPECT_FALSE(state.value(QStringLiteral("preview")).toBool(true));
    EXPECT_EQ(state.value(QStringLiteral("rotation")).toInt(-1), 0);
    EXPECT_FALSE(state.value(QStringLiteral("mirrorH")).toBool(true));
}

TEST_F(WindowlessTest, EveryWindowCommandFailsWithoutAWindow)
{
    // This case makes its own server and client, as both the window and the second argument have
    // to be null.
    CameraIpcServer server(nullptr, nullptr);
    ASSERT_TRUE(server.start());
    TestClient c;
    ASSERT_TRUE(c.open(server.listeningPort()));
    // selectScene and goToPreset are sent without an index here and still report the missing
    // window, so the window is checked before the parameters.
    for (const char *cmd : {"togglePreview", "toggleVirtualCamera", "toggleSuspend", "toggleRecord", "capturePhoto",
                            "rotateLeft", "rotateRight", "mirrorHorizontal", "mirrorVertical", "selectScene",
                            "goToPreset"})
        EXPECT_EQ(msgOf(c.request(QLatin1String(cmd))), QStringLiteral("no mainwindow")) << cmd;
    // Brightness is a valid id, but without a window there is no control behind it, and the reply
    // is the one an unknown id gets.
    for (const char *cmd : {"setProperty", "adjustProperty", "resetProperty", "toggleAutoMode", "getProperty"})
        EXPECT_EQ(msgOf(c.request(QLatin1String(cmd), obj(R"({"pluginID":"brightness"})"))),
                  QStringLiteral("unsupported"))
            << cmd;
    // The queries succeed with empty results. A current scene of -1 tells "none" apart from scene
    // 0.
    EXPECT_EQ(c.request(QStringLiteral("getState")), obj(R"({"status":"ok","data":{}})"));
    EXPECT_EQ(c.request(QStringLiteral("listScenes")), obj(R"({"status":"ok","data":{"scenes":[],"currentScene":-1}})"));
    EXPECT_EQ(c.request(QStringLiteral("getSupportedProperties")), obj(R"({"status":"ok","data":{"properties":[]}})"));
    // With a window, a reset that names no property resets the scene; without one it is an error.
    EXPECT_EQ(msgOf(c.request(QStringLiteral("resetProperty"))), QStringLiteral("unsupported"));
}

TEST_F(CommandTest, SetThenAdjustStartsFromTheValueSetAndClamps)
{
    startWithScene();
    // The camera's brightness runs from -64 to 64, whatever range the scene's entry says.
    EXPECT_EQ(send(QStringLiteral("setProperty"), R"({"pluginID":"brightness","value":500})"),
              obj(R"({"status":"ok","data":{"pluginID":"brightness","value":64}})"));
    EXPECT_EQ(entry("Brightness")->value, 64) << "the scene holds what the camera takes";

    // 64 + 1 = 65 fits the entry's 0..255 but not the camera's -64..64, so the value stays at 64.
    // The reply still reports the entry's range.
    EXPECT_EQ(send(QStringLiteral("adjustProperty"), R"({"pluginID":"brightness","delta":1})"),
              obj(R"({"status":"ok","data":{"pluginID":"brightness","value":64,"min":0,"max":255}})"));
    // 64 - 1000 = -936 is raised to the entry's minimum of 0, although the camera would go down to
    // -64.
    EXPECT_EQ(send(QStringLiteral("adjustProperty"), R"({"pluginID":"brightness","delta":-1000})"),
              obj(R"({"status":"ok","data":{"pluginID":"brightness","value":0,"min":0,"max":255}})"))
        << "the entry's own range still limits a step";
    // Set by hand so that the step below has an automatic mode to switch off. 5 - 1000 = -995 then
    // stops at Hue's minimum of -180.
    entry("Hue")->autoMode = true;
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"hue","delta":-1000})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              -180);
    EXPECT_EQ(entry("Hue")->value, -180);
    EXPECT_FALSE(entry("Hue")->autoMode) << "an adjustment switches automatic mode off";

    // getProperty shows the entry, not what was last sent, and so does the next adjustment.
    entry("Brightness")->value = 42;
    EXPECT_EQ(dataOf(send(QStringLiteral("getProperty"), R"({"pluginID":"brightness"})")),
              obj(R"({"pluginID":"brightness","value":42,"min":0,"max":255,"step":1,"default":128,"autoMode":false})"));
    // 42 - 5 = 37; a step from the last value sent could not give this.
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"brightness","delta":-5})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              37);
}

// The user moves the panel after the plug-in set a value: a dial's step goes on from where the
// panel left the control, not from the plug-in's own last value.
TEST_F(CommandTest, AdjustAfterAPanelChangeStartsFromThePanelsValue)
{
    startWithScene();
    // The camera's limit turns 100 into 64, so neither number can be mistaken for the panel's 40
    // later on.
    send(QStringLiteral("setProperty"), R"({"pluginID":"brightness","value":100})");
    ASSERT_TRUE(settleAfterOpen());
    // Raises the card's own signal, so the change takes the panel's route into the scene and
    // bypasses the server.
    emit a().get(A::m_brightnessCard)->valueChanged(40, false);
    ASSERT_TRUE(waitUntil([this] { return entry("Brightness")->value == 40; }))
        << "the panel's change never reached the scene";
    // 40 + 1 = 41. Starting from the plug-in's value would end at the camera's limit of 64.
    EXPECT_EQ(send(QStringLiteral("adjustProperty"), R"({"pluginID":"brightness","delta":1})"),
              obj(R"({"status":"ok","data":{"pluginID":"brightness","value":41,"min":0,"max":255}})"));
}

// Without a scene entry the live value is the device's: what this server sent before the camera
// was read again is not where a step starts.
TEST_F(CommandTest, AdjustWithoutASceneEntryStartsFromTheDevicesValueNotTheOneSentLast)
{
    startWithScene(); // no Contrast entry
    // Reads the simulated control afresh at each call, so the wait below sees the write when it
    // lands.
    const auto contrast = [this] {
        return m_rig->control(0, platform::sim::ControlInterface::VideoProcAmp, platform::VideoProcAmp_Contrast);
    };
    send(QStringLiteral("setProperty"), R"({"pluginID":"contrast","value":70})");
    // The write must have landed before the control is moved; a late 70 would overwrite the 20 set
    // below.
    ASSERT_TRUE(waitUntil([&] { return contrast().value == 70; })) << "the value never reached the camera";
    // Another program moves the control, and the window reads the camera again.
    platform::sim::SimControl moved = contrast();
    // The rest of the copied control, its range included, goes back unchanged.
    moved.value = 20;
    m_rig->setControl(0, platform::sim::ControlInterface::VideoProcAmp, platform::VideoProcAmp_Contrast, moved);
    // Marks the cached readings as stale, so the next request has to ask the camera. It finds 20
    // and answers 21; a step from the value sent last would answer 71.
    a().get(A::m_capsCacheValid) = false;
    // With no entry in the scene, the 0..100 in the reply is the camera's own range.
    EXPECT_EQ(send(QStringLiteral("adjustProperty"), R"({"pluginID":"contrast","delta":1})"),
              obj(R"({"status":"ok","data":{"pluginID":"contrast","value":21,"min":0,"max":100}})"));
}

TEST_F(CommandTest, AdjustAddsWithoutOverflowAndTheMinimumWinsAnUpsideDownRange)
{
    startWithScene();
    // Controls of a camera that reported no range: only the scene's entries limit them.
    a().get(A::m_probedRanges).clear();
    putEntry(makeEntry("Gamma", 0, 0, INT_MAX, 0));
    // The value starts at the top of the range, so adding 1 would overflow an int. The sum has to
    // be limited to INT_MAX and must not wrap to a negative number.
    send(QStringLiteral("setProperty"), R"({"pluginID":"gamma","value":2147483647})");
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"gamma","delta":1})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              INT_MAX);
    putEntry(makeEntry("Sharpness", 0, INT_MIN, 10, 0));
    // The same at the other end: INT_MIN plus INT_MIN is -4294967296, which does not fit an int
    // and has to stop at INT_MIN.
    send(QStringLiteral("setProperty"), R"({"pluginID":"sharpness","value":-2147483648})");
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"sharpness","delta":-2147483648})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              INT_MIN);

    // The minimum of 100 lies above the maximum of 10. Starting from 50, the upper limit gives 10
    // and the lower one then lifts it to 100, so the minimum has to be applied last. std::clamp is
    // no substitute, as its behaviour is undefined for such a range.
    putEntry(makeEntry("Contrast", 50, 100, 10, 0));
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"contrast","delta":0})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              100);
}

TEST_F(CommandTest, ResetWithoutAPropertyResetsTheSceneDataOnly)
{
    startWithScene();
    send(QStringLiteral("setProperty"), R"({"pluginID":"brightness","value":7})");
    // An empty id stands for the whole scene, and the reply then has no data because no single
    // control is meant.
    EXPECT_EQ(send(QStringLiteral("resetProperty"), R"({"pluginID":""})"), obj(R"({"status":"ok"})"));
    // Its default of 128 lies outside the camera's -64..64: the scene holds the camera's end.
    EXPECT_EQ(entry("Brightness")->value, 64);
    // Hue goes from 5 to 0 and Gain from 10 to 32: controls the client never touched are reset
    // too.
    EXPECT_EQ(entry("Hue")->value, 0);
    EXPECT_EQ(entry("Gain")->value, 32);
    // The next adjustment starts from the scene's value, now the default, not from the one sent.
    // (Gain: the scene's brightness default of 128 lies outside the camera's -64..64.)
    send(QStringLiteral("setProperty"), R"({"pluginID":"gain","value":7})");
    send(QStringLiteral("resetProperty"), R"({"pluginID":""})");
    // 32 + 1 = 33. Had the 7 sent earlier survived the reset, the answer would be 8.
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"gain","delta":1})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              33);
}

TEST_F(CommandTest, ResetOfOneControlRepliesItsDefaultAndRangeWhenItHasAnEntry)
{
    startWithScene();
    send(QStringLiteral("setProperty"), R"({"pluginID":"gain","value":70})");
    // The value falls from 70 to the entry's default of 32, and the range comes from the entry as
    // well.
    EXPECT_EQ(send(QStringLiteral("resetProperty"), R"({"pluginID":"gain"})"),
              obj(R"({"status":"ok","data":{"pluginID":"gain","value":32,"min":0,"max":100}})"));
    EXPECT_EQ(entry("Gain")->value, 32);
    EXPECT_EQ(dataOf(send(QStringLiteral("adjustProperty"), R"({"pluginID":"gain","delta":1})"))
                  .value(QStringLiteral("value"))
                  .toInt(),
              33);

    // Without an entry anywhere (no camera to stand in), the default is 0 and there is no range.
    a().get(A::m_cameraReady) = false;
    // The whole reply is compared, so min and max must be absent, not zero. A known id without an
    // entry is still answered with "ok", whereas an unknown id is refused.
    EXPECT_EQ(send(QStringLiteral("resetProperty"), R"({"pluginID":"focus"})"),
              obj(R"({"status":"ok","data":{"pluginID":"focus","value":0}})"));
}

TEST_F(CommandTest, ToggleAutoModeFlipsTheSceneEntry)
{
    startWithScene();
    // Hue is used because its entry supports automatic mode. Both replies carry the value 5:
    // switching the mode leaves the value alone.
    EXPECT_EQ(dataOf(send(QStringLiteral("toggleAutoMode"), R"({"pluginID":"hue"})")),
              obj(R"({"pluginID":"hue","autoMode":true,"value":5})"));
    EXPECT_TRUE(entry("Hue")->autoMode);
    EXPECT_EQ(dataOf(send(QStringLiteral("toggleAutoMode"), R"({"pluginID":"hue"})")),
              obj(R"({"pluginID":"hue","autoMode":false,"value":5})"));
    EXPECT_FALSE(entry("Hue")->autoMode);
}

// The panel moves a control the plug-in set: switching its automatic mode sends the control's
// value as it is now, not the one this server sent last.
TEST_F(CommandTest, ToggleAutoModeSendsTheLiveValueNotTheOneSentLast)
{
    startWithScene();
    // 50 lies within Hue's range, so it differs from the 20 the panel sets next and would show up
    // in the reply if the server remembered it.
    send(QStringLiteral("setProperty"), R"({"pluginID":"hue","value":50})");
    ASSERT_TRUE(settleAfterOpen());
    emit a().get(A::m_hueCard)->valueChanged(20, false);
    ASSERT_TRUE(waitUntil([this] { return entry("Hue")->value == 20; })) << "the panel's change never reached the scene";
    // The reply has to carry the panel's 20, taken from the entry at the time of the request.
    EXPECT_EQ(dataOf(send(QStringLiteral("toggleAutoMode"), R"({"pluginID":"hue"})")),
              obj(R"({"pluginID":"hue","autoMode":true,"value":20})"));
}

TEST_F(CommandTest, GetSupportedPropertiesListsTheScenesEntriesInOrder)
{
    startWithScene();
    // An entry that differs from the other three in type, step and isXu, so the full comparison
    // below cannot be met by fixed defaults.
    UvcXuParam xu = makeEntry("AWB", 5800, 2700, 9000, 5800);
    xu.type = "Xu";
    xu.isXu = true;
    xu.step = 100;
    putEntry(xu);
    const QJsonArray properties =
        dataOf(send(QStringLiteral("getSupportedProperties"))).value(QStringLiteral("properties")).toArray();
    // The scene's three entries plus the one just added, which comes last. Names are put in lower
    // case on the way out: "AWB" is listed as "awb".
    ASSERT_EQ(properties.size(), 4);
    EXPECT_EQ(properties[0].toObject().value(QStringLiteral("pluginID")).toString(), QStringLiteral("brightness"));
    EXPECT_EQ(properties[3].toObject(),
              obj(R"({"pluginID":"awb","value":5800,"min":2700,"max":9000,"step":100,"default":5800,
                      "autoMode":false,"supportAuto":false,"supportManual":true,"type":"Xu","isXu":true})"));
}

struct RotationCase {
    int from;
    const char *cmd;
    int to;
};

std::string rotationName(const ::testing::TestParamInfo<RotationCase> &info)
{
    const int from = info.param.from;
    // A test name may not contain a minus sign, so -200 is spelled out as
    // "rotateRightFromMinus200".
    return std::string(info.param.cmd) + "From" + (from < 0 ? "Minus" : "") + std::to_string(from < 0 ? -from : from);
}

class RotationTest : public CommandTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(RotationTest, TurnsTheSceneInQuarterSteps)
{
    startWithScene();
    currentScene().rotateAngle = static_cast<qint16>(GetParam().from);
    EXPECT_EQ(send(QLatin1String(GetParam().cmd)), obj(R"({"status":"ok"})"));
    // The angle is checked in the scene and again through getState, so the command and the query
    // have to agree.
    EXPECT_EQ(currentScene().rotateAngle, GetParam().to);
    EXPECT_EQ(dataOf(send(QStringLiteral("getState"))).value(QStringLiteral("rotation")).toInt(), GetParam().to);
    EXPECT_TRUE(client->events(QStringLiteral("stateChanged")).isEmpty());
}

// Left turns wrap upwards: 45 - 90 = -45 becomes 315. Right turns wrap at a full circle, so 270 +
// 90 gives 0. A negative angle is not normalised on a right turn: -200 + 90 stays -110.
INSTANTIATE_TEST_SUITE_P(Rotations, RotationTest,
                         ::testing::Values(RotationCase{0, "rotateLeft", 270}, RotationCase{90, "rotateLeft", 0},
                                           RotationCase{45, "rotateLeft", 315}, RotationCase{270, "rotateRight", 0},
                                           RotationCase{90, "rotateRight", 180},
                                           RotationCase{-200, "rotateRight", -110}),
                         rotationName);

TEST_F(CommandTest, MirrorsToggleTheSceneAndTheFlipButtonsIcon)
{
    startWithScene();
    QToolButton *button = a().get(A::m_flipHorizontalButton);
    // The key identifies the icon's contents, so a different key later shows that the button was
    // given another picture.
    const qint64 offIcon = button->icon().cacheKey();
    send(QStringLiteral("mirrorHorizontal"));
    EXPECT_TRUE(currentScene().hMirror);
    EXPECT_FALSE(currentScene().vMirror);
    EXPECT_NE(button->icon().cacheKey(), offIcon);
    send(QStringLiteral("mirrorVertical"));
    send(QStringLiteral("mirrorHorizontal"));
    // By now the horizontal mirror has been toggled twice and the vertical one once, so the first
    // is off again and the second is on. The fallbacks are again the opposite of the expected
    // values.
    const QJsonObject state = dataOf(send(QStringLiteral("getState")));
    EXPECT_FALSE(state.value(QStringLiteral("mirrorH")).toBool(true));
    EXPECT_TRUE(state.value(QStringLiteral("mirrorV")).toBool(false));
    EXPECT_TRUE(client->events(QStringLiteral("stateChanged")).isEmpty());
}

TEST_F(CommandTest, ListScenesGivesEveryRecordAndTheCurrentIndex)
{
    startWithScene();
    // A reference to the window's own list, so the edits below are what the server reads.
    QList<SceneData> &scenes = a().get(A::m_scenes);
    scenes[2].name = "会议";
    scenes[2].valid = true;
    a().get(A::m_currentSceneIndex) = 2;
    const QJsonObject data = dataOf(send(QStringLiteral("listScenes")));
    EXPECT_EQ(data.value(QStringLiteral("currentScene")).toInt(), 2);
    const QJsonArray list = data.value(QStringLiteral("scenes")).toArray();
    ASSERT_EQ(list.size(), scenes.size());
    // The non-ASCII name has to come through the JSON text unchanged.
    EXPECT_EQ(list[2].toObject(), obj(R"({"index":2,"name":"会议","valid":true})"));
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("index")).toInt(), 0);
}

// Control changes travel the throttle, so their event follows the reply; commands that do not go
// through the dispatch path send none.
TEST_F(CommandTest, PropertyEventsFollowTheReplyOfControlChangesOnly)
{
    startWithScene();
    // Sends a command, then waits for an event with the given id and value, and checks that it
    // came after the reply. Both positions are taken from the same message list, so their order is
    // the order of arrival.
    const auto eventAfterReply = [this](const QString &cmd, const char *params, const char *pluginID, int value) {
        // Messages received before the request are skipped. The count of texts serves as an index
        // into messages(), so the two lists have to stay in step.
        const int from = client->texts().size();
        const QJsonObject reply = send(cmd, params);
        EXPECT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok")) << cmd.toStdString();
        int replyAt = -1;
        int eventAt = -1;
        EXPECT_TRUE(waitUntil([&] {
            const QList<QJsonObject> all = client->messages();
            for (int i = from; i < all.size(); ++i) {
                // Replies are told from events by their status field, and the first one after the
                // request is kept.
                if (all[i].contains(QStringLiteral("status")) && replyAt < 0)
                    replyAt = i;
                // Id and value both have to match; an event left over from the step before, such
                // as brightness at 40, is not taken for the 42 awaited now.
                const QJsonObject data = all[i].value(QStringLiteral("data")).toObject();
                if (all[i].value(QStringLiteral("event")).toString() == QLatin1String("propertyValueChanged")
                    && data.value(QStringLiteral("pluginID")).toString() == QLatin1String(pluginID)
                    && data.value(QStringLiteral("value")).toInt() == value && eventAt < 0)
                    eventAt = i;
            }
            return eventAt >= 0;
        })) << cmd.toStdString() << " sent no event";
        EXPECT_GT(eventAt, replyAt) << cmd.toStdString();
    };
    // The steps build on one another: 40 is set, 40 + 2 = 42 is announced next, and Hue's toggle
    // announces its unchanged value of 5.
    eventAfterReply(QStringLiteral("setProperty"), R"({"pluginID":"brightness","value":40})", "brightness", 40);
    eventAfterReply(QStringLiteral("adjustProperty"), R"({"pluginID":"brightness","delta":2})", "brightness", 42);
    eventAfterReply(QStringLiteral("toggleAutoMode"), R"({"pluginID":"hue"})", "hue", 5);

    // Drops the events seen so far, so the count at the end covers just the commands that follow.
    client->clearMessages();
    for (const char *cmd : {"rotateLeft", "rotateRight", "mirrorHorizontal", "mirrorVertical"})
        send(QLatin1String(cmd));
    send(QStringLiteral("resetProperty"), R"({"pluginID":"gain"})");
    send(QStringLiteral("resetProperty"), R"({"pluginID":""})");
    // A last change whose event arrives after anything the commands above could have caused.
    eventAfterReply(QStringLiteral("setProperty"), R"({"pluginID":"contrast","value":3})", "contrast", 3);
    const QList<QJsonObject> events = client->events(QStringLiteral("propertyValueChanged"));
    // The contrast event is the sole one left, so the turns, mirrors and resets before it
    // announced no property.
    ASSERT_EQ(events.size(), 1) << events.size();
    EXPECT_EQ(events[0].value(QStringLiteral("data")).toObject().value(QStringLiteral("pluginID")).toString(),
              QStringLiteral("contrast"));
    EXPECT_TRUE(client->events(QStringLiteral("stateChanged")).isEmpty());
}

// A preset moves the camera through the throttle: the three axes' events follow the reply.
TEST_F(CommandTest, GoToPresetSendsItsAxesEventsAfterTheReply)
{
    startWithScene();
    ++a().get(A::m_reprobeGeneration);
    // Values the three axes do not share, so an event cannot be credited to the wrong axis.
    currentScene().ptzPositions[2] = {30, -10};
    currentScene().ptzZoom[2] = 200;
    const int from = client->texts().size();
    EXPECT_EQ(send(QStringLiteral("goToPreset"), R"({"index":2})"), obj(R"({"status":"ok"})"));
    EXPECT_EQ(currentScene().curPosIndex, 2);
    const std::map<QString, int> expected = {{QStringLiteral("pan"), 30}, {QStringLiteral("tilt"), -10},
                                             {QStringLiteral("zoom"), 200}};
    // Holds the position of the first matching event for an axis. The axes may be announced in any
    // order, and the wait ends once all three have been found.
    std::map<QString, int> eventAt;
    int replyAt = -1;
    EXPECT_TRUE(waitUntil([&] {
        const QList<QJsonObject> all = client->messages();
        for (int i = from; i < all.size(); ++i) {
            if (all[i].contains(QStringLiteral("status")) && replyAt < 0)
                replyAt = i;
            const QJsonObject data = all[i].value(QStringLiteral("data")).toObject();
            const QString id = data.value(QStringLiteral("pluginID")).toString();
            if (all[i].value(QStringLiteral("event")).toString() == QLatin1String("propertyValueChanged")
                && expected.count(id) && data.value(QStringLiteral("value")).toInt() == expected.at(id)
                && !eventAt.count(id))
                eventAt[id] = i;
        }
        return eventAt.size() == expected.size();
    })) << "not every axis was announced";
    for (const auto &[id, at] : eventAt)
        EXPECT_GT(at, replyAt) << id.toStdString();
}

// Without a scene the mode is read from the camera's defaults every time and cannot be stored,
// so asking twice sends the same mode twice.
TEST_F(CommandTest, ToggleAutoModeWithoutASceneSendsTheSameModeEachTime)
{
    // Plain start(), as the scene list is emptied below and entries would be of no use.
    start();
    ++a().get(A::m_reprobeGeneration);
    a().get(A::m_scenes).clear();
    // Writes made while starting up would upset the counts of one and two expected below.
    m_rig->clearLogs();
    // Filters the camera's log down to exposure writes, so other controls written meanwhile do not
    // count.
    const auto exposureSets = [this] {
        std::vector<platform::sim::SetRecord> sets;
        for (const platform::sim::SetRecord &set : m_rig->setLog())
            if (set.iface == platform::sim::ControlInterface::CameraControl
                && set.property == platform::CameraControl_Exposure)
                sets.push_back(set);
        return sets;
    };
    const QJsonObject first = dataOf(send(QStringLiteral("toggleAutoMode"), R"({"pluginID":"exposure"})"));
    // If both replies lacked their data, the two empty objects would compare equal and the case
    // would prove nothing.
    ASSERT_TRUE(first.contains(QStringLiteral("autoMode"))) << testing::PrintToString(first);
    // One at a time: the throttle would fold two quick requests into one write.
    ASSERT_TRUE(waitUntil([&] { return exposureSets().size() == 1; }));
    const QJsonObject second = dataOf(send(QStringLiteral("toggleAutoMode"), R"({"pluginID":"exposure"})"));
    // With a stored mode the second toggle would flip back; here both replies have to be the same.
    EXPECT_EQ(second, first);
    ASSERT_TRUE(waitUntil([&] { return exposureSets().size() == 2; }));
    const auto sets = exposureSets();
    // The camera has to receive the same flags and value twice, which shows that the repeat goes
    // beyond the reply.
    EXPECT_EQ(sets[0].flags, sets[1].flags);
    EXPECT_EQ(sets[0].value, sets[1].value);
}
