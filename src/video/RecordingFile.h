#pragma once

#include <QString>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

struct AVIOContext;

// The file a recording is written to, as the muxer's output. It writes through plain system calls
// so that a failed write is seen at once, and can be made to fail after a number of bytes. The
// muxer hands over whole fragments; after each one the writer marks a safe point: what lies before
// it is a playable file, pushed towards the disk within a second by a thread of its own, so that a
// crash or a power cut costs no more than the last second or two. A write that fails (a full disk)
// cuts the file back to the last safe point.
class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile &) = delete;
    RecordingFile &operator=(const RecordingFile &) = delete;

    // Creates (or empties) the file; on failure `error` holds the system's reason. Writes beyond
    // `failWritesAfterBytes` (-1: none) are refused with `failWritesWith`, as a file system does.
    bool open(const QString &path, qint64 failWritesAfterBytes, int failWritesWith, QString &error);
    AVIOContext *io() const { return m_io; }
    // A write was refused; the file must not be trusted any more.
    bool failed() const { return m_failed; }
    // The errno of the first refused write, or of a failed open.
    int failure() const { return m_errno; }
    // Writes what is buffered and closes the file; false when that write failed.
    bool close();
    // Writes what the muxer has handed over and, when that worked, takes the end of the file as a
    // safe point. The first one, after the header, is where the pictures start.
    void markSafePoint();
    // The bytes up to the last safe point hold more than the header.
    bool holdsPictures() const { return m_safeBytes > m_headerBytes; }
    // Closes the file cut back to the last safe point; false when that failed.
    bool keepSafePart();
    // Closes and deletes the file.
    void discard();
    const QString &path() const { return m_path; }

private:
    static int writePacket(void *opaque, std::uint8_t *data, int size);
    static std::int64_t seek(void *opaque, std::int64_t offset, int whence);
    void syncLoop();
    void stopSyncing();

    QString m_path;
    int m_fd = -1;
    AVIOContext *m_io = nullptr;
    qint64 m_written = 0;
    qint64 m_limit = -1;
    int m_limitErrno = ENOSPC;
    bool m_failed = false;
    int m_errno = 0;
    // Opened here and not yet kept or deleted: the file is ours to cut or delete even once its
    // descriptor is closed (a write that fails as the file is finished closes it first).
    bool m_ours = false;
    qint64 m_safeBytes = -1;
    qint64 m_headerBytes = -1;

    // The syncing thread: it waits for a safe point and pushes the file to the disk, at most once
    // a second, away from the encoder, whose pictures must not wait for the disk.
    std::thread m_syncer;
    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_syncWanted = false;
    bool m_syncStop = false;
};
