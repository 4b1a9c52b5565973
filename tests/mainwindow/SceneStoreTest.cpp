#include "SceneTestSupport.h"

#include "app/JsonHandler.h"
#include "mainwindow/SceneStore.h"
#include "support/FifoSwap.h"
#include "support/MessageCapture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include <sys/stat.h>

using Json = nlohmann::ordered_json;
using scenetest::diffFields;

namespace {

// Every saved key of a scene in file order, with the field it belongs to and a value that differs
// from that field's default.
struct KeyRow {
    const char *key;
    const char *field;
    const char *value;
};

const std::vector<KeyRow> kKeyRows = {
    {"scene_valid", "valid", "true"},
    {"scene_device_preview", "devicePreview", "true"},
    {"scene_record_with_audio", "recordWithAudio", "false"},
    {"scene_widget_fullscreen", "widgetFullscreen", "true"},
    {"videowidget_Hmirror", "hMirror", "true"},
    {"videowidget_Vmirror", "vMirror", "true"},
    {"videowidget_rotateangle", "rotateAngle", "90"},
    {"scene_device_yt_pos0_p", "ptzPositions[0].pan", "7"},
    {"scene_device_yt_pos0_t", "ptzPositions[0].tilt", "7"},
    {"scene_device_yt_pos1_p", "ptzPositions[1].pan", "7"},
    {"scene_device_yt_pos1_t", "ptzPositions[1].tilt", "7"},
    {"scene_device_yt_pos2_p", "ptzPositions[2].pan", "7"},
    {"scene_device_yt_pos2_t", "ptzPositions[2].tilt", "7"},
    {"scene_device_yt_pos3_p", "ptzPositions[3].pan", "7"},
    {"scene_device_yt_pos3_t", "ptzPositions[3].tilt", "7"},
    {"scene_device_yt_pos0_z", "ptzZoom[0]", "7"},
    {"scene_device_yt_pos1_z", "ptzZoom[1]", "7"},
    {"scene_device_yt_pos2_z", "ptzZoom[2]", "7"},
    {"scene_device_yt_pos3_z", "ptzZoom[3]", "7"},
    {"scene_device_yt_curposindex", "curPosIndex", "2"},
    {"beforefullscreen_topleft_x", "beforeFullscreen.x", "7"},
    {"beforefullscreen_topleft_y", "beforeFullscreen.y", "7"},
    {"beforefullscreen_width", "beforeFullscreen.width", "7"},
    {"beforefullscreen_height", "beforeFullscreen.height", "7"},
    {"scene_device_pid", "devicePid", "7"},
    {"scene_device_vid", "deviceVid", "7"},
    {"beforeclosepreview_totalwidth", "beforeClosePreview.width", "7"},
    {"beforeclosepreview_totalheight", "beforeClosePreview.height", "7"},
    {"scene_name", "name", "\"x\""},
    {"scene_device_frinedlyname", "deviceFriendlyName", "\"x\""},
    {"scene_device_path", "devicePath", "\"x\""},
    {"scene_device_resolution", "deviceResolution", "\"x\""},
    {"beautify_low_latency_mode", "lowLatencyMode", "false"},
    {"filter_preset_enabled", "filterPresetEnabled", "true"},
    {"filter_preset_index", "filterPresetIndex", "7"},
    {"filter_preset_intensity", "filterPresetIntensity", "7"},
    {"filter_lut_enabled", "filterLutEnabled", "true"},
    {"filter_lut_path", "filterLutPath", "\"x\""},
    {"filter_lut_intensity", "filterLutIntensity", "7"},
    {"beauty_enabled", "beautyEnabled", "true"},
    {"beauty_smooth", "beautySmooth", "7"},
    {"beauty_whitening", "beautyWhitening", "7"},
    {"beauty_sharpen", "beautySharpen", "7"},
    {"beauty_slim_face", "beautySlimFace", "7"},
    {"beauty_big_eye", "beautyBigEye", "7"},
    {"beauty_lipstick_strength", "lipstickStrength", "7"},
    {"beauty_lipstick_r", "lipstickColor.r", "7"},
    {"beauty_lipstick_g", "lipstickColor.g", "7"},
    {"beauty_lipstick_b", "lipstickColor.b", "7"},
    {"beauty_blusher_strength", "blusherStrength", "7"},
    {"beauty_blusher_r", "blusherColor.r", "7"},
    {"beauty_blusher_g", "blusherColor.g", "7"},
    {"beauty_blusher_b", "blusherColor.b", "7"},
    {"green_enabled", "greenEnabled", "true"},
    {"green_preset_index", "greenPresetIndex", "7"},
    {"green_tolerance", "greenTolerance", "7"},
    {"green_spill", "greenSpill", "7"},
    {"green_feather", "greenFeather", "7"},
    {"green_background_path", "greenBackgroundPath", "\"x\""},
    {"blur_enabled", "blurEnabled", "true"},
    {"blur_intensity", "blurIntensity", "7"},
    {"replace_enabled", "replaceEnabled", "true"},
    {"replace_background_path", "replaceBackgroundPath", "\"x\""},
};

const std::vector<std::string> kControlKeys = {"type", "proc", "value", "min", "max", "step",
                                               "defaultVal", "autoMode", "isXu", "supportAuto",
                                               "supportManual"};

std::vector<std::string> freshSlotKeys()
{
    std::vector<std::string> keys = {"version", "time"};
    for (const KeyRow &row : kKeyRows)
        keys.push_back(row.key);
    keys.push_back("uvc_xu_data");
    return keys;
}

std::vector<std::string> keysOf(const Json &object)
{
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

QDateTime fixedTime()
{
    return QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::LocalTime);
}

class SceneFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path() const { return m_dir.filePath(SceneStore::kSceneFileName); }
    void useFixture(const QString &name)
    {
        ASSERT_TRUE(QFile::copy(scenetest::fixturePath(name), path())) << name.toStdString();
        QFile::setPermissions(path(), QFile::permissions(path()) | QFileDevice::WriteOwner);
    }
    Json root() const { return JsonHandler::instance()->loadJson(path()); }

