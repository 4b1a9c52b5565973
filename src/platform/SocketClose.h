#pragma once

#include <QtGlobal>

namespace platform {

// Bytes written to a TCP socket that the peer's end has not acknowledged yet, whether still unsent
// or in flight; -1 when the system does not tell.
qint64 unacknowledgedSocketBytes(qintptr descriptor);

// Bytes written to a TCP socket that the kernel has not even sent yet: with delayed sending off,
// what the peer's receive window had no room for, that is what a peer that stopped reading left;
// -1 when the system does not tell.
qint64 unsentSocketBytes(qintptr descriptor);

// Makes the next close of a TCP socket throw away its send queue and answer the peer with a reset,
// instead of keeping the queue until a peer that does not read takes it. False when refused.
bool resetSocketOnClose(qintptr descriptor);

// A second descriptor on the same socket (closed on exec), -1 when refused: the connection ends
// only once both are closed, under the options the socket has then.
qintptr duplicateSocket(qintptr descriptor);
void closeSocket(qintptr descriptor);

} // namespace platform
