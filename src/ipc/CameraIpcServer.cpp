#include "ipc/CameraIpcServer.h"

#include "app/ConfigRules.h"
#include "ipc/LingeringTcpServer.h"
#include "ipc/LingeringTcpSocket.h"
#include "mainwindow/MainWindow.h"
#include "widgets/RoundedMessageBox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaMethod>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace {

struct PropertyName {
    const char *display;
    const char *api;
};

// Display name (the scene's control name and the registry row) → the name plug-ins use.
constexpr PropertyName kPropertyNames[] = {
    {"Brightness", "brightness"},
    {"Contrast", "contrast"},
    {"Sharpness", "sharpness"},
    {"Saturation", "saturation"},
    {"Hue", "hue"},
    {"Gamma", "gamma"},
    {"BacklightCompensation", "backlightCompensation"},
    {"Exposure", "exposure"},
    {"Km", "km"},
    {"Gain", "gain"},
    {"ISO", "iso"},
    {"Aj", "aj"},
    {"WhiteBalance", "whiteBalance"},
    {"AWB", "awb"},
    {"Red", "red"},
    {"Blue", "blue"},
    {"Focus", "focus"},
    {"Zoom", "zoom"},
    {"Tilt", "tilt"},
    {"Pan", "pan"},
    {"PowerLineFrequency", "powerlinefrequency"},
    {"AutoExposurePriority", "autoexposurepriority"},
};

// The first twenty rows are the controls that can be changed, in effect-id order.
constexpr int kWritablePropertyCount = 20;

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Any page open in a browser can connect to the loopback address, and a browser always names the
// page's origin in the handshake; the page cannot leave it out or change it. A plug-in host's own
// client sends no origin and a page opened from a file sends a file:// one. Every other origin is
// a page that could drive the camera behind the user's back: a web site (also one served from
// this machine), "null" from a sandboxed frame or an opaque origin, an extension.
bool originAllowed(const QString &origin)
{
    const QString trimmed = origin.trimmed();
    return trimmed.isEmpty() || QUrl(trimmed).scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0;
}

QString peerOf(const QAbstractSocket *socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

QString peerOf(const QWebSocket *socket)
{
    return QStringLiteral("%1:%2").arg(socket->peerAddress().toString()).arg(socket->peerPort());
}

// What is read off one connection at a time while its frames are small: some hundred requests.
constexpr qint64 kReadPieceBytes = 4 * 1024;
// The longest header of a frame from a client: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 kMaxFrameHeaderBytes = 14;

// The refusal is a plain HTTP answer: the connection never becomes a WebSocket.
constexpr char kServiceUnavailable[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// A refused connection only has to take its answer; nothing it sends is read.
constexpr int kRefusedGraceMs = 1000;

int &portOverride()
{
    static int port = -1;
    return port;
}

// Qt's WebSocket answers the peer's close frame with its own and closes the connection, which
// then lingers as every connection this side closes does. But the closing handshake is complete
// then, and the server ends the connection first; lingering would hold it, and its place among
// the connections, for the whole grace period. Qt tells of the peer's close frame only through
// the reader of its frames, a child of the socket; a Qt without it leaves the connection to
// linger as before.
void endAtThePeersCloseFrame(QWebSocket *socket, LingeringTcpSocket *connection)
{
    static const QByteArray closeReceived =
        QMetaObject::normalizedSignature("closeReceived(QWebSocketProtocol::CloseCode,QString)");
    const QMetaMethod end = LingeringTcpSocket::staticMetaObject.method(
        LingeringTcpSocket::staticMetaObject.indexOfSlot("closeHandshakeComplete()"));
    for (QObject *child : socket->findChildren<QObject *>(Qt::FindDirectChildrenOnly)) {
        const int signal = child->metaObject()->indexOfSignal(closeReceived.constData());
        if (signal >= 0) {
            QObject::connect(child, child->metaObject()->method(signal), connection, end);
            return;
        }
    }
}

} // namespace

CameraIpcServer::CameraIpcServer(MainWindow *window, QObject *parent) : QObject(parent), mainWindow(window)
{
    initPropertyNameMaps();
    registerCommands();
}

CameraIpcServer::~CameraIpcServer()
{
    if (!server)
        return;
    const QList<QWebSocket *> open = clients;
    clients.clear();
    for (QWebSocket *socket : open) {
        socket->disconnect(this);
        socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    }
    server->close();
    delete server;
    server = nullptr;
    delete listener;
    listener = nullptr;
}

IIpcServer *CameraIpcServer::create(MainWindow *window)
{
    return new CameraIpcServer(window, window);
}

void CameraIpcServer::initPropertyNameMaps()
{
    for (const PropertyName &name : kPropertyNames) {
        const QString display = QString::fromLatin1(name.display);
        const QString api = QString::fromLatin1(name.api);
        displayToApi.insert(display, api);
        apiToDisplay.insert(api, display);
    }
}

int CameraIpcServer::configuredPort()
{
    return configuredWebSocketPort();
}

int CameraIpcServer::listeningPort() const
{
    return listener && listener->isListening() ? listener->serverPort() : 0;
}

bool CameraIpcServer::start()
{
    if (server)
        return listener && listener->isListening();

    server = new QWebSocketServer(QStringLiteral("CameraIPC"), QWebSocketServer::NonSecureMode, this);
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            &CameraIpcServer::onOriginAuthenticationRequired);
    const int port = portOverride() >= 0 ? portOverride() : configuredPort();
    listener = new LingeringTcpServer(this);
    if (!listener->listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port))) {
        qWarning() << "[IPC] 无法启动 WebSocket 服务:" << listener->errorString();
        delete listener;
        listener = nullptr;
        delete server;
        server = nullptr;
        return false;
    }
    connect(listener, &QTcpServer::newConnection, this, [this] {
        while (listener && server && listener->hasPendingConnections())
            admitConnection(listener->nextPendingConnection());
    });
    connect(server, &QWebSocketServer::newConnection, this, &CameraIpcServer::onNewConnection);
    qDebug() << "[IPC] WebSocket 服务已启动, 端口:" << listener->serverPort();
    return true;
}

