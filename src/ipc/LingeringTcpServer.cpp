/*
 * Wraps accepted descriptors in lingering sockets and queues them for nextPendingConnection().
 */
#include "ipc/LingeringTcpServer.h"

#include "ipc/LingeringTcpSocket.h"

void LingeringTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new LingeringTcpSocket(this);
    // Success also leaves the socket holding a duplicate descriptor, which letGo() closes.
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
}