    bool save(int slot, const SceneStore::VidPidSource &vidPid = {})
    {
        return bool(SceneStore::saveSceneToJson(path(), slot, m_scenes, vidPid, fixedTime));
    }
    void load() { SceneStore::loadSceneDataFromJson(path(), 10, m_scenes, m_saved); }

    QTemporaryDir m_dir;
    QList<SceneData> m_scenes = QList<SceneData>(10);
    QList<SceneData> m_saved;
};

TEST_F(SceneFile, EveryFieldSurvivesARoundTrip)
{
    const SceneData original = scenetest::everyFieldChanged();
    m_scenes[3] = original;
    ASSERT_TRUE(save(3));
    EXPECT_EQ(root()["scene_4"]["time"], "2025-03-01 14:05:09");

    QList<SceneData> live(10);
    live[3].devicePreview = true;
    SceneStore::loadSceneDataFromJson(path(), 10, live, m_saved);

    ASSERT_EQ(m_saved.size(), 10);
    EXPECT_EQ(diffFields(m_saved[3], original), QStringList());
    for (int i : {0, 1, 2, 4, 9})
        EXPECT_EQ(diffFields(m_saved[i], SceneData()), QStringList()) << "slot " << i;

    // Only identity and validity reach the live record; the rest of it is the window's.
    SceneData expectedLive;
    expectedLive.devicePreview = true;
    expectedLive.valid = true;
    expectedLive.name = original.name;
    expectedLive.deviceVid = original.deviceVid;
    expectedLive.devicePid = original.devicePid;
    EXPECT_EQ(diffFields(live[3], expectedLive), QStringList());
}

TEST_F(SceneFile, RoundTripRecordChangesEverySavedKey)
{
    // Guards the round trip above: a key whose value equals its default would prove nothing.
    m_scenes[0] = scenetest::everyFieldChanged();
    ASSERT_TRUE(save(0));
    ASSERT_TRUE(save(1));
    Json r = root();
    for (const KeyRow &row : kKeyRows)
        EXPECT_NE(r["scene_1"][row.key], r["scene_2"][row.key]) << row.key;
}