void CameraIpcServer::setPortOverride(int port)
{
    portOverride() = port;
}

void CameraIpcServer::admitConnection(QTcpSocket *socket)
{
    if (!socket)
        return;
    if (connections.size() >= kMaxConnections) {
        refuseConnection(socket);
        return;
    }
    connections.insert(socket);
    handshaking.insert(socket);
    // Whichever comes first. A closed connection lingering for its peer to go still holds its
    // descriptor, so it keeps its place until it has really ended (at most the grace period).
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { forgetConnection(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] { forgetConnection(socket); });
    if (auto *lingering = qobject_cast<LingeringTcpSocket *>(socket))
        lingering->setGracePeriod(closeGraceMs);

    const QPointer<QTcpSocket> guarded(socket);
    // Owned by the connection but answered here, so that it never calls a server that is gone.
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    // A coarse timer may fire up to a twentieth early; the deadline is a promise to the peer.
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, this, [this, guarded] {
        if (!guarded || !handshaking.contains(guarded.data()))
            return;
        qWarning().noquote() << QStringLiteral("[IPC] 握手超时 (%1 ms), 断开连接: %2")
                                    .arg(kHandshakeTimeoutMs)
                                    .arg(peerOf(guarded));
        forgetConnection(guarded);
        if (auto *lingering = qobject_cast<LingeringTcpSocket *>(guarded.data()))
            lingering->cut();
        else
            guarded->abort();
        if (guarded)
            guarded->deleteLater();
    });
    deadline->start(kHandshakeTimeoutMs);
    server->handleConnection(socket);
}

void CameraIpcServer::refuseConnection(QTcpSocket *socket)
{
    qWarning().noquote() << QStringLiteral("[IPC] 连接数已达上限 (%1), 拒绝握手 (503): %2")
                                .arg(kMaxConnections)
                                .arg(peerOf(socket));
    if (auto *lingering = qobject_cast<LingeringTcpSocket *>(socket))
        lingering->setGracePeriod(kRefusedGraceMs);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    socket->write(kServiceUnavailable);
    socket->close();
}

void CameraIpcServer::forgetConnection(QObject *socket)
{
    connections.remove(socket);
    handshaking.remove(socket);
}

void CameraIpcServer::onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator)
{
    const bool allowed = originAllowed(authenticator->origin());
    if (!allowed)
        qWarning().noquote() << QStringLiteral("[IPC] 拒绝来源 \"%1\" 的握手 (403)").arg(authenticator->origin());
    authenticator->setAllowed(allowed);
}

