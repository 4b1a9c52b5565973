#pragma once

#include "mainwindow/IIpcServer.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class MainWindow;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;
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
    void rotateBy(int degrees);
    void mirror(bool horizontal);

    QWebSocketServer *server = nullptr;
    // Listens for the WebSocket server, whose connections then outlive its close frame briefly.
    LingeringTcpServer *listener = nullptr;
    QList<QWebSocket *> clients;
    QHash<QString, Handler> commands;
    MainWindow *mainWindow = nullptr;
    QHash<QString, QString> displayToApi;
    QHash<QString, QString> apiToDisplay;
    QHash<QString, int> lastValues;
};
