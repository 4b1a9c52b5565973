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
    // Copies of damaged files kept beside it: "<file>.bak", then "<file>.bak.2" and on.
    static constexpr int kMaxCopies = 20;

    // CopiesFull: the file is damaged and kMaxCopies copies of earlier damaged ones are kept
    // already; nothing is written until they are cleared away.
    enum class SaveResult { Saved, Failed, TooManyKeys, TooLarge, CopiesFull };

    explicit PluginSettingsFile(QString path);

    // Stores `settings` under `key`, keeping the other keys. The file is replaced as a whole, so a
    // failed write leaves the old one intact. A file that holds no JSON object (cut short, say) is
    // copied aside, with a warning, before a file with only this key takes its place; one that
    // exists but cannot be read is left alone, since nothing of it could be kept. Anything but
    // Saved means that nothing was written.
    SaveResult save(const QString &key, const QJsonObject &settings) const;
    // The object stored under `key`; empty when the file, the key or an object under it is missing.
    // When the file exists but cannot be read or holds no JSON object, the result is empty too and
    // `problem` says what is wrong with the file, in English whatever the interface language: a
    // plug-in may match it.
    QJsonObject load(const QString &key, QString *problem = nullptr) const;

private:
    enum class ReadState { Missing, Read, Unreadable, Damaged };
    // `raw` (optional) receives the bytes read.
    ReadState read(QJsonObject *all, QString *problem, QByteArray *raw = nullptr) const;
    enum class CopyResult { Copied, Failed, Full };
    CopyResult copyAside(const QByteArray &bytes, QString *copy) const;

    QString m_path;
};