TEST_F(SceneFile, FreshSaveBytesAndMemberOrder)
{
    m_scenes[0] = scenetest::everyFieldChanged();
    ASSERT_TRUE(SceneStore::saveSceneToJson(path(), 0, m_scenes));

    const QByteArray bytes = scenetest::readFile(path());
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF{\n    \"scene_1\": {\n        \"version\": \"0.0.1\",\n"));
    EXPECT_TRUE(bytes.contains("\"scene_name\": \"" "\xE5\x9C\xBA\xE6\x99\xAF" " A\""));

    Json r = root();
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(keysOf(r), std::vector<std::string>{"scene_1"});
    Json &slot = r["scene_1"];
    EXPECT_EQ(slot.size(), 66u);
    EXPECT_EQ(keysOf(slot), freshSlotKeys());
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    EXPECT_TRUE(stamp.match(QString::fromStdString(slot["time"].get<std::string>())).hasMatch());
    ASSERT_EQ(slot["uvc_xu_data"].size(), 2u);
    for (const Json &control : slot["uvc_xu_data"])
        EXPECT_EQ(keysOf(control), kControlKeys);
    EXPECT_EQ(slot["uvc_xu_data"][0]["proc"], "Exposure");
    EXPECT_EQ(slot["uvc_xu_data"][1]["proc"], "Km");
}

void PrintTo(const KeyRow &row, std::ostream *os)
{
    *os << row.key;
}

class KeyMapping : public SceneFile, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyMapping, KeyReadsIntoItsOwnFieldOnly)
{
    const KeyRow row = GetParam();
    scenetest::writeFile(path(), QByteArray("{\"scene_1\": {\"") + row.key + "\": " + row.value + "}}");
    load();
    EXPECT_EQ(diffFields(m_saved[0], SceneData()), QStringList{row.field});
}

INSTANTIATE_TEST_SUITE_P(AllKeys, KeyMapping, ::testing::ValuesIn(kKeyRows),
                         [](const ::testing::TestParamInfo<KeyRow> &info) { return std::string(info.param.key); });

TEST_F(SceneFile, WritingANewSlotKeepsTheRestOfTheFile)
{
    useFixture("scene1_and_unknown_root.json");
    Json before = root();
    m_scenes[3].name = "four";
    ASSERT_TRUE(save(3));

    Json after = root();
    EXPECT_EQ(keysOf(after), (std::vector<std::string>{"scene_1", "companion_layout", "scene_4"}));
    EXPECT_EQ(after["scene_1"].dump(), before["scene_1"].dump());
    EXPECT_EQ(after["companion_layout"].dump(), before["companion_layout"].dump());
    EXPECT_EQ(after["scene_4"]["scene_name"], "four");
}

TEST_F(SceneFile, RewrittenSlotKeepsItsMemberOrderAndUnknownMembers)
{
    useFixture("slot_with_unknown_member.json");
    const std::vector<std::string> fileKeys = keysOf(root()["scene_2"]);
    m_scenes[1].name = "renamed";
    m_scenes[1].valid = true;
    ASSERT_TRUE(save(1));

    Json slot = root()["scene_2"];
    std::vector<std::string> expected = fileKeys;
    for (const std::string &key : freshSlotKeys())
        if (std::find(fileKeys.begin(), fileKeys.end(), key) == fileKeys.end())
            expected.push_back(key);
    EXPECT_EQ(keysOf(slot), expected);
    EXPECT_EQ(slot["user_comment"], "meeting room");
    EXPECT_EQ(slot["scene_name"], "renamed");
    EXPECT_EQ(slot["time"], "2025-03-01 14:05:09");
    EXPECT_EQ(slot["uvc_xu_data"], Json::array());
}

