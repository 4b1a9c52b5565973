#include "app/FileCheck.h"

#include <QFileInfo>

bool isLoadableFile(const QString &path, qint64 maxBytes)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // isFile() follows links and is false for devices, FIFOs and sockets.
    return info.isFile() && info.isReadable() && info.size() <= maxBytes;
}
