#include "ipc/PluginSettingsFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <utility>

PluginSettingsFile::PluginSettingsFile(QString path) : m_path(std::move(path)) {}

PluginSettingsFile::SaveResult PluginSettingsFile::save(const QString &key, const QJsonObject &settings) const
{
    QJsonObject all;
    if (QFile::exists(m_path)) {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return SaveResult::Failed;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // Text that is no JSON object holds nothing worth keeping: it is replaced.
        if (document.isObject())
            all = document.object();
    }
    if (!all.contains(key) && all.size() >= kMaxKeys)
        return SaveResult::TooManyKeys;
    all.insert(key, settings);
    const QByteArray bytes = QJsonDocument(all).toJson(QJsonDocument::Compact);
    if (bytes.size() > kMaxFileBytes)
        return SaveResult::TooLarge;

    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return SaveResult::Failed;
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return SaveResult::Failed;
    }
    return out.commit() ? SaveResult::Saved : SaveResult::Failed;
}

QJsonObject PluginSettingsFile::load(const QString &key) const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return QJsonObject();
    return document.object().value(key).toObject();
}
