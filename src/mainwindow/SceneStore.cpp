/*
 * Loads and saves the scene file, a JSON object with one member per slot. A table pairs each JSON
 * key with an accessor to a SceneData member, and both directions walk it, so they cannot disagree
 * on a key or its type. Loading lays the usable values of the file over default-built scenes.
 * Saving reads the file again, replaces the known keys of one slot and writes the whole root back,
 * so the other slots survive. Both start with readRoot, whose outcome decides whether a save may
 * go on.
 */
#include "mainwindow/SceneStore.h"

#include "app/FileCheck.h"
#include "app/JsonHandler.h"
#include "mainwindow/UserFileCheck.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace SceneStore {

using Json = nlohmann::ordered_json;

namespace {

// The type of the member's address picks the FieldRef alternative, and with it the conversion in
// readField and jsonOf. The pointer reaches into the scene passed in and must not outlive it.
#define SCENE_FIELD(key, member) \
    SceneField { key, [](SceneData &s) -> FieldRef { return &s.member; } }

// ordered_json keeps insertion order, so a newly written slot lists its keys in this order, while
// a slot already in the file keeps its own. A renamed key would make old values load as defaults
// and leave the old member behind in the file.
const QList<SceneField> kFields = {
    SCENE_FIELD("scene_valid", valid),
    SCENE_FIELD("scene_device_preview", devicePreview),
    SCENE_FIELD("scene_record_with_audio", recordWithAudio),
    SCENE_FIELD("scene_widget_fullscreen", widgetFullscreen),
    SCENE_FIELD("videowidget_Hmirror", hMirror),
    SCENE_FIELD("videowidget_Vmirror", vMirror),
    SCENE_FIELD("videowidget_rotateangle", rotateAngle),
    SCENE_FIELD("scene_device_yt_pos0_p", ptzPositions[0].pan),
    SCENE_FIELD("scene_device_yt_pos0_t", ptzPositions[0].tilt),
    SCENE_FIELD("scene_device_yt_pos1_p", ptzPositions[1].pan),
    SCENE_FIELD("scene_device_yt_pos1_t", ptzPositions[1].tilt),
    SCENE_FIELD("scene_device_yt_pos2_p", ptzPositions[2].pan),
    SCENE_FIELD("scene_device_yt_pos2_t", ptzPositions[2].tilt),
    SCENE_FIELD("scene_device_yt_pos3_p", ptzPositions[3].pan),
    SCENE_FIELD("scene_device_yt_pos3_t", ptzPositions[3].tilt),
    SCENE_FIELD("scene_device_yt_pos0_z", ptzZoom[0]),
    SCENE_FIELD("scene_device_yt_pos1_z", ptzZoom[1]),
    SCENE_FIELD("scene_device_yt_pos2_z", ptzZoom[2]),
    SCENE_FIELD("scene_device_yt_pos3_z", ptzZoom[3]),
    SCENE_FIELD("scene_device_yt_curposindex", curPosIndex),
    SCENE_FIELD("beforefullscreen_topleft_x", beforeFullscreen.x),
    SCENE_FIELD("beforefullscreen_topleft_y", beforeFullscreen.y),
    SCENE_FIELD("beforefullscreen_width", beforeFullscreen.width),
    SCENE_FIELD("beforefullscreen_height", beforeFullscreen.height),
    SCENE_FIELD("scene_device_pid", devicePid),
    SCENE_FIELD("scene_device_vid", deviceVid),
    SCENE_FIELD("beforeclosepreview_totalwidth", beforeClosePreview.width),
    SCENE_FIELD("beforeclosepreview_totalheight", beforeClosePreview.height),
    SCENE_FIELD("scene_name", name),
    // The misspelt key is what existing scene files carry.
    SCENE_FIELD("scene_device_frinedlyname", deviceFriendlyName),
    SCENE_FIELD("scene_device_path", devicePath),
    SCENE_FIELD("scene_device_resolution", deviceResolution),
    SCENE_FIELD("beautify_low_latency_mode", lowLatencyMode),
    SCENE_FIELD("filter_preset_enabled", filterPresetEnabled),
    SCENE_FIELD("filter_preset_index", filterPresetIndex),
    SCENE_FIELD("filter_preset_intensity", filterPresetIntensity),
    SCENE_FIELD("filter_lut_enabled", filterLutEnabled),
    SCENE_FIELD("filter_lut_path", filterLutPath),
    SCENE_FIELD("filter_lut_intensity", filterLutIntensity),
    SCENE_FIELD("beauty_enabled", beautyEnabled),
    SCENE_FIELD("beauty_smooth", beautySmooth),
    SCENE_FIELD("beauty_whitening", beautyWhitening),
    SCENE_FIELD("beauty_sharpen", beautySharpen),
    SCENE_FIELD("beauty_slim_face", beautySlimFace),
    SCENE_FIELD("beauty_big_eye", beautyBigEye),
    SCENE_FIELD("beauty_lipstick_strength", lipstickStrength),
    SCENE_FIELD("beauty_lipstick_r", lipstickColor.r),
    SCENE_FIELD("beauty_lipstick_g", lipstickColor.g),
    SCENE_FIELD("beauty_lipstick_b", lipstickColor.b),
    SCENE_FIELD("beauty_blusher_strength", blusherStrength),
    SCENE_FIELD("beauty_blusher_r", blusherColor.r),
    SCENE_FIELD("beauty_blusher_g", blusherColor.g),
    SCENE_FIELD("beauty_blusher_b", blusherColor.b),
    SCENE_FIELD("green_enabled", greenEnabled),
    SCENE_FIELD("green_preset_index", greenPresetIndex),
    SCENE_FIELD("green_tolerance", greenTolerance),
    SCENE_FIELD("green_spill", greenSpill),
    SCENE_FIELD("green_feather", greenFeather),
    SCENE_FIELD("green_background_path", greenBackgroundPath),
    SCENE_FIELD("blur_enabled", blurEnabled),
    SCENE_FIELD("blur_intensity", blurIntensity),
    SCENE_FIELD("replace_enabled", replaceEnabled),
    SCENE_FIELD("replace_background_path", replaceBackgroundPath),
};

#undef SCENE_FIELD

// An array of objects rather than a single value, so readScene and saveSceneToJson handle it
// outside the table.
constexpr const char *kControlsKey = "uvc_xu_data";

// Any JSON number or boolean as a 64-bit integer: floats truncated toward zero after clamping,
// so a hand-edited 1e300 cannot reach an undefined conversion.
std::optional<std::int64_t> integerOf(const Json &v)
{
    // The library counts unsigned numbers as integers too, so this test comes first.
    // 18446744073709551615 turns into -1 here, which costs nothing: cutToWidth looks at the low
    // bits alone.
    if (v.is_number_unsigned())
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isnan(d))
            return std::nullopt;
        // 2^63 is exact as a double, but the largest int64 is not and would round up to it; hence
        // >= at the top. The smallest int64 is exactly -2^63 and may pass, hence < at the bottom.
        constexpr double kTwoPow63 = 9223372036854775808.0;
        if (d >= kTwoPow63)
            return std::numeric_limits<std::int64_t>::max();
        if (d < -kTwoPow63)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(d));
    }
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    // Null, strings, arrays and objects give no number, and the caller's field stays as it was.
    return std::nullopt;
}

