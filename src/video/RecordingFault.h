#pragma once

#include <QObject>

// Why the file of a recording could not be created, written or finished. The window words each kind
// in the interface's language; the cause's details come beside it as the system's own text (the C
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
    FileNotCreated,    // the file could not be created (a folder that cannot be written, or is none)
    EncoderMissing,    // this FFmpeg has no H.264 (or, with sound, no AAC) encoder
    UnsupportedContainer, // no muxer for the container; the text names the container
    OutOfMemory,
};
Q_ENUM_NS(Kind)

// The kind of a refused write with this errno.
Kind ofWriteError(int error);
// The kind of a file that could not be created, with this errno.
Kind ofCreateError(int error);

} // namespace RecordingFault
