#include "IpcFixture.h"

#include "ipc/CameraIpcServer.h"
#include "mainwindow/IIpcServer.h"
#include "video/CameraVideoWidget.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTest>
#include <QUrl>

#include <stdexcept>
#include <string>

void PrintTo(const QJsonObject &object, std::ostream *os)
{
    *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void PrintTo(const QList<QJsonObject> &objects, std::ostream *os)
{
    *os << "[ ";
    for (const QJsonObject &object : objects)
        *os << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << ' ';
    *os << ']';
}

namespace ipctest {

bool waitUntil(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

TestClient::TestClient(const QString &origin) : m_socket(origin), m_origin(origin)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) { m_texts << text; });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] {
        m_disconnected = true;
        m_closeCode = m_socket.closeCode();
    });
}

bool TestClient::open(int port)
{
    m_disconnected = false;
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    return waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_disconnected; })
           && m_socket.state() == QAbstractSocket::ConnectedState;
}

void TestClient::close()
{
    m_socket.close();
    waitUntil([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 2000);
}

QString TestClient::requestText(const QString &text, int timeoutMs)
{
    const int before = m_texts.size();
    m_socket.sendTextMessage(text);
    int found = -1;
    waitUntil(
        [&] {
            for (int i = before; i < m_texts.size(); ++i) {
                if (QJsonDocument::fromJson(m_texts[i].toUtf8()).object().contains(QStringLiteral("status"))) {
                    found = i;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found >= 0 ? m_texts[found] : QString();
}

QJsonObject TestClient::request(const QJsonObject &request, int timeoutMs)
{
    const QString text =
        requestText(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)), timeoutMs);
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QJsonObject TestClient::request(const QString &cmd, const QJsonObject &params, int timeoutMs)
{
    return request(QJsonObject{{QStringLiteral("cmd"), cmd}, {QStringLiteral("params"), params}}, timeoutMs);
}

QList<QJsonObject> TestClient::messages() const
{
    QList<QJsonObject> parsed;
    for (const QString &text : m_texts)
        parsed << QJsonDocument::fromJson(text.toUtf8()).object();
    return parsed;
}

QList<QJsonObject> TestClient::events(const QString &name) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject &message : messages()) {
        if (message.value(QStringLiteral("event")).toString() == name)
            matching << message;
    }
    return matching;
}

namespace {

// Thrown by a fixture step that failed: the case ends there with a failure (GoogleTest reports the
// exception), where a failed assertion inside a helper would only leave the helper and let the
// case go on into a client that never connected.
struct StartFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void require(bool condition, const char *what)
{
    if (!condition)
        throw StartFailed(std::string("the fixture could not start: ") + what);
}

} // namespace

void IpcFixture::SetUp()
{
    windowtest::WindowFixture::SetUp();
    configureExtensionUnit();
    MainWindow::setIpcServerFactory(&CameraIpcServer::create);
    // Any free port, taken by the server itself: cases running in parallel never compete for one.
    CameraIpcServer::setPortOverride(0);
    QFile::remove(CameraIpcServer::pluginSettingsFilePath());
}

void IpcFixture::TearDown()
{
    client.reset();
    windowtest::WindowFixture::TearDown();
    MainWindow::setIpcServerFactory({});
    CameraIpcServer::setPortOverride(-1);
}

QTcpSocket *IpcFixture::serverSideOf(quint16 peerPort) const
{
    for (QTcpSocket *socket : server()->findChildren<QTcpSocket *>()) {
        if (socket->peerPort() == peerPort)
            return socket;
    }
    return nullptr;
}

void IpcFixture::start(bool waitForCamera)
{
    makeWindow();
    require(server() != nullptr, "no plug-in server");
    require(port() > 0, "the server is not listening");
    if (waitForCamera) {
        // The camera manager lets go of the control channel while the stream starts and binds
        // it again a moment later; until then the camera cannot be put to sleep, so a short
        // delay brings it back soon and the wait below covers it. (Cases that do not wait keep
        // the long delay: the probe that follows the rebinding would send them events.)
        UvcCameraManager::Delays delays;
        delays.controlReopenDelayMs = 20;
        delays.streamCheckDelayMs = 20;
        a().cameraManager().setDelays(delays);
        require(waitUntil([this] { return a().get(A::m_cameraReady) && !a().get(A::m_scenes).isEmpty(); }, 10000),
                "the camera never became ready");
        require(waitUntil([this] { return controlsReachable(); }), "the camera's controls never became reachable");
        require(settleAfterOpen(), "the writes made at opening never finished");
    }
    client = std::make_unique<TestClient>();
    require(client->open(port()), "the client could not connect");
}

CameraIpcServer *IpcFixture::server() const
{
    return dynamic_cast<CameraIpcServer *>(a().get(A::m_ipcServer));
}

int IpcFixture::port() const
{
    return server() ? server()->listeningPort() : 0;
}

SceneData &IpcFixture::currentScene() const
{
    return a().get(A::m_scenes)[a().get(A::m_currentSceneIndex)];
}

void IpcFixture::putEntry(const UvcXuParam &entry) const
{
    QList<UvcXuParam> &entries = currentScene().uvcXuData;
    for (UvcXuParam &existing : entries) {
        if (existing.proc == entry.proc) {
            existing = entry;
            return;
        }
    }
    entries.append(entry);
}

UvcXuParam *IpcFixture::entry(const std::string &proc) const
{
    for (UvcXuParam &existing : currentScene().uvcXuData) {
        if (existing.proc == proc)
            return &existing;
    }
    return nullptr;
}

UvcXuParam makeEntry(const std::string &proc, int value, int min, int max, int defaultVal, bool supportAuto,
                     bool autoMode)
{
    UvcXuParam e;
    e.proc = proc;
    e.value = value;
    e.min = min;
    e.max = max;
    e.defaultVal = defaultVal;
    e.supportAuto = supportAuto;
    e.supportManual = true;
    e.autoMode = autoMode;
    return e;
}

void IpcFixture::showPicture()
{
    m_window->show();
    // A PTZ mode keeps the picture on the processed path, where the photo reads it.
    a().get(A::m_ptzMode) = true;
    ASSERT_EQ(client->request(QStringLiteral("togglePreview"), QJsonObject{{QStringLiteral("on"), true}})
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("ok"));
    CameraVideoWidget *preview = a().get(A::m_videoWidget);
    ASSERT_TRUE(waitUntil([preview] { return !preview->currentImage().isNull(); }, 30000));
}

} // namespace ipctest
