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

// What kept the scene file from being read or written. A file that is missing or empty is no
// problem: it holds no scenes yet and may be written.
struct FileOutcome {
    enum class Problem {
        None,
        NotAFile,    // a folder, FIFO, device or socket in the file's place
        TooLarge,    // more than kMaxSceneFileBytes
        Unreadable,  // a plain file that cannot be opened
        NotJson,     // not whole JSON text: cut short, another encoding, nested too deep, other bytes
        NotAnObject, // JSON whose root is not an object
        WriteFailed, // the file was fit to write but the write failed
        InvalidSlot,
    };
    Problem problem = Problem::None;
    // The system's error number (0 when none was given) and its text, for Unreadable and
    // WriteFailed.
    int error = 0;
    QString systemText;

    explicit operator bool() const { return problem == Problem::None; }
};

// Ten scenes take a few hundred kilobytes; anything far above is no scene file of ours and is
// not read (a link to an endless device, say).
inline constexpr qint64 kMaxSceneFileBytes = 16LL * 1024 * 1024;

// Reads every slot into `savedScenes` (replaced) and copies identity and validity into the live
// `scenes`, growing both to `slotCount`. A missing or empty file reads as all slots empty; so does
// a file that cannot be used, which is left untouched and reported. Only a plain file of a sane
// size is opened: a FIFO or a device in its place is never waited on. Values of a kind a field
// does not take keep the field's default; nothing throws.
FileOutcome loadSceneDataFromJson(const QString &filePath, int slotCount, QList<SceneData> &scenes,
                                  QList<SceneData> &savedScenes);

// Writes the live record of `slot` into the file, keeping every other member of the file and of
// the slot's object. The open camera's VID/PID (when `vidPid` answers) is stamped into both the
// written copy and `scenes[slot]`. Refuses without touching the file when the file cannot be read
// as a JSON object, so one save never wipes the other scenes. `failWritesWith` makes the write
// fail with that error number (tests).
FileOutcome saveSceneToJson(const QString &filePath, int slot, QList<SceneData> &scenes,
                            const VidPidSource &vidPid = {}, const Clock &clock = {}, int failWritesWith = 0);

} // namespace SceneStore