TEST_F(SceneFile, LaterControlOfTheSameNameWins)
{
    useFixture("duplicate_control.json");
    load();
    const QList<UvcXuParam> &controls = m_saved[0].uvcXuData;
    ASSERT_EQ(controls.size(), 2);
    EXPECT_EQ(controls[0].proc, "Brightness");
    EXPECT_EQ(controls[0].value, 30);
    EXPECT_EQ(controls[0].max, 255);
    EXPECT_TRUE(controls[0].autoMode);
    EXPECT_TRUE(controls[0].present);
    EXPECT_EQ(controls[1].proc, "Contrast");
    EXPECT_EQ(controls[1].value, 20);
}

TEST_F(SceneFile, NoFileGivesTwentyDefaultRecords)
{
    m_scenes.clear();
    load();
    ASSERT_EQ(m_scenes.size(), 10);
    ASSERT_EQ(m_saved.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(diffFields(m_scenes[i], SceneData()), QStringList()) << i;
        EXPECT_EQ(diffFields(m_saved[i], SceneData()), QStringList()) << i;
    }
}

TEST_F(SceneFile, SlotWithoutValidFlagReadsValuesButIsNotValid)
{
    useFixture("scene_without_valid.json");
    m_scenes[2].valid = true;
    load();
    EXPECT_FALSE(m_saved[2].valid);
    EXPECT_EQ(m_saved[2].name, "Desk");
    EXPECT_TRUE(m_saved[2].devicePreview);
    EXPECT_EQ(m_saved[2].blurIntensity, 60);
    EXPECT_FALSE(m_scenes[2].valid);
    EXPECT_EQ(m_scenes[2].name, "Desk");
    // Slot keys count from one: "scene_3" is slot 2 and nothing else.
    EXPECT_EQ(diffFields(m_saved[1], SceneData()), QStringList());
    EXPECT_EQ(diffFields(m_saved[3], SceneData()), QStringList());
}

// Hand-edited files: values of the wrong kind. None may throw or invent a value.
struct KindRow {
    const char *name;
    const char *slotJson;
    std::function<void(const SceneData &)> check;
};

void PrintTo(const KindRow &row, std::ostream *os)
{
    *os << row.name;
}

class WrongKinds : public SceneFile, public ::testing::WithParamInterface<KindRow> {};

TEST_P(WrongKinds, ReadWithoutThrowing)
{
    const KindRow &row = GetParam();
    scenetest::writeFile(path(), QByteArray("{\"scene_1\": ") + row.slotJson + "}");
    EXPECT_NO_THROW(load());
    ASSERT_EQ(m_saved.size(), 10);
    row.check(m_saved[0]);
}

