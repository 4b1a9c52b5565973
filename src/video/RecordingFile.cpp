/*
 * Takes the muxer's bytes through an FFmpeg I/O context whose callbacks write and seek on a plain
 * descriptor. open() sets up descriptor, context and syncing thread; markSafePoint() then flushes,
 * records how far the file is good and wakes the thread. keepSafePart() and discard() both finish
 * through close(). The first failure sets m_failed and m_errno, and later writes are refused until
 * the next open(). The thread waits on two flags guarded by m_syncMutex and is joined before the
 * descriptor is closed.
 */
#include "video/RecordingFile.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kBufferSize = 256 * 1024;
// How often the file is pushed to the disk at most.
constexpr auto kSyncInterval = std::chrono::seconds(1);
}

RecordingFile::~RecordingFile()
{
    close();
}

bool RecordingFile::open(const QString &path, qint64 failWritesAfterBytes, int failWritesWith, QString &error)
{
    close();
    m_path = path;
    m_limit = failWritesAfterBytes;
    m_limitErrno = failWritesWith;
    m_written = 0;
    m_ours = false;
    m_failed = false;
    m_errno = 0;
    m_safeBytes = -1;
    m_headerBytes = -1;
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_errno = errno;
        error = QString::fromLocal8Bit(std::strerror(m_errno));
        return false;
    }
    m_ours = true;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &RecordingFile::writePacket, &RecordingFile::seek)
                  : nullptr;
    if (!m_io) {
        // Without a context nobody else owns the buffer, so it is freed here.
        av_free(buffer);
        ::close(m_fd);
        m_fd = -1;
        m_ours = false;
        QFile::remove(path);
        m_errno = ENOMEM;
        error = QString::fromLocal8Bit(std::strerror(m_errno));
        return false;
    }
    m_syncStop = false;
    m_syncWanted = false;
    // Started last, so the failure returns above leave no thread to join.
    m_syncer = std::thread([this] { syncLoop(); });
    return true;
}

void RecordingFile::syncLoop()
{
    const int fd = m_fd;
    std::unique_lock<std::mutex> lock(m_syncMutex);
    for (;;) {
        m_syncWake.wait(lock, [this] { return m_syncWanted || m_syncStop; });
        if (m_syncStop)
            return;
        // Cleared before the lock is released: a safe point marked during the sync sets it again
        // and gets a round of its own.
        m_syncWanted = false;
        lock.unlock();
        ::fdatasync(fd);
        lock.lock();
        // Safe points come with every fragment; one sync a second is enough for the promise of
        // losing no more than the last second or two.
        m_syncWake.wait_for(lock, kSyncInterval, [this] { return m_syncStop; });
    }
}

void RecordingFile::stopSyncing()
{
    // keepSafePart() stops the thread and then calls close(), which stops it again; the second
    // call must do nothing.
    if (!m_syncer.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        m_syncStop = true;
    }
    m_syncWake.notify_all();
    m_syncer.join();
}

void RecordingFile::markSafePoint()
{
    if (!m_io || m_failed)
        return;
    avio_flush(m_io);
    // avio_flush() returns nothing, so a refused write shows only in the flag writePacket() sets.
    if (m_failed)
        return;
    m_safeBytes = m_written;
    // With a 1,000-byte header both marks become 1,000 and holdsPictures() is false; a fragment
    // ending at 51,000 moves only m_safeBytes and makes it true.
    if (m_headerBytes < 0)
        m_headerBytes = m_written;
    {
        std::lock_guard<std::mutex> lock(m_syncMutex);
        m_syncWanted = true;
    }
    m_syncWake.notify_one();
}

bool RecordingFile::keepSafePart()
{
    const qint64 keep = m_safeBytes;
    const bool ours = m_ours;
    m_ours = false;
    stopSyncing();
    // What is still buffered lies after the safe point and is cut anyway.
    m_failed = true;
    if (m_errno == 0)
        m_errno = ECANCELED;
    // A failed close() has already given up the descriptor; reopening must not use O_TRUNC, which
    // would empty the part to be kept.
    if (ours && m_fd < 0)
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
    // With no safe point keep is -1, so the test fails and the file is removed.
    bool ok = ours && m_fd >= 0 && keep >= 0 && ::ftruncate(m_fd, off_t(keep)) == 0 && ::fdatasync(m_fd) == 0;
    close();
    if (!ok && ours)
        QFile::remove(m_path);
    return ok;
}

int RecordingFile::writePacket(void *opaque, std::uint8_t *data, int size)
{
    auto *self = static_cast<RecordingFile *>(opaque);
    if (self->m_failed)
        return AVERROR(self->m_errno);
    // A block crossing the limit is refused whole: with a limit of 1,000 and 800 written, 200 more
    // bytes pass but 201 do not.
    if (self->m_limit >= 0 && self->m_written + size > self->m_limit) {
        self->m_failed = true;
        self->m_errno = self->m_limitErrno;
        return AVERROR(self->m_errno);
    }
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(self->m_fd, data + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            self->m_failed = true;
            // A write of zero bytes sets no errno, so EIO stands in.
            self->m_errno = n < 0 ? errno : EIO;
            return AVERROR(self->m_errno);
        }
        done += int(n);
    }
    self->m_written += size;
    return size;
}

std::int64_t RecordingFile::seek(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<RecordingFile *>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(self->m_fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and means nothing to lseek().
    const off_t pos = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(errno) : std::int64_t(pos);
}

bool RecordingFile::close()
{
    stopSyncing();
    if (m_io) {
        if (!m_failed)
            avio_flush(m_io);
        // Freed through the context, since FFmpeg may have replaced the buffer open() allocated
        // and avio_context_free() does not release it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0) {
        // A finished recording is on the disk before it is reported written.
        if (!m_failed && ::fdatasync(m_fd) != 0 && errno != EINVAL) {
            m_failed = true;
            m_errno = errno;
        }
        if (::close(m_fd) != 0 && !m_failed) {
            m_failed = true;
            m_errno = errno;
        }
        m_fd = -1;
    }
    return !m_failed;
}

void RecordingFile::discard()
{
    // Ownership outlasts close(), so a finished file can still be discarded, but one kept by
    // keepSafePart() is not deleted.
    const bool ours = m_ours;
    m_ours = false;
    m_failed = true; // nothing buffered is worth writing now
    if (m_errno == 0)
        m_errno = ECANCELED;
    close();
    if (ours)
        QFile::remove(m_path);
}
