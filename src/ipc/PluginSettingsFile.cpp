#include "ipc/PluginSettingsFile.h"

#include "app/FileCheck.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <utility>

PluginSettingsFile::PluginSettingsFile(QString path) : m_path(std::move(path)) {}

PluginSettingsFile::ReadState PluginSettingsFile::read(QJsonObject *all, QString *problem) const
{
    if (!QFileInfo::exists(m_path))
        return ReadState::Missing;
    // A FIFO or a device in its place would hold the GUI thread in the read.
    if (!isLoadableFile(m_path, kMaxFileBytes)) {
        *problem = QStringLiteral("settings file cannot be read (not a readable file of at most %1 bytes)")
                       .arg(kMaxFileBytes);
        return ReadState::Unreadable;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("settings file cannot be read: %1").arg(file.errorString());
        return ReadState::Unreadable;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("settings file is damaged: %1 at offset %2").arg(error.errorString()).arg(error.offset);
        return ReadState::Damaged;
    }
    if (!document.isObject()) {
        *problem = QStringLiteral("settings file is damaged: it holds an array, not an object");
        return ReadState::Damaged;
    }
    *all = document.object();
    return ReadState::Read;
}

// A copy under a name no earlier copy has: a file damaged a second time must not take the place
// of the first, which may still hold what its user wants back.
bool PluginSettingsFile::copyAside(QString *copy) const
{
    for (int i = 1; i <= kMaxCopies; ++i) {
        *copy = m_path + (i == 1 ? QStringLiteral(".bak") : QStringLiteral(".bak.%1").arg(i));
        if (QFileInfo::exists(*copy) || QFileInfo(*copy).isSymLink())
            continue;
        return QFile::copy(m_path, *copy);
    }
    return false;
}

PluginSettingsFile::SaveResult PluginSettingsFile::save(const QString &key, const QJsonObject &settings) const
{
    QJsonObject all;
    QString problem;
    const ReadState state = read(&all, &problem);
    if (state == ReadState::Unreadable)
        return SaveResult::Failed;
    if (!all.contains(key) && all.size() >= kMaxKeys)
        return SaveResult::TooManyKeys;
    all.insert(key, settings);
    const QByteArray bytes = QJsonDocument(all).toJson(QJsonDocument::Compact);
    if (bytes.size() > kMaxFileBytes)
        return SaveResult::TooLarge;

    QString copy;
    if (state == ReadState::Damaged) {
        // What the other plug-ins saved is in there still, for a person or a tool to get back.
        if (!copyAside(&copy)) {
            qWarning() << "[IPC] 插件设置文件已损坏, 备份失败, 未改写:" << m_path << "(" << problem << ")";
            return SaveResult::Failed;
        }
        qWarning() << "[IPC] 插件设置文件已损坏, 改写前已备份:" << m_path << "->" << copy << "(" << problem << ")";
    }

    QSaveFile out(m_path);
    bool written = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    if (!written)
        out.cancelWriting();
    written = written && out.commit();
    // The damaged file is still in place; a copy of it is made again with the next save.
    if (!written && state == ReadState::Damaged)
        QFile::remove(copy);
    return written ? SaveResult::Saved : SaveResult::Failed;
}

QJsonObject PluginSettingsFile::load(const QString &key, QString *problem) const
{
    QJsonObject all;
    QString why;
    const ReadState state = read(&all, &why);
    if (state == ReadState::Unreadable || state == ReadState::Damaged) {
        qWarning() << "[IPC] 插件设置文件无法读取:" << m_path << "(" << why << ")";
        if (problem)
            *problem = why;
        return QJsonObject();
    }
    return all.value(key).toObject();
}
