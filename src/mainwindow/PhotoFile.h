#pragma once

#include <QString>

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

// Writes `picture` at `quality` to `path`, replacing a file of that name. Writes are refused with
// `failWritesWith` (0: never), as a file system refuses them. A file not written whole is removed:
// half a JPEG is no photo.
Outcome write(const QString &path, const QImage &picture, int quality, int failWritesWith = 0);

} // namespace PhotoFile
