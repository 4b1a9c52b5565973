#pragma once

#include "mainwindow/IIpcServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class MainWindow;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
class QTcpSocket;
class LingeringTcpServer;
struct UvcXuParam;

// The WebSocket server through which a companion plug-in in another program watches and drives
// the window: one JSON request per text message, one JSON reply to its sender, and state and
// property events to every client. Everything runs on the GUI thread.
class CameraIpcServer : public QObject, public IIpcServer {
    Q_OBJECT
public:
    // Every accepted socket's incoming message and frame are capped at this size; more closes the
    // connection with 1009 and the server serves on.
    static constexpr qint64 kMaxIncomingMessageBytes = 1024 * 1024;
    // What may wait unsent for one client. A plug-in that stops reading would otherwise make every
    // reply and event pile up in this process; past this it is closed with 1008.
    static constexpr qint64 kMaxUnsentBytesPerClient = 4 * 1024 * 1024;
    // Connections held at once, those still in their handshake included; further handshakes are
    // answered 503. Each connection holds a descriptor, and plug-ins are few.
    static constexpr int kMaxConnections = 32;
    // A connection that has not finished its handshake by then is dropped.
    static constexpr int kHandshakeTimeoutMs = 10000;
    // Listening port for the next start instead of the configured one; 0 takes any free port
    // (listeningPort() tells which), -1 goes back to the configured port. Lets programs that run
    // many windows at once (the tests) never compete for a port.
    static void setPortOverride(int port);
    // How long a connection this side has closed may wait for its peer to go before it is cut;
    // it holds its place among the connections until then.
    static constexpr int kCloseGraceMs = 5000;
    // For the connections admitted from now on (tests shorten it).
    void setCloseGracePeriod(int ms) { closeGraceMs = ms; }

    CameraIpcServer(MainWindow *window, QObject *parent);
    ~CameraIpcServer() override;

    bool start() override;
    static int configuredPort();
    // The port actually listened on, 0 while not listening.
    int listeningPort() const;

    void notifyStateChanged() override;
    void notifyPropertyValueChanged(const QString &pluginID, int value) override;
    QString apiNameForDisplayName(const QString &displayName) const override;
    int propertyIndexForApiName(const QString &apiName) const;

    UvcXuParam *findPropertyEntry(const QString &displayName);
    void setScenePropertyValue(const QString &displayName, int value);
    void setScenePropertyAutoMode(const QString &displayName, bool autoMode);

    // Where plug-ins keep their settings: beside the executable.
    static QString pluginSettingsFilePath();

    // Builds the server for `window` with the window as parent; `main` and the in-process tests
    // install it with MainWindow::setIpcServerFactory.
    static IIpcServer *create(MainWindow *window);

private slots:
    void onNewConnection();
    void onClientDisconnected();
    void onTextMessageReceived(const QString &message);

private:
    using Handler = std::function<QJsonObject(const QJsonObject &params)>;

    void initPropertyNameMaps();
    void registerCommands();
    void broadcast(const QJsonObject &message);
    void processMessage(QWebSocket *socket, const QString &message);
    void onOriginAuthenticationRequired(QWebSocketCorsAuthenticator *authenticator);
    void admitConnection(QTcpSocket *socket);
    void refuseConnection(QTcpSocket *socket);
    void forgetConnection(QObject *socket);
    void sendTo(QWebSocket *socket, const QByteArray &text);
    void dropUnreadingClient(QWebSocket *socket);

    QJsonObject handleGetSupportedProperties(const QJsonObject &params);
    QJsonObject handleGetProperty(const QJsonObject &params);
    QJsonObject handleSetProperty(const QJsonObject &params);
    QJsonObject handleAdjustProperty(const QJsonObject &params);
    QJsonObject handleResetProperty(const QJsonObject &params);
    QJsonObject handleGetState(const QJsonObject &params);
    QJsonObject handleTogglePreview(const QJsonObject &params);
    QJsonObject handleToggleVirtualCamera(const QJsonObject &params);
    QJsonObject handleToggleSuspend(const QJsonObject &params);
    QJsonObject handleToggleRecord(const QJsonObject &params);
    QJsonObject handleCapturePhoto(const QJsonObject &params);
    QJsonObject handleRotateLeft(const QJsonObject &params);
    QJsonObject handleRotateRight(const QJsonObject &params);
    QJsonObject handleMirrorHorizontal(const QJsonObject &params);
    QJsonObject handleMirrorVertical(const QJsonObject &params);
    QJsonObject handleToggleAutoMode(const QJsonObject &params);
    QJsonObject handleListScenes(const QJsonObject &params);
    QJsonObject handleSelectScene(const QJsonObject &params);
    QJsonObject handleGoToPreset(const QJsonObject &params);
    QJsonObject handleSavePluginSettings(const QJsonObject &params);
    QJsonObject handleLoadPluginSettings(const QJsonObject &params);

    bool hasCurrentScene() const;
    // An entry's value as the camera can hold it: inside the range the camera reported, which may
    // have changed since the entry was stored.
    int valueInRange(const UvcXuParam &entry) const;
    void rotateBy(int degrees);
    void mirror(bool horizontal);

    QWebSocketServer *server = nullptr;
    // Listens for the WebSocket server, whose connections then outlive its close frame briefly.
    LingeringTcpServer *listener = nullptr;
    QList<QWebSocket *> clients;
    // The TCP connections that take a place (in their handshake or open), and those in their handshake.
    QSet<QObject *> connections;
    QSet<QObject *> handshaking;
    QHash<QString, Handler> commands;
    MainWindow *mainWindow = nullptr;
    QHash<QString, QString> displayToApi;
    QHash<QString, QString> apiToDisplay;
    int closeGraceMs = kCloseGraceMs;
};
