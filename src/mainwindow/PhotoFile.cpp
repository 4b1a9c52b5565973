#include "mainwindow/PhotoFile.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <cerrno>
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

} // namespace

Outcome write(const QString &path, const QImage &picture, int quality, int failWritesWith)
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

    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure(errno, false);
    int error = 0;
    qint64 done = 0;
    while (done < bytes.size()) {
        if (failWritesWith != 0) {
            error = failWritesWith;
            break;
        }
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += n;
    }
    // Some file systems report a refused write only when the file is closed.
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0) {
        ::unlink(name.constData());
        return failure(error, true);
    }
    Outcome outcome;
    outcome.written = true;
    return outcome;
}

} // namespace PhotoFile
