#pragma once

#include <QObject>

// Why the file of a recording could not be written or finished. The window words each kind in the
// interface's language; the cause's details come beside it as the system's own text (the C
// library's or FFmpeg's), which no translation of ours covers.
namespace RecordingFault {
Q_NAMESPACE

enum class Kind {
    None,
    DiskFull,          // the file system has no room left (ENOSPC)
    QuotaExceeded,     // the user's disk quota is used up (EDQUOT)
    Writing,           // any other refused write, or a file that could not be closed
    VideoEncoding,     // the H.264 encoder failed or could not be set up
    AudioEncoding,     // the AAC encoder failed or could not be set up
    PictureConversion, // a picture could not be converted for the encoder
};
Q_ENUM_NS(Kind)

// The kind of a refused write with this errno.
Kind ofWriteError(int error);

} // namespace RecordingFault
