#include "ipc/PluginSettingsFile.h"

#include "app/FileCheck.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <cstring>
#include <utility>

namespace {

// The parser's own description follows the interface language once Qt's translations are loaded;
// the reply a plug-in may match must not, so the fault is named here in the parser's English words.
QString parseFault(QJsonParseError::ParseError error)
{
    switch (error) {
    case QJsonParseError::NoError: return QStringLiteral("no error occurred");
    case QJsonParseError::UnterminatedObject: return QStringLiteral("unterminated object");
    case QJsonParseError::MissingNameSeparator: return QStringLiteral("missing name separator");
    case QJsonParseError::UnterminatedArray: return QStringLiteral("unterminated array");
    case QJsonParseError::MissingValueSeparator: return QStringLiteral("missing value separator");
    case QJsonParseError::IllegalValue: return QStringLiteral("illegal value");
    case QJsonParseError::TerminationByNumber: return QStringLiteral("invalid termination by number");
    case QJsonParseError::IllegalNumber: return QStringLiteral("illegal number");
    case QJsonParseError::IllegalEscapeSequence: return QStringLiteral("invalid escape sequence");
    case QJsonParseError::IllegalUTF8String: return QStringLiteral("invalid UTF8 string");
    case QJsonParseError::UnterminatedString: return QStringLiteral("unterminated string");
    case QJsonParseError::MissingObject: return QStringLiteral("object is missing after a comma");
    case QJsonParseError::DeepNesting: return QStringLiteral("too deeply nested document");
    case QJsonParseError::DocumentTooLarge: return QStringLiteral("too large document");
    case QJsonParseError::GarbageAtEnd: return QStringLiteral("garbage at the end of the document");
    }
    return QStringLiteral("unknown error");
}

} // namespace

PluginSettingsFile::PluginSettingsFile(QString path) : m_path(std::move(path)) {}

PluginSettingsFile::ReadState PluginSettingsFile::read(QJsonObject *all, QString *problem, QByteArray *raw) const
{
    // Never waits on what is in the file's place: a FIFO or a device put there, also after any
    // earlier look at the path, would hold the GUI thread in the read.
    QByteArray bytes;
    int errorNumber = 0;
    switch (readLoadableFile(m_path, kMaxFileBytes, bytes, &errorNumber)) {
    case LoadableRead::Read:
        break;
    case LoadableRead::Missing:
        return ReadState::Missing;
    case LoadableRead::NotAFile:
    case LoadableRead::TooLarge:
        *problem = QStringLiteral("settings file cannot be read (not a readable file of at most %1 bytes)")
                       .arg(kMaxFileBytes);
        return ReadState::Unreadable;
    case LoadableRead::Unreadable:
        *problem = QStringLiteral("settings file cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errorNumber)));
        return ReadState::Unreadable;
    }
    if (raw)
        *raw = bytes;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        *problem = QStringLiteral("settings file is damaged: %1 at offset %2").arg(parseFault(error.error)).arg(error.offset);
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
PluginSettingsFile::CopyResult PluginSettingsFile::copyAside(const QByteArray &bytes, QString *copy) const
{
    for (int i = 1; i <= kMaxCopies; ++i) {
        *copy = m_path + (i == 1 ? QStringLiteral(".bak") : QStringLiteral(".bak.%1").arg(i));
        // The bytes just read, not the file opened again: what is in its place by now may be a
        // FIFO. Made new, so nothing that appeared under the name meanwhile is opened either.
        QFile out(*copy);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const QFileInfo there(*copy);
            if (there.exists() || there.isSymLink())
                continue;
            return CopyResult::Failed;
        }
        if (out.write(bytes) == bytes.size() && out.flush())
            return CopyResult::Copied;
        out.remove();
        return CopyResult::Failed;
    }
    return CopyResult::Full;
}

PluginSettingsFile::SaveResult PluginSettingsFile::save(const QString &key, const QJsonObject &settings) const
{
    QJsonObject all;
    QString problem;
    QByteArray raw;
    const ReadState state = read(&all, &problem, &raw);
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
        switch (copyAside(raw, &copy)) {
        case CopyResult::Copied:
            break;
        case CopyResult::Full:
            qWarning().noquote() << QStringLiteral("[IPC] 插件设置文件已损坏, 旁边已保留 %1 份损坏文件的备份 (%2.bak 到 %2.bak.%1), "
                                                   "请先删除或移走这些备份; 未改写:")
                                        .arg(kMaxCopies)
                                        .arg(QFileInfo(m_path).fileName())
                                 << m_path << "(" << problem << ")";
            return SaveResult::CopiesFull;
        case CopyResult::Failed:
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
