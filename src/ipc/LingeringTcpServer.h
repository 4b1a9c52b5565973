#pragma once

#include <QTcpServer>

// Accepts every connection as a LingeringTcpSocket, so that a WebSocket closed by this side
// delivers its close frame even while the peer is still sending.
class LingeringTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};
