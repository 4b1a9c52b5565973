#pragma once

#include <QString>
#include <QtGlobal>

class QImage;

// A photo written as a JPEG file. The picture is encoded in memory and written through plain system
// calls, so that a refused write is known by its cause (a full disk, a used-up quota) rather than as
// the image writer's "Unknown error".
namespace PhotoFile {

struct Outcome {
    bool written = false;
    // The errno of the failed creation or write; 0 when the picture could not be encoded.
    int error = 0;
    bool created = false; // the file was created before it failed
    QString systemText;   // the C library's text for `error`, or the encoder's
};

// What a file system does to a photo's file, for the tests: the creation of the file is refused
// with `createWith`, and writes with `writeWith` once `writeAfterBytes` bytes are written (0:
// never), as a read-only folder, a full disk or a failing device refuse them.
struct Faults {
    int createWith = 0;
    int writeWith = 0;
    qint64 writeAfterBytes = 0;
};

// Writes `picture` at `quality` to `path`, replacing a file of that name. The photo is written whole
// to a new hidden file beside `path` and only then renamed to it: a write that fails or is cut short
// leaves what had that name (or nothing) as it was, never half a JPEG, and never changes a file the
// photo did not create (another name of the same file keeps its content).
Outcome write(const QString &path, const QImage &picture, int quality, const Faults &faults = Faults());

} // namespace PhotoFile
