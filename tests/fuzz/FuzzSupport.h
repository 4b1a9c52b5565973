#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

// The readers under test take a path, so every input goes through one file of the process, on
// a memory-backed folder when there is one.
namespace fuzzsupport {

inline QString scratchPath(const char *name)
{
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    return base + QStringLiteral("/marovel-fuzz-%1-%2").arg(::getpid()).arg(QLatin1String(name));
}

inline void writeInput(const QString &path, const uint8_t *data, size_t size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char *>(data), qint64(size));
}

// Millions of runs would otherwise fill the terminal with the readers' diagnostics.
inline void silenceMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

} // namespace fuzzsupport
