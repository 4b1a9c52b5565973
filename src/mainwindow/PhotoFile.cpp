#include "mainwindow/PhotoFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace PhotoFile {

namespace {

Outcome failure(int error, bool created)
{
    Outcome outcome;
    outcome.error = error;
    outcome.created = created;
    outcome.systemText = QString::fromLocal8Bit(std::strerror(error));
    return outcome;
}

// A name beside the photo that nothing else has: hidden, so that a write cut short by the end of
// the process leaves nothing that looks like a photo, and in the same folder, so that the rename
// stays on one file system.
QByteArray temporaryNameFor(const QFileInfo &info)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof(kLetters) - 1))]);
    return QFile::encodeName(info.dir().filePath(QStringLiteral(".%1.%2").arg(info.fileName(), suffix)));
}

// Creates the temporary file; O_EXCL makes sure it is new, so that removing it on a failure can
// never remove anything else.
int createTemporary(const QFileInfo &info, QByteArray &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = temporaryNameFor(info);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// A short write is no error yet: the system says why (a full disk) only on the next try.
int writeAll(int fd, const QByteArray &bytes, const Faults &faults)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        qint64 chunk = bytes.size() - done;
        if (faults.writeWith != 0) {
            if (done >= faults.writeAfterBytes)
                return faults.writeWith;
            chunk = std::min(chunk, faults.writeAfterBytes - done);
        }
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(chunk));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += n;
    }
    return 0;
}

} // namespace

Outcome write(const QString &path, const QImage &picture, int quality, const Faults &faults)
{
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpg");
        writer.setQuality(quality);
        if (!writer.write(picture)) {
            Outcome outcome;
            outcome.systemText = writer.errorString();
            return outcome;
        }
    }

    if (faults.createWith != 0)
        return failure(faults.createWith, false);
    const QFileInfo info(path);
    QByteArray temporary;
    const int fd = createTemporary(info, temporary);
    if (fd < 0)
        return failure(errno, false);
    int error = writeAll(fd, bytes, faults);
    // The bytes must be on the disk before the name points at them, or a power cut right after
    // the rename could leave an empty photo where a whole one was.
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL)
        error = errno;
    // Some file systems report a refused write only when the file is closed.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return failure(error, true);
    }
    // The rename itself lasts once the folder is on the disk; the photo is whole either way.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    Outcome outcome;
    outcome.written = true;
    return outcome;
}

} // namespace PhotoFile
