#pragma once

#include <QJsonObject>
#include <QString>

// "plugin_instance_settings.json": one JSON object whose members are the keys plug-ins chose,
// each holding the settings object last saved under it.
class PluginSettingsFile {
public:
    // The file is read and rewritten whole on every save, on the GUI thread, so it stays small: at
    // most this many keys and this many bytes. A save past either is refused and writes nothing.
    static constexpr int kMaxKeys = 64;
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    enum class SaveResult { Saved, Failed, TooManyKeys, TooLarge };

    explicit PluginSettingsFile(QString path);

    // Stores `settings` under `key`, keeping the other keys. The file is replaced as a whole, so a
    // failed write leaves the old one intact; a file that exists but cannot be read is left alone,
    // since rewriting it would lose every other plug-in's settings. Anything but Saved means that
    // nothing was written.
    SaveResult save(const QString &key, const QJsonObject &settings) const;
    // The object stored under `key`; empty when the file, the key or an object under it is missing.
    QJsonObject load(const QString &key) const;

private:
    QString m_path;
};