const std::vector<KindRow> kKindRows = {
    {"StringForInt", R"({"filter_preset_index": "7", "blur_intensity": 3})",
     [](const SceneData &s) { EXPECT_EQ(s.filterPresetIndex, 0); EXPECT_EQ(s.blurIntensity, 3); }},
    {"FloatForIntTruncates", R"({"filter_preset_index": 2.9, "green_tolerance": -2.9})",
     [](const SceneData &s) { EXPECT_EQ(s.filterPresetIndex, 2); EXPECT_EQ(s.greenTolerance, -2); }},
    {"BoolForInt", R"({"filter_preset_index": true, "blur_intensity": false})",
     [](const SceneData &s) { EXPECT_EQ(s.filterPresetIndex, 1); EXPECT_EQ(s.blurIntensity, 0); }},
    {"NumberForBool", R"({"blur_enabled": 1, "scene_record_with_audio": 0, "scene_valid": "true"})",
     [](const SceneData &s) { EXPECT_FALSE(s.blurEnabled); EXPECT_TRUE(s.recordWithAudio); EXPECT_FALSE(s.valid); }},
    {"ArrayForString", R"({"scene_name": ["a"], "scene_device_resolution": null})",
     [](const SceneData &s) { EXPECT_EQ(s.name, ""); EXPECT_EQ(s.deviceResolution, "1920*1080 30FPS"); }},
    {"WideIntegerCutToWidth", R"({"videowidget_rotateangle": 70000, "scene_device_vid": 70000, "blur_intensity": 4294967297})",
     [](const SceneData &s) {
         EXPECT_EQ(s.rotateAngle, 70000 - 65536);
         EXPECT_EQ(s.deviceVid, 70000 - 65536);
         EXPECT_EQ(s.blurIntensity, 1);
     }},
    {"HugeFloat", R"({"filter_preset_intensity": 1e300, "green_spill": -1e300, "blur_intensity": 3})",
     [](const SceneData &s) { EXPECT_EQ(s.blurIntensity, 3); }},
    {"ControlThatIsNotAnObjectIsSkipped", R"({"uvc_xu_data": ["Zoom", 5, {"proc": "Zoom", "value": 5}]})",
     [](const SceneData &s) {
         ASSERT_EQ(s.uvcXuData.size(), 1);
         EXPECT_EQ(s.uvcXuData[0].proc, "Zoom");
         EXPECT_EQ(s.uvcXuData[0].value, 5);
     }},
    {"ControlsThatAreNotAnArrayAreIgnored",
     R"({"uvc_xu_data": {"proc": "Zoom", "value": 5}, "scene_name": "kept"})",
     [](const SceneData &s) { EXPECT_TRUE(s.uvcXuData.isEmpty()); EXPECT_EQ(s.name, "kept"); }},
    {"ControlMembersMissingOrOfWrongKind",
     R"({"uvc_xu_data": [{"proc": "Gain", "max": "9", "autoMode": 1, "value": 4.5}]})",
     [](const SceneData &s) {
         ASSERT_EQ(s.uvcXuData.size(), 1);
         const UvcXuParam &p = s.uvcXuData[0];
         EXPECT_EQ(p.type, "VideoProcAmp");
         EXPECT_EQ(p.proc, "Gain");
         EXPECT_EQ(p.value, 4);
         EXPECT_EQ(p.max, 0);
         EXPECT_EQ(p.step, 1);
         EXPECT_FALSE(p.autoMode);
         EXPECT_TRUE(p.present);
     }},
    {"SlotThatIsNotAnObject", R"("scene")",
     [](const SceneData &s) { EXPECT_EQ(diffFields(s, SceneData()), QStringList()); }},
};

INSTANTIATE_TEST_SUITE_P(Table, WrongKinds, ::testing::ValuesIn(kKindRows),
                         [](const ::testing::TestParamInfo<KindRow> &info) { return std::string(info.param.name); });

TEST_F(SceneFile, RootOfAnotherKindReadsAsEmpty)
{
    scenetest::writeFile(path(), "[{\"scene_1\": {\"scene_valid\": true}}]");
    EXPECT_NO_THROW(load());
    ASSERT_EQ(m_saved.size(), 10);
    EXPECT_FALSE(m_saved[0].valid);
}

// A file that holds something other than an object must survive a save untouched: rewriting it
// would drop every other scene. Reading and writing both say what is wrong with it.
struct RefusalRow {
    const char *name;
    QByteArray bytes;
    SceneStore::FileOutcome::Problem problem;
};

void PrintTo(const RefusalRow &row, std::ostream *os)
{
    *os << row.name;
}

class Refusal : public SceneFile, public ::testing::WithParamInterface<RefusalRow> {};

QByteArray utf16Scenes()
{
    const QString text = QStringLiteral("{\"scene_1\": {\"scene_valid\": true, \"scene_name\": \"会议\"}}");
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    return bytes;
}

QByteArray randomBytes()
{
    QByteArray bytes;
    quint32 x = 2463534242u;
    for (int i = 0; i < 4096; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.append(char(x & 0xff));
    }
    return bytes;
}

