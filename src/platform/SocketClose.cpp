/*
 * Wraps socket system calls in plain return values: a negative descriptor is turned away before
 * the call, and a refused call gives -1 or false, except that closeSocket reports nothing.
 */
#include "platform/SocketClose.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

qint64 queued(qintptr descriptor, unsigned long request)
{
    int bytes = 0;
    if (descriptor < 0 || ioctl(int(descriptor), request, &bytes) != 0)
        return -1;
    return bytes;
}

} // namespace

qint64 unacknowledgedSocketBytes(qintptr descriptor)
{
    return queued(descriptor, SIOCOUTQ);
}

qint64 unsentSocketBytes(qintptr descriptor)
{
    return queued(descriptor, SIOCOUTQNSD);
}

bool resetSocketOnClose(qintptr descriptor)
{
    // Linger on with a timeout of 0 seconds is the pair that makes close abort the connection.
    const linger reset{1, 0};
    return descriptor >= 0 && setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

qintptr duplicateSocket(qintptr descriptor)
{
    return descriptor < 0 ? -1 : fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
}

void closeSocket(qintptr descriptor)
{
    if (descriptor >= 0)
        ::close(int(descriptor));
}

} // namespace platform