void CameraIpcServer::onNewConnection()
{
    while (server && server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        // Its connection has finished the handshake, so no deadline applies to it any more.
        QTcpSocket *connection = nullptr;
        for (auto it = handshaking.begin(); it != handshaking.end(); ++it) {
            auto *tcp = qobject_cast<QTcpSocket *>(*it);
            if (tcp && tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress()) {
                connection = tcp;
                handshaking.erase(it);
                break;
            }
        }
        // Read in bounded pieces: a client that floods small requests is served a piece per turn
        // of the event loop, in turn with the others, instead of all it has sent at once.
        if (connection) {
            connection->setReadBufferSize(kReadPieceBytes);
            // The WebSocket layer takes a frame only once it is whole. Checked after it has taken
            // what it could (queued behind its own handling): a full buffer then holds the start
            // of a frame larger than a piece, so the buffer grows to the largest frame allowed,
            // and goes back to a piece once that frame has gone.
            const QPointer<QTcpSocket> guardedConnection(connection);
            connect(connection, &QIODevice::readyRead, this,
                    [guardedConnection] {
                        QTcpSocket *tcp = guardedConnection.data();
                        if (!tcp || tcp->readBufferSize() == 0)
                            return;
                        if (tcp->bytesAvailable() >= tcp->readBufferSize())
                            tcp->setReadBufferSize(kMaxIncomingMessageBytes + kMaxFrameHeaderBytes);
                        else if (tcp->bytesAvailable() < kReadPieceBytes)
                            tcp->setReadBufferSize(kReadPieceBytes);
                    },
                    Qt::QueuedConnection);
        }
        // The WebSocket layer answers pings on its own, straight into the connection; those
        // answers count against the cap like every reply. Queued: the layer is still writing.
        if (auto *lingering = qobject_cast<LingeringTcpSocket *>(connection)) {
            lingering->setUnsentLimit(kMaxUnsentBytesPerClient);
            endAtThePeersCloseFrame(socket, lingering);
            const QPointer<QWebSocket> guarded(socket);
            connect(lingering, &LingeringTcpSocket::unsentLimitExceeded, this,
                    [this, guarded] {
                        if (guarded && clients.contains(guarded.data()))
                            dropUnreadingClient(guarded);
                    },
                    Qt::QueuedConnection);
        }
        socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxIncomingMessageBytes));
        socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxIncomingMessageBytes));
        clients.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this, &CameraIpcServer::onTextMessageReceived);
        connect(socket, &QWebSocket::disconnected, this, &CameraIpcServer::onClientDisconnected);
        // A connection still open when the server goes is closed by it, but ends only later; the
        // socket then frees itself, with no server left to do it.
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // After its close frame a connection may still linger; nothing more may be sent on it.
        connect(socket, &QWebSocket::aboutToClose, this, [this, socket] { clients.removeOne(socket); });
        qDebug() << "[IPC] 新客户端连接, 当前客户端数:" << clients.size();
    }
}

void CameraIpcServer::onClientDisconnected()
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    clients.removeOne(socket);
    qDebug() << "[IPC] 客户端断开, 剩余客户端数:" << clients.size();
}

void CameraIpcServer::onTextMessageReceived(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    // What a client sent before it was closed may still come in; its answer could not go, and
    // running it would only hold the others up.
    if (!socket || !clients.contains(socket))
        return;
    processMessage(socket, message);
}

void CameraIpcServer::processMessage(QWebSocket *socket, const QString &message)
{
    // A handler may run a nested event loop in which this socket disconnects and is deleted.
    const QPointer<QWebSocket> requester(socket);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        // A well-formed document that is no object passes the parser, whose text then reads
        // "no error occurred".
        const QString problem = parseError.error != QJsonParseError::NoError
            ? parseError.errorString()
            : document.isArray() ? QStringLiteral("the message is an array, not an object")
                                 : QStringLiteral("the message is not an object");
        QJsonObject reply;
        reply.insert(QStringLiteral("status"), QStringLiteral("error"));
        reply.insert(QStringLiteral("msg"), QStringLiteral("JSON 解析失败: %1").arg(problem));
        if (requester)
            sendTo(requester, compact(reply));
        return;
    }

    const QJsonObject request = document.object();
    const QString command = request.value(QStringLiteral("cmd")).toString();
    const QJsonObject params = request.value(QStringLiteral("params")).toObject();

    QJsonObject reply;
    const auto handler = commands.constFind(command);
    if (handler != commands.constEnd()) {
        // The window's boxes that a command can raise wait for nobody; one that would wait in a
        // loop of its own shows after the reply has gone, since a modal loop here would hold every
        // client.
        const RoundedBoxDeferral deferBoxes;
        reply = (*handler)(params);
    } else {
        reply.insert(QStringLiteral("status"), QStringLiteral("error"));
        reply.insert(QStringLiteral("msg"), QStringLiteral("未知命令: %1").arg(command));
    }
    if (request.contains(QStringLiteral("id")))
        reply.insert(QStringLiteral("id"), request.value(QStringLiteral("id")).toInt(0));

    if (requester)
        sendTo(requester, compact(reply));
}

