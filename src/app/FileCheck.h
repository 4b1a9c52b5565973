#pragma once

#include <QString>

// Files the user can put anything in place of: settings, scenes, pictures, tables. Opening a FIFO
// blocks until some other program writes to it, a device node can be read without end, and a
// huge file exhausts memory; such a path is read only when this holds.
//
// A regular, readable file (after following links) of at most `maxBytes` bytes.
bool isLoadableFile(const QString &path, qint64 maxBytes);
