#include "mainwindow/DataFolders.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace DataFolders {

namespace {

QString absoluteSibling(const QString &userDir, const QString &name)
{
    return QDir::cleanPath(QDir(userDir + QStringLiteral("../") + name).absolutePath());
}

} // namespace

QString initJsonDir(const QString &programDir)
{
    const QString cleaned = QDir::cleanPath(programDir + QStringLiteral("/json_init"));
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    const QString path = canonical.isEmpty() ? cleaned : canonical;
    const QDir dir(path);
    if (dir.exists()) {
        qDebug().noquote() << "Found initJsonDir:" << path;
        qDebug().noquote() << "Files in json_init:"
                           << dir.entryList(QDir::Files | QDir::Hidden).join(QStringLiteral(", "));
    } else {
        qWarning().noquote() << "Warning: json_init dir NOT exist! Path:" << path;
    }
    return path;
}

QString initJsonDir()
{
    return initJsonDir(QCoreApplication::applicationDirPath());
}

QString userJsonDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                         + QStringLiteral("/json_517/");
    QDir dir(path);
    if (!dir.exists()) {
        if (dir.mkpath(QStringLiteral(".")))
            qDebug().noquote() << "Created JSON dir:" << path;
        else
            qWarning().noquote() << "Failed to create JSON dir:" << path;
    }
    return path;
}

QString userJsonFilePath(const QString &fileName)
{
    return userJsonDir() + fileName;
}

QString picturesDir(const QString &userDir)
{
    return absoluteSibling(userDir, QStringLiteral("pictures"));
}

QString recordingsDir(const QString &userDir)
{
    return absoluteSibling(userDir, QStringLiteral("recordings"));
}

void initJsonFiles(const QString &srcDir, const QString &userDir)
{
    const QDir src(srcDir);
    if (!src.exists()) {
        qWarning().noquote() << "initJsonFiles failed: srcDir not exist -" << srcDir;
        return;
    }
    QString targetDir = userDir;
    if (!targetDir.endsWith(QLatin1Char('/')))
        targetDir += QLatin1Char('/');
    const QFileInfoList files = src.entryInfoList({QStringLiteral("*.json")},
                                                  QDir::Files | QDir::Hidden, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        const QString source = file.absoluteFilePath();
        const QString target = targetDir + file.fileName();
        if (QFileInfo::exists(target)) {
            qDebug().noquote() << "JSON file already exists, skip copy: " + target;
            continue;
        }
        if (!QFile::copy(source, target)) {
            qWarning().noquote() << "Failed to copy: " + source;
            continue;
        }
        // QFile::copy keeps the source's mode; a read-only installed file would make every
        // later save of the user's copy fail.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ReadOwner
                                          | QFileDevice::WriteOwner);
        qDebug().noquote() << "Copied initial JSON: " + source + " -> " + target;
    }
}

} // namespace DataFolders
