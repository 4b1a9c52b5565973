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

    nlohmann::ordered_json loadJson(const QString &path);
    bool saveJson(const nlohmann::ordered_json &document, const QString &path);

private:
    JsonHandler() = default;
};
