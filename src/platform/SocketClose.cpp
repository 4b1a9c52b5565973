#include "platform/SocketClose.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace platform {

qint64 unacknowledgedSocketBytes(qintptr descriptor)
{
    int queued = 0;
    if (descriptor < 0 || ioctl(int(descriptor), SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

bool resetSocketOnClose(qintptr descriptor)
{
    const linger reset{1, 0};
    return descriptor >= 0 && setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

} // namespace platform
