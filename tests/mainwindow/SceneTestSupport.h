#pragma once

#include "mainwindow/SceneData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace scenetest {

// Names of the fields (leaves, e.g. "ptzPositions[2].tilt", "uvcXuData[1].max") in which the two
// records differ. Written out field by field on purpose, independent of the store's key table.
QStringList diffFields(const SceneData &a, const SceneData &b);

// A record in which every saved field differs from its default, each number distinct, with two
// controls; negative values and uint16 values above 32767 show signed/unsigned slips.
SceneData everyFieldChanged();

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);
QString fixturePath(const QString &name);

} // namespace scenetest
