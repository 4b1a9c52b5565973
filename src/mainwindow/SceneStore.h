#pragma once

#include "mainwindow/SceneData.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <string>
#include <variant>

// Reading and writing "CameraSceneConfig.json": one object per scene slot under "scene_<n>".
// Both directions walk the same field table, so key names and their order live in one place.
namespace SceneStore {

// Answers the USB VID and PID of the open camera; false when there is none.
using VidPidSource = std::function<bool(quint16 &vid, quint16 &pid)>;
// Local wall-clock time of a write.
using Clock = std::function<QDateTime()>;

// A field of the record; its alternative decides the JSON kind written and accepted.
using FieldRef = std::variant<bool *, int *, qint16 *, quint16 *, std::string *>;

struct SceneField {
    const char *key;
    FieldRef (*field)(SceneData &scene);
};

// The saved fields of a scene in file order (without "version", "time" and "uvc_xu_data").
const QList<SceneField> &sceneFields();

inline constexpr const char *kSceneFileName = "CameraSceneConfig.json";
inline constexpr const char *kSceneVersion = "0.0.1";

// "scene_" + (slot + 1).
std::string slotKey(int slot);

// Reads every slot into `savedScenes` (replaced) and copies identity and validity into the live
// `scenes`, growing both to `slotCount`. A missing or unreadable file reads as all slots empty.
// Values of a kind a field does not take keep the field's default; nothing throws.
void loadSceneDataFromJson(const QString &filePath, int slotCount, QList<SceneData> &scenes,
                           QList<SceneData> &savedScenes);

// Writes the live record of `slot` into the file, keeping every other member of the file and of
// the slot's object. The open camera's VID/PID (when `vidPid` answers) is stamped into both the
// written copy and `scenes[slot]`. Returns false without touching the file when the file holds
// something that is not a JSON object, so one save never wipes the other scenes.
bool saveSceneToJson(const QString &filePath, int slot, QList<SceneData> &scenes,
                     const VidPidSource &vidPid = {}, const Clock &clock = {});

} // namespace SceneStore
