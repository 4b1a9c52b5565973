#include "ipc/LingeringTcpSocket.h"

#include "platform/SocketClose.h"

#include <QTimer>

#include <algorithm>

LingeringTcpSocket::LingeringTcpSocket(QObject *parent)
    : QTcpSocket(parent)
{
    // Whatever ended the connection on the base class's side, the descriptor of our own decides
    // how it ends for the peer; what the base class still held then never left this side.
    connect(this, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState now) {
        if (now == QAbstractSocket::UnconnectedState)
            letGo(std::max(bytesToWrite(), m_unsentAtEnd));
    });
    // The peer has ended its side. (The base class closes its descriptor at once when it reads
    // the end of the stream; this covers a base class that would not.)
    connect(this, &QAbstractSocket::readChannelFinished, this, &LingeringTcpSocket::endNow, Qt::QueuedConnection);
}

LingeringTcpSocket::~LingeringTcpSocket()
{
    // The base class disconnects from the host on its way out and so signals the end of the read
    // channel, which would reach the part of the object already destroyed.
    disconnect(this, nullptr, this, nullptr);
    letGo(bytesToWrite());
}

bool LingeringTcpSocket::setSocketDescriptor(qintptr socketDescriptor, SocketState state, OpenMode openMode)
{
    if (!QTcpSocket::setSocketDescriptor(socketDescriptor, state, openMode))
        return false;
    m_held = platform::duplicateSocket(socketDescriptor);
    // What is written leaves at once, so that bytes the kernel still holds unsent mean that the
    // peer's receive window had no room for them, not that they wait for an acknowledgement.
    setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

void LingeringTcpSocket::close()
{
    // abort() drops the write channel and then calls close(): that is a request to end the
    // connection now, and lingering would turn it into a graceful close that waits for a peer
    // which may never read (and so keeps the descriptor for good).
    if (m_aborting || writeChannelCount() == 0) {
        if (m_graceTimer)
            m_graceTimer->stop();
        QTcpSocket::close();
        return;
    }
    if (m_lingering)
        return;
    if (state() != QAbstractSocket::ConnectedState) {
        QTcpSocket::close();
        return;
    }
    m_lingering = true;
    // From here on nothing that arrives may reach the WebSocket layer: it is the rest of a
    // message already refused, and parsed as frames it could pass for new requests.
    disconnect(this, &QIODevice::readyRead, nullptr, nullptr);
    connect(this, &QIODevice::readyRead, this, &LingeringTcpSocket::discardIncoming);
    discardIncoming();
    flush();

    m_graceTimer = new QTimer(this);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &LingeringTcpSocket::giveUp);
    m_graceTimer->start(m_graceMs);
}

void LingeringTcpSocket::closeHandshakeComplete()
{
    QMetaObject::invokeMethod(this, &LingeringTcpSocket::endNow, Qt::QueuedConnection);
}

qint64 LingeringTcpSocket::writeData(const char *data, qint64 size)
{
    const qint64 written = QTcpSocket::writeData(data, size);
    if (m_unsentLimit > 0 && !m_overLimit && !m_lingering && bytesToWrite() > m_unsentLimit) {
        m_overLimit = true;
        emit unsentLimitExceeded();
    }
    return written;
}

void LingeringTcpSocket::cut()
{
    // A plain close leaves a send queue the peer is not reading with the kernel (megabytes, in
    // FIN-WAIT-1) until the peer's window opens or the retransmissions give up.
    m_cut = true;
    platform::resetSocketOnClose(socketDescriptor());
    m_aborting = true;
    abort();
}

void LingeringTcpSocket::discardIncoming()
{
    while (bytesAvailable() > 0)
        skip(bytesAvailable());
}

void LingeringTcpSocket::endNow()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    discardIncoming();
    // What this side still holds has not even reached the kernel; abort() throws it away, and
    // letGo() has to know.
    m_unsentAtEnd = bytesToWrite();
    m_aborting = true;
    abort();
}

void LingeringTcpSocket::giveUp()
{
    if (state() == QAbstractSocket::UnconnectedState)
        return;
    // A peer that has not even taken what was sent before the close frame is not reading at
    // all; waiting for it to drain would hold the connection and its buffer for good. What this
    // side no longer holds may still wait in the kernel's send queue.
    if (bytesToWrite() > 0 || state() == QAbstractSocket::ClosingState
        || platform::unacknowledgedSocketBytes(socketDescriptor()) != 0) {
        cut();
        return;
    }
    // It has taken everything, the close frame too, and only holds its end open (as a client
    // that waits for the server to close first does): an orderly close is what it waits for.
    endNow();
}

void LingeringTcpSocket::letGo(qint64 unsentHere)
{
    if (m_held < 0)
        return;
    const qintptr held = m_held;
    m_held = -1;
    // An orderly close would leave the kernel sending what is queued to a peer that does not
    // read, for minutes (in LAST-ACK after the peer's end of stream, else in FIN-WAIT-1), and
    // outside every count of ours.
    if (m_cut || unsentHere > 0 || platform::unsentSocketBytes(held) > 0)
        platform::resetSocketOnClose(held);
    platform::closeSocket(held);
}
