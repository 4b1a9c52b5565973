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

} // namespace RecordingFault
