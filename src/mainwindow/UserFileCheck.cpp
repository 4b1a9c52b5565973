#include "mainwindow/UserFileCheck.h"

#include "app/FileCheck.h"


bool UserFileCheck::isLoadable(const QString &path, qint64 maxBytes)
{
    return isLoadableFile(path, maxBytes);
}

QImage UserFileCheck::readImage(const QString &path)
{
    // Checked on what is opened, not on an earlier look at the path.
    QByteArray bytes;
    if (readLoadableFile(path, kMaxImageBytes, bytes) != LoadableRead::Read)
        return QImage();
    return QImage::fromData(bytes);
}