// Keeps the low bits, as a narrowing store into the field would.
template <typename T>
T cutToWidth(std::int64_t v)
{
    using U = std::make_unsigned_t<T>;
    // Going through unsigned types makes the wrap well defined: 70000 read into a qint16 becomes
    // 70000 - 65536 = 4464. A float clamped to the largest int64 has all its low bits set, so it
    // ends as -1 in an int and 65535 in a quint16.
    return static_cast<T>(static_cast<U>(static_cast<std::uint64_t>(v)));
}

template <typename T>
void readInteger(const Json &v, T &target)
{
    if (const auto i = integerOf(v))
        target = cutToWidth<T>(*i);
}

void readBool(const Json &v, bool &target)
{
    // Stricter than the integer fields, which accept true as 1: a 1 in place of true is ignored
    // here and the target keeps its value.
    if (v.is_boolean())
        target = v.get<bool>();
}

void readString(const Json &v, std::string &target)
{
    if (v.is_string())
        target = v.get<std::string>();
}

void readField(const Json &v, const FieldRef &ref)
{
    std::visit([&v](auto *target) {
        using T = std::remove_pointer_t<decltype(target)>;
        // bool and std::string have to be split off at compile time, since cutToWidth relies on
        // make_unsigned_t, which accepts neither.
        if constexpr (std::is_same_v<T, bool>)
            readBool(v, *target);
        else if constexpr (std::is_same_v<T, std::string>)
            readString(v, *target);
        else
            readInteger(v, *target);
    }, ref);
}

