/*
 * Sorts an errno into a fault kind; a failed create shares the disk-full and quota answers with a
 * refused write but has its own fallback.
 */
#include "video/RecordingFault.h"

#include <cerrno>

namespace RecordingFault {

Kind ofWriteError(int error)
{
    switch (error) {
    case ENOSPC: return Kind::DiskFull;
    case EDQUOT: return Kind::QuotaExceeded;
    default: return Kind::Writing;
    }
}

Kind ofCreateError(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return ofWriteError(error);
    case ENOMEM: return Kind::OutOfMemory;
    default: return Kind::FileNotCreated;
    }
}

} // namespace RecordingFault
