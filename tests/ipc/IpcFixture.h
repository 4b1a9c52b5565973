#pragma once

#include "../mainwindow/WindowFixture.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QWebSocket>

#include <functional>
#include <ostream>
#include <memory>

class CameraIpcServer;

// Readable GoogleTest output for JSON (found by argument-dependent lookup).
void PrintTo(const QJsonObject &object, std::ostream *os);
void PrintTo(const QList<QJsonObject> &objects, std::ostream *os);

namespace ipctest {

using A = MainWindowTestAccess;

// Generous: on a loaded machine the window's thread may not get to a socket for seconds.
bool waitUntil(const std::function<bool()> &condition, int ms = 15000);

// A plug-in's end of the socket: every text message it receives, in arrival order.
class TestClient : public QObject {
public:
    explicit TestClient(const QString &origin = QString());

    // Opens ws://127.0.0.1:<port>; false when the handshake did not complete.
    bool open(int port);
    void close();

    // Sends one request and waits for the next reply (a message with "status"); events that
    // arrive meanwhile are recorded too. An empty object when none came in time.
    QJsonObject request(const QJsonObject &request, int timeoutMs = 15000);
    QJsonObject request(const QString &cmd, const QJsonObject &params = QJsonObject(), int timeoutMs = 15000);
    // Sends raw text and waits for the reply's raw text.
    QString requestText(const QString &text, int timeoutMs = 15000);
    void sendText(const QString &text) { m_socket.sendTextMessage(text); }

    // Every message so far, parsed; and those that are events of one kind.
    QList<QJsonObject> messages() const;
    QList<QJsonObject> events(const QString &name) const;
    const QStringList &texts() const { return m_texts; }
    void clearMessages() { m_texts.clear(); }

    QWebSocket &socket() { return m_socket; }
    bool disconnected() const { return m_disconnected; }
    QWebSocketProtocol::CloseCode closeCode() const { return m_closeCode; }

private:
    QWebSocket m_socket;
    QString m_origin;
    QStringList m_texts;
    bool m_disconnected = false;
    QWebSocketProtocol::CloseCode m_closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// The real window on the simulated camera with the extension unit configured, the plug-in server
// installed through the factory `main` uses, and a client connected to it.
class IpcFixture : public windowtest::WindowFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window and connects `client` (after any settings the case wrote). The server
    // listens on a free port of its own choosing (port() tells which). A step that fails ends
    // the case with a failure.
    void start(bool waitForCamera = true);
    CameraIpcServer *server() const;
    // The program's end of the connection whose local port is `peerPort`.
    QTcpSocket *serverSideOf(quint16 peerPort) const;
    int port() const;
    MainWindowTestAccess a() const { return access(); }

    // The live record the commands read and write.
    SceneData &currentScene() const;
    // Puts `entry` into the current live scene, replacing an entry of the same name.
    void putEntry(const UvcXuParam &entry) const;
    UvcXuParam *entry(const std::string &proc) const;
    // Shows the window with the preview on, and waits until it shows a picture, so that there is
    // something to take a photo of.
    void showPicture();

    std::unique_ptr<TestClient> client;
};

UvcXuParam makeEntry(const std::string &proc, int value, int min, int max, int defaultVal,
                     bool supportAuto = false, bool autoMode = false);

} // namespace ipctest
