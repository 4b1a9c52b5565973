#pragma once

#include <QObject>
#include <QString>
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

    nlohmann::ordered_json loadJson(const QString &path);
    // `failWritesWith` (0: never) makes every write fail with that error number, as a full disk
    // does; tests use it where a real one cannot be had.
    bool saveJson(const nlohmann::ordered_json &document, const QString &path, SaveFailure *failure = nullptr,
                  int failWritesWith = 0);

private:
    JsonHandler() = default;
};
