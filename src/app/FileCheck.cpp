#include "app/FileCheck.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<BeforeOpenHook> g_beforeOpen{nullptr};

// Closes the descriptor it holds on every way out.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool isLoadableFile(const QString &path, qint64 maxBytes)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    // isFile() follows links and is false for devices, FIFOs and sockets.
    return info.isFile() && info.isReadable() && info.size() <= maxBytes;
}

void setBeforeOpenHookForTesting(BeforeOpenHook hook)
{
    g_beforeOpen.store(hook);
}

LoadableRead readLoadableFile(const QString &path, qint64 maxBytes, QByteArray &bytes, int *error)
{
    bytes.clear();
    int ignored = 0;
    int &why = error ? *error : ignored;
    why = 0;
    if (path.isEmpty())
        return LoadableRead::Missing;
    if (const BeforeOpenHook hook = g_beforeOpen.load())
        hook(path);

    const QByteArray native = QFile::encodeName(path);
    // A descriptor that only names the file: taking it opens no device and waits on no FIFO, and
    // it holds on to what it found while that is looked at.
    const Descriptor named(::open(native.constData(), O_PATH | O_CLOEXEC));
    if (named.fd < 0) {
        why = errno;
        return why == ENOENT || why == ENOTDIR ? LoadableRead::Missing : LoadableRead::Unreadable;
    }
    struct stat found {};
    if (::fstat(named.fd, &found) != 0) {
        why = errno;
        return LoadableRead::Unreadable;
    }
    if (!S_ISREG(found.st_mode))
        return LoadableRead::NotAFile;
    if (found.st_size > maxBytes)
        return LoadableRead::TooLarge;

    // Opened through the descriptor, so it is the very file just looked at, whatever the path
    // names by now. Without /proc the path is opened again, never waiting, and must still lead
    // to that file.
    const QByteArray viaDescriptor = "/proc/self/fd/" + QByteArray::number(named.fd);
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(viaDescriptor.constData(), flags);
    if (fd < 0 && errno == ENOENT)
        fd = ::open(native.constData(), flags);
    const Descriptor opened(fd);
    if (opened.fd < 0) {
        why = errno;
        return LoadableRead::Unreadable;
    }
    struct stat now {};
    if (::fstat(opened.fd, &now) != 0) {
        why = errno;
        return LoadableRead::Unreadable;
    }
    if (!S_ISREG(now.st_mode) || !sameFile(found, now))
        return LoadableRead::NotAFile;

    // The file may grow while it is read; what goes past the limit is not taken in.
    bytes.resize(static_cast<qsizetype>(now.st_size));
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(std::min<qint64>(maxBytes + 1, bytes.size() + 64 * 1024));
            if (done == bytes.size())
                break;
        }
        const ssize_t n = ::read(opened.fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            why = errno;
            bytes.clear();
            return LoadableRead::Unreadable;
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    if (bytes.size() > maxBytes) {
        bytes.clear();
        return LoadableRead::TooLarge;
    }
    return LoadableRead::Read;
}
