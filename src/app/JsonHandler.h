#pragma once

#include <QObject>
#include <QString>

enum class LoadableRead;
#include <nlohmann/json.hpp>

// Reads and writes the application's JSON files: UTF-8 with a byte-order mark, indent 4,
// objects in insertion order. Failures are logged and reported as null or false; nothing throws.
class JsonHandler : public QObject {
    Q_OBJECT
public:
    static JsonHandler *instance();

    // Why a save failed: the system's error number where the system gave one (0 otherwise), and
    // its text or the handler's own.
    struct SaveFailure {
        int error = 0;
        QString cause;
    };

    // No file of ours comes near this size.
    static constexpr qint64 kMaxLoadBytes = 256LL * 1024 * 1024;

    // `how` (optional) receives what reading the file came to: the caller may have looked at the
    // path before, but only the read sees what was really there.
    nlohmann::ordered_json loadJson(const QString &path, qint64 maxBytes = kMaxLoadBytes, LoadableRead *how = nullptr);
    // `failWritesWith` (0: never) makes every write fail with that error number, as a full disk
    // does; tests use it where a real one cannot be had.
    bool saveJson(const nlohmann::ordered_json &document, const QString &path, SaveFailure *failure = nullptr,
                  int failWritesWith = 0);

private:
    JsonHandler() = default;
};
