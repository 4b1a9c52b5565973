#pragma once

#include <QByteArray>
#include <QString>

// One camera in the main window's device list.
struct CameraDeviceInfo {
    QString description;
    QByteArray id;
};