void CameraIpcServer::sendTo(QWebSocket *socket, const QByteArray &text)
{
    // A connection already closed takes nothing more, and is not cut off a second time.
    if (!clients.contains(socket))
        return;
    const qint64 unsent = socket->bytesToWrite();
    if (unsent + text.size() <= kMaxUnsentBytesPerClient) {
        socket->sendTextMessage(QString::fromUtf8(text));
        return;
    }
    dropUnreadingClient(socket);
}

void CameraIpcServer::dropUnreadingClient(QWebSocket *socket)
{
    // A client that has stopped reading: holding more for it would only grow this process.
    qWarning().noquote() << QStringLiteral("[IPC] 客户端未读取的数据超过上限 (%1 字节), 断开: %2")
                                .arg(socket->bytesToWrite())
                                .arg(peerOf(socket));
    clients.removeOne(socket);
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("too much unread data"));
}

void CameraIpcServer::broadcast(const QJsonObject &message)
{
    const QByteArray text = compact(message);
    // Sending never re-enters the loop, but the list is copied so that nothing can shift under it.
    const QList<QWebSocket *> targets = clients;
    for (QWebSocket *socket : targets) {
        if (socket && socket->isValid())
            sendTo(socket, text);
    }
}

void CameraIpcServer::notifyPropertyValueChanged(const QString &pluginID, int value)
{
    if (clients.isEmpty())
        return;
    QJsonObject data;
    data.insert(QStringLiteral("pluginID"), pluginID);
    data.insert(QStringLiteral("value"), value);
    QJsonObject event;
    event.insert(QStringLiteral("event"), QStringLiteral("propertyValueChanged"));
    event.insert(QStringLiteral("data"), data);
    broadcast(event);
}

void CameraIpcServer::notifyStateChanged()
{
    if (clients.isEmpty())
        return;
    QJsonObject event;
    event.insert(QStringLiteral("event"), QStringLiteral("stateChanged"));
    event.insert(QStringLiteral("data"), handleGetState(QJsonObject()).value(QStringLiteral("data")).toObject());
    broadcast(event);
}

QString CameraIpcServer::apiNameForDisplayName(const QString &displayName) const
{
    const auto it = displayToApi.constFind(displayName);
    return it != displayToApi.constEnd() ? *it : displayName.toLower();
}

int CameraIpcServer::propertyIndexForApiName(const QString &apiName) const
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        for (int id = 0; id < kWritablePropertyCount; ++id)
            t.insert(QString::fromLatin1(kPropertyNames[id].api), id);
        return t;
    }();
    return table.value(apiName, -1);
}

bool CameraIpcServer::hasCurrentScene() const
{
    return mainWindow && mainWindow->m_currentSceneIndex >= 0
           && mainWindow->m_currentSceneIndex < mainWindow->m_scenes.size();
}

namespace {

UvcXuParam *firstEntryNamed(QList<UvcXuParam> &entries, const QString &displayName)
{
    const std::string proc = displayName.toStdString();
    for (UvcXuParam &entry : entries) {
        if (entry.proc == proc)
            return &entry;
    }
    return nullptr;
}

} // namespace

UvcXuParam *CameraIpcServer::findPropertyEntry(const QString &displayName)
{
    if (!mainWindow || displayName.isEmpty())
        return nullptr;
    if (hasCurrentScene()) {
        QList<UvcXuParam> &entries = mainWindow->m_scenes[mainWindow->m_currentSceneIndex].uvcXuData;
        if (!entries.isEmpty()) {
            if (UvcXuParam *entry = firstEntryNamed(entries, displayName))
                return entry;
        }
    }
    if (!mainWindow->m_cameraReady)
        return nullptr;
    // Entries handed out from here stay valid until the next fallback replaces the record.
    thread_local SceneData deviceDefaults;
    deviceDefaults = mainWindow->getCachedDeviceCapsForCurrentContext();
    return firstEntryNamed(deviceDefaults.uvcXuData, displayName);
}

void CameraIpcServer::setScenePropertyValue(const QString &displayName, int value)
{
    if (displayName.isEmpty() || !hasCurrentScene())
        return;
    if (UvcXuParam *entry =
            firstEntryNamed(mainWindow->m_scenes[mainWindow->m_currentSceneIndex].uvcXuData, displayName))
        entry->value = value;
}

void CameraIpcServer::setScenePropertyAutoMode(const QString &displayName, bool autoMode)
{
    if (displayName.isEmpty() || !hasCurrentScene())
        return;
    if (UvcXuParam *entry =
            firstEntryNamed(mainWindow->m_scenes[mainWindow->m_currentSceneIndex].uvcXuData, displayName))
        entry->autoMode = autoMode;
}

QString CameraIpcServer::pluginSettingsFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/plugin_instance_settings.json");
}
