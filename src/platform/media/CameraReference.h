#pragma once

#include "platform/media/CameraFormat.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

namespace platform {

// A video input as the media stack lists it: its id, its friendly name and its capture formats.
// A reference with an empty id is the null camera ("the first input" where a target is asked for).
struct CameraReference {
    QByteArray id;
    QString description;
    QList<CameraFormat> formats;

    bool isNull() const { return id.isEmpty(); }
    bool operator==(const CameraReference &other) const;
    bool operator!=(const CameraReference &other) const { return !(*this == other); }
};

} // namespace platform

Q_DECLARE_METATYPE(platform::CameraReference)
