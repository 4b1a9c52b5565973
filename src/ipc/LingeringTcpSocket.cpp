#include "ipc/LingeringTcpSocket.h"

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
    if (m_lingering)
        return;
    if (state() != QAbstractSocket::ConnectedState) {
        QTcpSocket::close();
        return;
    }
    m_lingering = true;
    emit lingerStarted();
    // From here on nothing that arrives may reach the WebSocket layer: it is the rest of a
    // message already refused, and parsed as frames it could pass for new requests.
    disconnect(this, &QIODevice::readyRead, nullptr, nullptr);
    connect(this, &QIODevice::readyRead, this, &LingeringTcpSocket::discardIncoming);
    connect(this, &QAbstractSocket::readChannelFinished, this, &LingeringTcpSocket::finish);
    discardIncoming();
    flush();

    m_graceTimer = new QTimer(this);
    m_graceTimer->setSingleShot(true);
    connect(m_graceTimer, &QTimer::timeout, this, [this] {
        // A peer that has not even taken what was sent before the close frame is not reading at
        // all; waiting for it to drain would hold the connection and its buffer for good.
        if (bytesToWrite() > 0) {
            abort();
            return;
        }
        finish();
    });
    m_graceTimer->start(m_graceMs);
}

void LingeringTcpSocket::discardIncoming()
{
    while (bytesAvailable() > 0)
        skip(bytesAvailable());
}

void LingeringTcpSocket::finish()
{
    if (m_graceTimer)
        m_graceTimer->stop();
    discardIncoming();
    QTcpSocket::close();
}