TEST_P(Refusal, SaveLeavesTheFileByteIdentical)
{
    const QByteArray original = GetParam().bytes.isNull()
                                    ? scenetest::readFile(scenetest::fixturePath("truncated.json"))
                                    : GetParam().bytes;
    ASSERT_FALSE(original.isEmpty());
    scenetest::writeFile(path(), original);
    const QByteArray hash = QCryptographicHash::hash(original, QCryptographicHash::Sha256);

    test::MessageCapture capture;
    const SceneStore::FileOutcome read = SceneStore::loadSceneDataFromJson(path(), 10, m_scenes, m_saved);
    EXPECT_EQ(read.problem, GetParam().problem);
    EXPECT_EQ(capture.count(QStringLiteral("[MainWindow] 场景文件无法读取，已原样保留，路径：") + path()), 1);
    m_scenes[0].valid = true;
    const SceneStore::FileOutcome written = SceneStore::saveSceneToJson(path(), 0, m_scenes);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.problem, GetParam().problem);
    EXPECT_EQ(QCryptographicHash::hash(scenetest::readFile(path()), QCryptographicHash::Sha256), hash);
    EXPECT_EQ(capture.count(QStringLiteral("[MainWindow] 保存场景失败")), 1);
}

using Problem = SceneStore::FileOutcome::Problem;

INSTANTIATE_TEST_SUITE_P(
    Table, Refusal,
    ::testing::Values(RefusalRow{"TruncatedFixture", QByteArray(), Problem::NotJson},
                      RefusalRow{"ArrayRoot", "\xEF\xBB\xBF[\n    1,\n    2\n]", Problem::NotAnObject},
                      RefusalRow{"NumberRoot", "42", Problem::NotAnObject},
                      RefusalRow{"RandomBytes", randomBytes(), Problem::NotJson},
                      RefusalRow{"Utf16", utf16Scenes(), Problem::NotJson},
                      RefusalRow{"NestedTooDeep",
                                 "{\"scene_1\": " + QByteArray(300, '[') + QByteArray(300, ']') + "}",
                                 Problem::NotJson}),
    [](const ::testing::TestParamInfo<RefusalRow> &info) { return std::string(info.param.name); });

// Something other than a plain file of a sane size in the file's place: a FIFO would hold the
// program at start for good, a link to a device would be read without end. Each is turned down
// at once, by reading and by writing, and stays as it was. Runs in a child process under a time
// limit and a memory bound, so that a fault ends the case rather than the machine's patience.
struct SpecialRow {
    const char *name;
    bool (*make)(const QString &path);
    Problem problem;
    const char *logged;
};

void PrintTo(const SpecialRow &row, std::ostream *os)
{
    *os << row.name;
}

class SpecialFile : public SceneFile, public ::testing::WithParamInterface<SpecialRow> {};

TEST_P(SpecialFile, IsNeitherWaitedOnNorReadNorReplaced)
{
    const SpecialRow &row = GetParam();
    ASSERT_TRUE(row.make(path())) << "could not make the special file";
    const QFileInfo before(path());

    const int result = scenetest::resultWithin(15000, 1LL << 30, [this, &row] {
        test::MessageCapture capture;
        QList<SceneData> scenes(10);
        QList<SceneData> saved;
        const SceneStore::FileOutcome read = SceneStore::loadSceneDataFromJson(path(), 10, scenes, saved);
        if (read.problem != row.problem)
            return 1;
        scenes[0].valid = true;
        const SceneStore::FileOutcome written = SceneStore::saveSceneToJson(path(), 0, scenes);
        if (written.problem != row.problem)
            return 2;
        if (capture.count(QString::fromUtf8(row.logged) + path()) != 2)
            return 3;
        return 0;
    });
    EXPECT_EQ(result, 0) << "-1: still busy after 15 s; -2: died; 1: read, 2: write reported wrongly; "
                            "3: not logged once per use";
    const QFileInfo after(path());
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.isFile(), before.isFile());
    EXPECT_EQ(after.isDir(), before.isDir());
    EXPECT_EQ(after.size(), before.size());
}

