#include "mainwindow/UserFileCheck.h"

#include "app/FileCheck.h"

#include <QImageReader>

bool UserFileCheck::isLoadable(const QString &path, qint64 maxBytes)
{
    return isLoadableFile(path, maxBytes);
}

QImage UserFileCheck::readImage(const QString &path)
{
    if (!isLoadable(path, kMaxImageBytes))
        return QImage();
    QImageReader reader(path);
    return reader.read();
}
