#include "mainwindow/UserFileCheck.h"

#include <QFileInfo>
#include <QImageReader>

bool UserFileCheck::isLoadable(const QString &path, qint64 maxBytes)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // isFile() follows links and is false for devices, FIFOs and sockets.
    return info.isFile() && info.isReadable() && info.size() <= maxBytes;
}

QImage UserFileCheck::readImage(const QString &path)
{
    if (!isLoadable(path, kMaxImageBytes))
        return QImage();
    QImageReader reader(path);
    return reader.read();
}