Json jsonOf(const FieldRef &ref)
{
    return std::visit([](auto *source) -> Json {
        using T = std::remove_pointer_t<decltype(source)>;
        // bool is an integral type as well and must stay out of the second branch: written as 1
        // instead of true, it would be ignored by readBool on the next load.
        if constexpr (std::is_same_v<T, quint16>)
            return Json(static_cast<std::uint64_t>(*source));
        else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
            return Json(static_cast<std::int64_t>(*source));
        else
            return Json(*source);
    }, ref);
}

#define CONTROL_FIELD(key, member) \
    ControlField { key, [](UvcXuParam &p) -> FieldRef { return &p.member; } }

struct ControlField {
    const char *key;
    // Takes a non-const control because the same accessor serves reading into it and writing from
    // it; controlJson needs a modifiable control for that reason, though it changes nothing.
    FieldRef (*field)(UvcXuParam &control);
};

// The members of a "uvc_xu_data" element in file order; reading and writing both walk it.
const ControlField kControlFields[] = {
    CONTROL_FIELD("type", type),
    CONTROL_FIELD("proc", proc),
    CONTROL_FIELD("value", value),
    CONTROL_FIELD("min", min),
    CONTROL_FIELD("max", max),
    CONTROL_FIELD("step", step),
    CONTROL_FIELD("defaultVal", defaultVal),
    CONTROL_FIELD("autoMode", autoMode),
    CONTROL_FIELD("isXu", isXu),
    CONTROL_FIELD("supportAuto", supportAuto),
    CONTROL_FIELD("supportManual", supportManual),
};

#undef CONTROL_FIELD

UvcXuParam readControl(const Json &element)
{
    // Members the element lacks keep the defaults of UvcXuParam. That includes proc, so two
    // elements without one count as the same control in readScene.
    UvcXuParam p;
    for (const ControlField &f : kControlFields) {
        const auto it = element.find(f.key);
        if (it != element.end())
            readField(*it, f.field(p));
    }
    return p;
}

Json controlJson(UvcXuParam &p)
{
    Json o = Json::object();
    for (const ControlField &f : kControlFields)
        o[f.key] = jsonOf(f.field(p));
    return o;
}

SceneData readScene(const Json &object)
{
    // Starting from defaults means a missing key or a value of the wrong type costs that one
    // field, not the scene. Keys outside the table, such as "version" and "time", are passed over.
    SceneData scene;
    for (const SceneField &f : kFields) {
        const auto it = object.find(f.key);
        if (it != object.end())
            readField(*it, f.field(scene));
    }
    const auto controls = object.find(kControlsKey);
    // Without a usable array the scene still counts, with the fields read so far and no controls.
    if (controls == object.end() || !controls->is_array())
        return scene;
    for (const Json &element : *controls) {
        if (!element.is_object())
            continue;
        UvcXuParam p = readControl(element);
        // One entry per control name: a later element of the same name wins.
        auto same = std::find_if(scene.uvcXuData.begin(), scene.uvcXuData.end(),
                                 [&p](const UvcXuParam &q) { return q.proc == p.proc; });
        // Replacing in place keeps the position of the first: elements A, B and a second A load as
        // the second A, then B.
        if (same != scene.uvcXuData.end())
            *same = std::move(p);
        else
            scene.uvcXuData.append(std::move(p));
    }
    return scene;
}

