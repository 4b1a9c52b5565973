#include "ipc/LingeringTcpSocket.h"

#include "platform/SocketClose.h"

#include <QTimer>

LingeringTcpSocket::LingeringTcpSocket(QObject *parent)
    : QTcpSocket(parent)
{
}

LingeringTcpSocket::~LingeringTcpSocket()
{
    // The base class disconnects from the host on its way out and so signals the end of the read
    // channel, which would call finish() on the part of the object already destroyed.
    disconnect(this, nullptr, this, nullptr);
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
    connect(this, &QAbstractSocket::readChannelFinished, this, &LingeringTcpSocket::finish);
    discardIncoming();
    flush();

    m_graceTimer = new QTimer(this);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, &LingeringTcpSocket::giveUp);
    m_graceTimer->start(m_graceMs);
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
    platform::resetSocketOnClose(socketDescriptor());
    m_aborting = true;
    abort();
}

void LingeringTcpSocket::discardIncoming()
{
    while (bytesAvailable() > 0)
        skip(bytesAvailable());
}

void LingeringTcpSocket::finish()
{
    discardIncoming();
    // A graceful close waits until everything unsent has gone; the grace timer stays armed so that
    // a peer which has stopped reading cannot make that wait last for ever.
    if (bytesToWrite() == 0 && m_graceTimer)
        m_graceTimer->stop();
    QTcpSocket::close();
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
    finish();
}