bool makeFifo(const QString &path)
{
    return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeFolder(const QString &path)
{
    return QDir().mkpath(path);
}

// Sparse: large without taking the space.
bool makeOversized(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("\xEF\xBB\xBF{") == 4
           && file.resize(SceneStore::kMaxSceneFileBytes + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpecialFile,
    ::testing::Values(SpecialRow{"Fifo", makeFifo, Problem::NotAFile, "场景文件不是普通文件，未打开，路径："},
                      SpecialRow{"LinkToZeroDevice", scenetest::linkToZeroDevice, Problem::NotAFile,
                                 "场景文件不是普通文件，未打开，路径："},
                      SpecialRow{"Folder", makeFolder, Problem::NotAFile, "场景文件不是普通文件，未打开，路径："},
                      SpecialRow{"Oversized", makeOversized, Problem::TooLarge, "场景文件过大，未打开，路径："}),
    [](const ::testing::TestParamInfo<SpecialRow> &info) { return std::string(info.param.name); });

// Another program puts a FIFO in the file's place after the file was looked at, just before it is
// opened, as happened after 34 saves: reading and saving turn it down at once, as they turn down
// one found there at the look, and it stays.
TEST_F(SceneFile, FifoSwappedInAfterTheLookIsNeitherWaitedOnNorReplaced)
{
    m_scenes[0].valid = true;
    ASSERT_TRUE(save(0));
    test::FifoSwap swap(path());

    QList<SceneData> saved;
    SceneStore::FileOutcome read;
    SceneStore::FileOutcome written;
    const bool inTime = test::finishesWithin(15000, path(), [&] {
        read = SceneStore::loadSceneDataFromJson(path(), 10, m_scenes, saved);
        // A plain file again for the save's look; the FIFO comes back before its open.
        ASSERT_TRUE(QFile::remove(path()));
        scenetest::writeFile(path(), "\xEF\xBB\xBF{}");
        written = SceneStore::saveSceneToJson(path(), 0, m_scenes);
    });
    EXPECT_TRUE(inTime) << "waited on the FIFO";
    EXPECT_EQ(swap.swaps(), 2);
    EXPECT_EQ(read.problem, Problem::NotAFile);
    EXPECT_EQ(written.problem, Problem::NotAFile);
    EXPECT_TRUE(test::isFifo(path()));
}

TEST_F(SceneFile, EmptyFileIsWritten)
{
    scenetest::writeFile(path(), QByteArray());
    ASSERT_EQ(QFileInfo(path()).size(), 0);
    m_scenes[0].name = "first";
    EXPECT_TRUE(save(0));
    EXPECT_EQ(root()["scene_1"]["scene_name"], "first");
}

TEST_F(SceneFile, SlotOutsideTheListIsRefused)
{
    test::MessageCapture capture;
    EXPECT_FALSE(save(10));
    EXPECT_FALSE(save(-1));
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(SceneFile, OpenCameraIdentityIsStampedIntoFileAndLiveRecord)
{
    m_scenes[0].deviceVid = 0;
    m_scenes[0].devicePid = 0;
    const auto openCamera = [](quint16 &vid, quint16 &pid) {
        vid = 7531;
        pid = 258;
        return true;
    };
    ASSERT_TRUE(save(0, openCamera));
    EXPECT_EQ(root()["scene_1"]["scene_device_vid"], 7531);
    EXPECT_EQ(root()["scene_1"]["scene_device_pid"], 258);
    EXPECT_EQ(m_scenes[0].deviceVid, 7531);
    EXPECT_EQ(m_scenes[0].devicePid, 258);
}

TEST_F(SceneFile, WithoutCameraTheRecordsOwnIdentityIsWritten)
{
    const SceneStore::VidPidSource noCamera = [](quint16 &vid, quint16 &pid) {
        vid = 1;
        pid = 2;
        return false;
    };
    m_scenes[0].deviceVid = 0x1234;
    m_scenes[0].devicePid = 0x5678;
    m_scenes[1] = m_scenes[0];
    ASSERT_TRUE(save(0, noCamera));
    ASSERT_TRUE(save(1));
    for (const char *slot : {"scene_1", "scene_2"}) {
        EXPECT_EQ(root()[slot]["scene_device_vid"], 0x1234) << slot;
        EXPECT_EQ(root()[slot]["scene_device_pid"], 0x5678) << slot;
    }
    EXPECT_EQ(m_scenes[0].deviceVid, 0x1234);
    EXPECT_EQ(m_scenes[0].devicePid, 0x5678);
}

TEST_F(SceneFile, SlotMemberThatIsNotAnObjectIsReplacedInPlace)
{
    scenetest::writeFile(path(), R"({"scene_1": "junk", "other": 1})");
    m_scenes[0].name = "fresh";
    ASSERT_TRUE(save(0));
    Json r = root();
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"scene_1", "other"}));
    EXPECT_EQ(keysOf(r["scene_1"]), freshSlotKeys());
    EXPECT_EQ(r["scene_1"]["scene_name"], "fresh");
}

