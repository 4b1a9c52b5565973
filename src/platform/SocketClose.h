#pragma once

#include <QtGlobal>

namespace platform {

// Bytes written to a TCP socket that the peer's end has not acknowledged yet, whether still unsent
// or in flight; -1 when the system does not tell.
qint64 unacknowledgedSocketBytes(qintptr descriptor);

// Makes the next close of a TCP socket throw away its send queue and answer the peer with a reset,
// instead of keeping the queue until a peer that does not read takes it. False when refused.
bool resetSocketOnClose(qintptr descriptor);

} // namespace platform