// The file's root, or null for a missing or empty file. Anything that is not a plain file of a
// sane size is turned down before it is opened: a FIFO would hold the caller for good and a link
// to an endless device would be read without end.
FileOutcome readRoot(const QString &filePath, Json &root)
{
    // The returns before the load hand back this null. A null root with no problem set tells a
    // save that it may start a new file.
    root = nullptr;
    FileOutcome outcome;
    const QFileInfo info(filePath);
    // Follows links: one that leads nowhere is as good as no file.
    if (!info.exists())
        return outcome;
    // The check answers only yes or no, so the branches work out the reason. Their order matters:
    // the file has to be known as a plain one before the last branch opens it.
    if (!UserFileCheck::isLoadable(filePath, kMaxSceneFileBytes)) {
        if (!info.isFile()) {
            outcome.problem = FileOutcome::Problem::NotAFile;
            qWarning().noquote() << QStringLiteral("[MainWindow] 场景文件不是普通文件，未打开，路径：") + filePath;
        } else if (info.size() > kMaxSceneFileBytes) {
            outcome.problem = FileOutcome::Problem::TooLarge;
            qWarning().noquote() << QStringLiteral("[MainWindow] 场景文件过大，未打开，路径：") + filePath
                                        + QStringLiteral("，大小：") + QString::number(info.size());
        } else {
            // A plain file, so opening it cannot block; it says why it cannot be read.
            QFile probe(filePath);
            // errno is taken straight after the failed open, before another call can overwrite it.
            // If the probe does open, no error code is set, yet the file is still reported as
            // Unreadable.
            if (!probe.open(QIODevice::ReadOnly))
                outcome.error = errno;
            outcome.problem = FileOutcome::Problem::Unreadable;
            outcome.systemText = probe.errorString();
            qWarning().noquote() << QStringLiteral("[MainWindow] 场景文件无法打开，路径：") + filePath
                                        + QStringLiteral("，错误：") + outcome.systemText;
        }
        return outcome;
    }
    // Empty text is not valid JSON, so it is sorted out before the load; as NotJson it would make
    // every later save refuse the file.
    if (info.size() == 0)
        return outcome;
    // The look above tells the user why a file is refused; the read checks again what it opens,
    // since another program may have put something else in the file's place meanwhile.
    LoadableRead how = LoadableRead::Read;
    root = JsonHandler::instance()->loadJson(filePath, kMaxSceneFileBytes, &how);
    // The file went away after the check above, which counts the same as never having been there.
    if (how == LoadableRead::Missing)
        return outcome;
    // The result of the read is judged before the content: a null root points to bad JSON only
    // once the read itself is known to have worked.
    if (how == LoadableRead::NotAFile)
        outcome.problem = FileOutcome::Problem::NotAFile;
    else if (how == LoadableRead::TooLarge)
        outcome.problem = FileOutcome::Problem::TooLarge;
    else if (how == LoadableRead::Unreadable)
        outcome.problem = FileOutcome::Problem::Unreadable;
    else if (root.is_null())
        outcome.problem = FileOutcome::Problem::NotJson;
    else if (!root.is_object())
        outcome.problem = FileOutcome::Problem::NotAnObject;
    return outcome;
}

// Only ever lengthens: entries already there keep their values, and a longer list is left alone.
void growTo(QList<SceneData> &list, int count)
{
    while (list.size() < count)
        list.append(SceneData());
}

} // namespace

const QList<SceneField> &sceneFields()
{
    // The table has static storage, so the reference stays good for callers to keep.
    return kFields;
}

std::string slotKey(int slot)
{
    // Slots count from 0 in the code and from 1 in the file: slot 0 is "scene_1".
    return "scene_" + std::to_string(slot + 1);
}

FileOutcome loadSceneDataFromJson(const QString &filePath, int slotCount, QList<SceneData> &scenes,
                                  QList<SceneData> &savedScenes)
{
    // savedScenes is rebuilt from the file alone, whereas scenes keeps its entries and has just
    // four members overwritten further down.
    savedScenes.clear();
    Json root;
    const FileOutcome outcome = readRoot(filePath, root);
    // No early return: both lists must still reach slotCount entries. With no object as root, each
    // slot below falls back to a default scene.
    if (!outcome)
        qWarning().noquote() << QStringLiteral("[MainWindow] 场景文件无法读取，已原样保留，路径：") + filePath;
    for (int i = 0; i < slotCount; ++i) {
        // Points into root instead of copying, and stays null when the slot is absent or is not an
        // object.
        const Json *object = nullptr;
        if (root.is_object()) {
            const auto it = root.find(slotKey(i));
            if (it != root.end() && it->is_object())
                object = &*it;
        }
        savedScenes.append(object ? readScene(*object) : SceneData());
    }
    growTo(scenes, slotCount);
    growTo(savedScenes, slotCount);
    for (int i = 0; i < slotCount; ++i) {
        const SceneData &saved = savedScenes.at(i);
        SceneData &live = scenes[i];
        // Validity, name and device ids are all a live scene takes over; its other members keep
        // what they held. After a failed read these four are reset to their defaults.
        live.valid = saved.valid;
        live.name = saved.name;
        live.deviceVid = saved.deviceVid;
        live.devicePid = saved.devicePid;
    }
    return outcome;
}