TEST_F(SceneFile, RewritingKeepsSlotPlaceAndReplacesControls)
{
    m_scenes[5] = scenetest::everyFieldChanged();
    ASSERT_TRUE(save(5));
    ASSERT_TRUE(save(0));
    m_scenes[5].uvcXuData.removeFirst();
    m_scenes[5].name = "again";
    ASSERT_TRUE(save(5));
    Json r = root();
    EXPECT_EQ(keysOf(r), (std::vector<std::string>{"scene_6", "scene_1"}));
    EXPECT_EQ(keysOf(r["scene_6"]), freshSlotKeys());
    ASSERT_EQ(r["scene_6"]["uvc_xu_data"].size(), 1u);
    EXPECT_EQ(r["scene_6"]["uvc_xu_data"][0]["proc"], "Km");
    EXPECT_EQ(r["scene_6"]["scene_name"], "again");
}

} // namespace

namespace {

// A scene file whose first slot carries a member the program does not know, nested `depth`
// levels deep counting the root object (arrays inside "notes").
QByteArray nestedSceneFile(int depth)
{
    const int arrays = depth - 2; // the root and the slot object are two levels
    QByteArray bytes = "\xEF\xBB\xBF{\"scene_1\": {\"scene_valid\": true, \"scene_name\": \"kept\", \"notes\": ";
    bytes += QByteArray(arrays, '[') + QByteArray(arrays, ']');
    bytes += "}}";
    return bytes;
}

struct NestingRow {
    const char *name;
    int depth;
    bool readable;
};

void PrintTo(const NestingRow &row, std::ostream *os)
{
    *os << row.name;
}

class Nesting : public SceneFile, public ::testing::WithParamInterface<NestingRow> {};

// A hand-edit gone wrong (or a file made for it) must not take the program down: past the limit
// the file reads as unreadable and a save leaves it exactly as it is; up to the limit the unknown
// member travels through a save untouched.
TEST_P(Nesting, DeepMemberIsRefusedWithoutTouchingTheFile)
{
    const NestingRow &row = GetParam();
    const QByteArray original = nestedSceneFile(row.depth);
    scenetest::writeFile(path(), original);

    test::MessageCapture capture;
    load();
    EXPECT_EQ(m_saved[0].valid, row.readable);
    m_scenes[1].name = "second";
    EXPECT_EQ(save(1), row.readable);

    const int unreadable = capture.count(QStringLiteral("[JsonHandler] 加载JSON失败：解析语法错误"));
    if (row.readable) {
        EXPECT_EQ(unreadable, 0);
        const Json r = root();
        EXPECT_EQ(r["scene_1"]["scene_name"], "kept");
        EXPECT_EQ(r["scene_2"]["scene_name"], "second");
        const std::string arrays = std::string(row.depth - 2, '[') + std::string(row.depth - 2, ']');
        EXPECT_EQ(r["scene_1"]["notes"], Json::parse(arrays));
    } else {
        EXPECT_EQ(unreadable, 2) << "one for the load, one for the save's own read";
        EXPECT_EQ(capture.count(QStringLiteral("[MainWindow] 保存场景失败：场景文件不是JSON对象，未写入")), 1);
        EXPECT_EQ(scenetest::readFile(path()), original);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Nesting,
                         ::testing::Values(NestingRow{"AtTheLimit", 256, true},
                                           NestingRow{"OneBeyond", 257, false},
                                           NestingRow{"HundredThousandLevels", 100000, false}),
                         [](const ::testing::TestParamInfo<NestingRow> &info) { return std::string(info.param.name); });

} // namespace
