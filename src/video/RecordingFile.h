#pragma once

#include <QString>

#include <cstdint>

struct AVIOContext;

// The file a recording is written to, as the muxer's output. It writes through plain system calls
// so that a failed write is seen at once, and can be made to fail after a number of bytes.
class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    // Creates (or empties) the file; on failure `error` holds the system's reason.
    bool open(const QString &path, qint64 failWritesAfterBytes, QString &error);
    AVIOContext *io() const { return m_io; }
    // A write was refused; the file must not be trusted any more.
    bool failed() const { return m_failed; }
    // The errno of the first refused write.
    int failure() const { return m_errno; }
    // Writes what is buffered and closes the file; false when that write failed.
    bool close();
    // Closes and deletes the file.
    void discard();
    const QString &path() const { return m_path; }

private:
    static int writePacket(void *opaque, std::uint8_t *data, int size);
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence);

    QString m_path;
    int m_fd = -1;
    AVIOContext *m_io = nullptr;
    qint64 m_written = 0;
    qint64 m_limit = -1;
    bool m_failed = false;
    int m_errno = 0;
};
