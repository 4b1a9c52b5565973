#include "IpcFixture.h"
#include "RawClient.h"

#include "ipc/CameraIpcServer.h"

#include "support/MessageCapture.h"

#include <QJsonDocument>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ipctest;

namespace {

struct OriginCase {
    const char *name;
    const char *origin; // nullptr: no Origin header
    bool accepted;
};

void PrintTo(const OriginCase &c, std::ostream *os)
{
    *os << c.name;
}

class OriginTest : public IpcFixture, public ::testing::WithParamInterface<OriginCase> {};
class SecurityTest : public IpcFixture {};

} // namespace

// Any page open in a browser can reach a server on the loopback address, and its handshake names
// its origin; only a client of a plug-in host (no origin) and a page opened from a file get in.
TEST_P(OriginTest, LetsInOnlyClientsWithoutAnOriginAndPagesFromFiles)
{
    start(false);
    const OriginCase &c = GetParam();
    test::MessageCapture capture;
    RawClient raw;
    const QByteArray status = raw.handshake(port(), c.origin ? QByteArray(c.origin) : QByteArray());
    if (c.accepted) {
        EXPECT_TRUE(status.startsWith("HTTP/1.1 101")) << status.toStdString();
        EXPECT_FALSE(capture.contains(QStringLiteral("[IPC] 拒绝来源")));
    } else {
        EXPECT_TRUE(status.startsWith("HTTP/1.1 403")) << status.toStdString();
        EXPECT_EQ(capture.count(QStringLiteral("[IPC] 拒绝来源 \"%1\"").arg(QLatin1String(c.origin))), 1)
            << capture.texts().join(QLatin1Char('\n')).toStdString();
    }
    // Whatever happened, the server still serves the regular client.
    EXPECT_EQ(client->request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
}

INSTANTIATE_TEST_SUITE_P(Origins, OriginTest,
                         ::testing::Values(OriginCase{"none", nullptr, true},
                                           OriginCase{"file", "file://", true},
                                           OriginCase{"filePath", "file:///home/user/plugin.html", true},
                                           OriginCase{"sandboxedFrame", "null", false},
                                           OriginCase{"http", "http://example.com", false},
                                           OriginCase{"httpLocal", "http://127.0.0.1:8080", false},
                                           OriginCase{"localDevServer", "http://localhost:3000", false},
                                           OriginCase{"https", "https://example.com", false},
                                           OriginCase{"httpsUpperCase", "HTTPS://EXAMPLE.COM", false},
                                           OriginCase{"extension", "chrome-extension://x", false},
                                           OriginCase{"webSocketScheme", "ws://127.0.0.1:18900", false},
                                           OriginCase{"noScheme", "example.com", false}),
                         [](const ::testing::TestParamInfo<OriginCase> &info) { return std::string(info.param.name); });

TEST_F(SecurityTest, OversizedMessageClosesOnlyThatConnection)
{
    start(false);
    TestClient bystander;
    ASSERT_TRUE(bystander.open(port()));

    const QString big = QStringLiteral("{\"cmd\":\"getState\",\"pad\":\"%1\"}").arg(QString(2 * 1024 * 1024, QLatin1Char('x')));
    client->sendText(big);
    ASSERT_TRUE(waitUntil([this] { return client->disconnected(); }, 10000)) << "the connection stayed open";
    EXPECT_EQ(client->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // Events of the camera starting up may reach it first; a reply must not.
    for (const QString &text : client->texts())
        EXPECT_FALSE(QJsonDocument::fromJson(text.toUtf8()).object().contains(QStringLiteral("status")))
            << "the oversized request was answered: " << text.toStdString();

    EXPECT_EQ(bystander.request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
    TestClient next;
    ASSERT_TRUE(next.open(port()));
    EXPECT_EQ(next.request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
}

// The refused frame's payload keeps arriving after the close frame went out; none of it may be
// taken for frames, or a request hidden in it would still be served.
TEST_F(SecurityTest, TheRestOfARefusedMessageIsNeverServed)
{
    start(false);
    RawClient raw;
    ASSERT_TRUE(raw.handshake(port(), QByteArray()).contains("101"));
    QByteArray header;
    header.append(char(0x81));
    header.append(char(0x80 | 127));
    const quint64 announced = 2 * 1024 * 1024;
    for (int shift = 56; shift >= 0; shift -= 8)
        header.append(char((announced >> shift) & 0xff));
    header.append(4, '\0');
    raw.sendRaw(header);
    EXPECT_EQ(raw.waitForCloseCode(), int(QWebSocketProtocol::CloseCodeTooMuchData));

    // Sent after the close frame was seen, so that it is read while the connection lingers.
    raw.sendRaw(RawClient::textFrame("{\"cmd\":\"getState\",\"id\":1}"));
    EXPECT_FALSE(raw.readFor(1000).contains("status")) << "a request inside the refused message was served";
}

TEST_F(SecurityTest, MessageJustUnderTheCapIsServed)
{
    start(false);
    const int padding = int(CameraIpcServer::kMaxIncomingMessageBytes) - 64;
    const QString text = QStringLiteral("{\"cmd\":\"getState\",\"id\":9,\"pad\":\"%1\"}").arg(QString(padding, QLatin1Char('x')));
    ASSERT_LT(text.toUtf8().size(), CameraIpcServer::kMaxIncomingMessageBytes);
    const QJsonObject reply = QJsonDocument::fromJson(client->requestText(text, 10000).toUtf8()).object();
    EXPECT_EQ(reply.value(QStringLiteral("id")).toInt(), 9);
}

TEST_F(SecurityTest, TextFrameThatIsNoUtf8ClosesTheConnectionAndTheServerServesOn)
{
    start(false);
    RawClient raw;
    ASSERT_TRUE(raw.handshake(port(), QByteArray()).startsWith("HTTP/1.1 101"));
    raw.sendTextFrame(QByteArray("{\"cmd\":\"\xff\xfe\"}"));
    EXPECT_EQ(raw.waitForCloseCode(), int(QWebSocketProtocol::CloseCodeWrongDatatype));
    EXPECT_EQ(client->request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
}

// A plug-in that asks for the supported properties and goes away while the camera is still being
// probed for them: the reply finds nobody, and the server serves on.
TEST_F(SecurityTest, ClientGoneDuringAHeldProbeLeavesTheServerServing)
{
    start();
    ++a().get(A::m_reprobeGeneration);
    // No scene entries and no cached record: the request has to ask the camera.
    currentScene().uvcXuData.clear();
    a().get(A::m_capsCacheValid) = false;
    const auto gate = m_rig->hold(platform::sim::Op::KsProperty);
    test::MessageCapture capture(true);
    const int serverPort = port();

    // The leaving client lives on a thread of its own: the server's thread is held in the probe.
    std::atomic<bool> sent{false};
    std::atomic<bool> heldSeen{false};
    std::thread leaver([&] {
        // Blocking socket calls: this thread runs no event loop.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(serverPort));
        QByteArray answer;
        if (socket.waitForConnected(10000)) {
            socket.write(RawClient::upgradeRequest(QByteArray()));
            socket.waitForBytesWritten(10000);
            while (!answer.contains("\r\n\r\n") && socket.waitForReadyRead(10000))
                answer += socket.readAll();
        }
        if (answer.startsWith("HTTP/1.1 101")) {
            socket.write(RawClient::textFrame(R"({"cmd":"getSupportedProperties","id":1})"));
            socket.waitForBytesWritten(10000);
            sent = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (gate->calls() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            heldSeen = gate->calls() > 0;
            socket.abort();
        }
        gate->open();
    });
    const bool done = waitUntil([&] { return capture.contains(QStringLiteral("[IPC] 客户端断开")); }, 30000);
    leaver.join();
    ASSERT_TRUE(sent) << "the leaving client never got through the handshake";
    EXPECT_TRUE(heldSeen) << "the request never reached the camera";
    EXPECT_TRUE(done) << "the server never noticed the client leave";

    // The remaining client is still served, and hears events; nothing went to the gone one.
    EXPECT_EQ(client->request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
    EXPECT_EQ(client->request(QStringLiteral("setProperty"), QJsonObject{{QStringLiteral("pluginID"), QStringLiteral("contrast")},
                                                                       {QStringLiteral("value"), 3}})
                  .value(QStringLiteral("status"))
                  .toString(),
              QStringLiteral("ok"));
    EXPECT_TRUE(waitUntil([&] { return !client->events(QStringLiteral("propertyValueChanged")).isEmpty(); }));
}
