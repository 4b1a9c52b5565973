#pragma once

#include "mainwindow/SceneData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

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

// Runs `work` in a child process of its own, its address space held to `memoryBytes` more than it
// starts with, and gives its result (0 to 255); -1 when it was still running after `ms` and was
// killed, -2 when it died of a signal. What the child does to memory stays there; files it touches
// are shared.
int resultWithin(int ms, qint64 memoryBytes, const std::function<int()> &work);

// Makes `path` a symbolic link to a character device that reads as endless zeroes. As root the
// device is a private node beside the link, so that a fault that writes through the link cannot
// reach the machine's own /dev/zero; elsewhere it is /dev/zero itself, which only root could
// replace. False when neither can be had.
bool linkToZeroDevice(const QString &path);

} // namespace scenetest