FileOutcome saveSceneToJson(const QString &filePath, int slot, QList<SceneData> &scenes,
                            const VidPidSource &vidPid, const Clock &clock, int failWritesWith)
{
    FileOutcome outcome;
    // Checked before the file is touched, because scenes.at() and scenes[] below require a valid
    // index.
    if (slot < 0 || slot >= scenes.size()) {
        qWarning().noquote() << QStringLiteral("[MainWindow] 保存场景失败：槽位无效，slot=") << slot;
        outcome.problem = FileOutcome::Problem::InvalidSlot;
        return outcome;
    }

    // Only a missing or empty file may be replaced by a new one; writing over anything else that
    // cannot be read would wipe the scenes it may still hold.
    Json root;
    outcome = readRoot(filePath, root);
    if (outcome.problem == FileOutcome::Problem::NotJson || outcome.problem == FileOutcome::Problem::NotAnObject) {
        qWarning().noquote() << QStringLiteral("[MainWindow] 保存场景失败：场景文件不是JSON对象，未写入，路径：") + filePath;
        return outcome;
    }
    // Catches the remaining refusals, such as a file that is too large or unreadable. Past this
    // point root is either an object or null.
    if (!outcome) {
        qWarning().noquote() << QStringLiteral("[MainWindow] 保存场景失败：场景文件无法读取，未写入，路径：") + filePath;
        return outcome;
    }
    if (root.is_null())
        root = Json::object();

    const std::string key = slotKey(slot);
    // Building on the stored object keeps members the table does not know. Anything else under the
    // key, say a string, gives way to a fresh object.
    Json object = Json::object();
    if (const auto it = root.find(key); it != root.end() && it->is_object())
        object = *it;

    // The accessors need a modifiable scene, so the fields are written out from a copy.
    SceneData copy = scenes.at(slot);
    quint16 vid = 0;
    quint16 pid = 0;
    // With no source, or one that returns false, the ids already in the scene are saved.
    if (vidPid && vidPid(vid, pid)) {
        copy.deviceVid = vid;
        copy.devicePid = pid;
        // The caller's list gets the ids too, so memory matches what is being saved. This comes
        // before the write and is not undone if the write fails.
        scenes[slot].deviceVid = vid;
        scenes[slot].devicePid = pid;
    }

    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    // Set ahead of the table, so these two lead a newly created slot.
    object["version"] = kSceneVersion;
    object["time"] = now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    for (const SceneField &f : kFields)
        object[f.key] = jsonOf(f.field(copy));
    // Made an array explicitly so that a scene without controls stores [] rather than null. It
    // replaces the stored list whole: a control found only in the file is dropped.
    Json controls = Json::array();
    for (UvcXuParam &p : copy.uvcXuData)
        controls.push_back(controlJson(p));
    object[kControlsKey] = std::move(controls);

    root[key] = std::move(object);
    JsonHandler::SaveFailure failure;
    // The whole root goes out, with the other slots as they were read above. On a failure the
    // cause is copied to the outcome, which until here carried no problem.
    if (!JsonHandler::instance()->saveJson(root, filePath, &failure, failWritesWith)) {
        outcome.problem = FileOutcome::Problem::WriteFailed;
        outcome.error = failure.error;
        outcome.systemText = failure.cause;
        qWarning().noquote() << QStringLiteral("[MainWindow] 保存场景失败：场景文件写入失败，路径：") + filePath
                                    + QStringLiteral("，错误：") + failure.cause;
    }
    return outcome;
}

} // namespace SceneStore
