#pragma once

#include <QByteArray>
#include <QString>

// Files the user can put anything in place of: settings, scenes, pictures, tables. Opening a FIFO
// blocks until some other program writes to it, a device node can be read without end, and a
// huge file exhausts memory; such a path is read only when this holds.
//
// A regular, readable file (after following links) of at most `maxBytes` bytes. A look at the
// path only: what is there may change before it is opened, so it tells the user why a file is
// refused but guards no open; readLoadableFile does.
bool isLoadableFile(const QString &path, qint64 maxBytes);

// What reading a file the user can replace came to.
enum class LoadableRead {
    Read,
    Missing,    // nothing there, or a link that leads nowhere
    NotAFile,   // a folder, FIFO, device or socket
    TooLarge,   // more than the caller's limit
    Unreadable, // a plain file that cannot be opened or read; the error number says why
};

// Reads the whole file at `path` into `bytes` without ever waiting on it: whatever is in its
// place at the moment of the open (a FIFO swapped in after any earlier look, say) is itself
// checked before a byte is read, and only a regular file of at most `maxBytes` bytes is read.
// A device is not even opened (only without /proc is the path opened again, never waiting, and
// what it opens checked). `error` (optional) receives the system's error number for Unreadable.
LoadableRead readLoadableFile(const QString &path, qint64 maxBytes, QByteArray &bytes, int *error = nullptr);

// Test seam: called with the path when it has passed the look and is about to be opened, the
// moment another program could swap something in. Null removes it.
using BeforeOpenHook = void (*)(const QString &path);
void setBeforeOpenHookForTesting(BeforeOpenHook hook);
