#include "ipc/PluginSettingsFile.h"

#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <utility>

PluginSettingsFile::PluginSettingsFile(QString path) : m_path(std::move(path)) {}

bool PluginSettingsFile::save(const QString &key, const QJsonObject &settings) const
{
    QJsonObject all;
    if (QFile::exists(m_path)) {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // Text that is no JSON object holds nothing worth keeping: it is replaced.
        if (document.isObject())
            all = document.object();
    }
    all.insert(key, settings);

    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = QJsonDocument(all).toJson(QJsonDocument::Compact);
    if (out.write(bytes) != bytes.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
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
