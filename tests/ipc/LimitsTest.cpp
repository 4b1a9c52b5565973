#include "IpcFixture.h"
#include "RawClient.h"

#include "ipc/CameraIpcServer.h"
#include "support/MessageCapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace ipctest;

namespace {

class LimitsTest : public IpcFixture {
protected:
    // The program's end of the connection whose local port is `peerPort`.
    QTcpSocket *serverSideOf(quint16 peerPort) const
    {
        for (QTcpSocket *socket : server()->findChildren<QTcpSocket *>()) {
            if (socket->peerPort() == peerPort)
                return socket;
        }
        return nullptr;
    }
    bool previewOn()
    {
        return client->request(QStringLiteral("getState"))
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("preview"))
            .toBool();
    }
};

} // namespace

// A hung plug-in that stops reading: what is held for it stays bounded, it is closed with 1008,
// and the other clients are answered promptly throughout.
TEST_F(LimitsTest, AClientThatStopsReadingIsClosedWithPolicyViolationWhileOthersAreServed)
{
    start(false);
    RawClient slow;
    ASSERT_TRUE(slow.handshake(port(), QByteArray()).startsWith("HTTP/1.1 101"));
    slow.stopReading();
    const quint16 slowPort = slow.socket().localPort();
    const QPointer<QTcpSocket> slowAtServer = serverSideOf(slowPort);
    ASSERT_FALSE(slowAtServer.isNull());
    test::MessageCapture capture;
    // The other client keeps no copies: 10,000 large events would weigh more than the test.
    const QString pluginID(2000, QLatin1Char('p'));
    const QString ours = QStringLiteral(R"({"data":{"pluginID":"%1)").arg(pluginID);
    int delivered = 0;
    QObject::connect(&client->socket(), &QWebSocket::textMessageReceived, &client->socket(),
                     [&](const QString &text) { delivered += text.startsWith(ours) ? 1 : 0; });

    // What one event weighs on the wire.
    const qint64 eventBytes =
        QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("propertyValueChanged")},
                                  {QStringLiteral("data"), QJsonObject{{QStringLiteral("pluginID"), pluginID},
                                                                       {QStringLiteral("value"), 10000}}}})
            .toJson(QJsonDocument::Compact)
            .size()
        + 4;
    qint64 mostHeld = 0;
    std::vector<qint64> answerMs;
    bool reading = false;
    int closeCode = -1;
    int received = 0;
    qint64 bytes = 0;
    for (int i = 0; i < 10000; ++i) {
        server()->notifyPropertyValueChanged(pluginID, i);
        if (slowAtServer)
            mostHeld = std::max(mostHeld, slowAtServer->bytesToWrite());
        if (i % 20 == 19) {
            QElapsedTimer clock;
            clock.start();
            const QJsonObject reply = client->request(QStringLiteral("getState"));
            answerMs.push_back(clock.elapsed());
            ASSERT_EQ(reply.value(QStringLiteral("status")).toString(), QStringLiteral("ok")) << "event " << i;
            client->clearMessages();
        }
        // Closed: it reads again and takes what was sent to it up to the close frame (the server
        // waits a few seconds for that, no longer).
        if (!reading && capture.contains(QStringLiteral("[IPC] 客户端未读取的数据超过上限"))) {
            slow.resumeReading();
            reading = true;
            closeCode = slow.readUntilCloseFrame(15000, &received, &bytes);
        }
    }
    // A loaded machine may stall any single round trip; the bound holds for all but a few.
    std::sort(answerMs.begin(), answerMs.end());
    EXPECT_LT(answerMs[answerMs.size() * 95 / 100], 100) << ::testing::PrintToString(answerMs);
    EXPECT_LT(answerMs.back(), 1000) << ::testing::PrintToString(answerMs);
    EXPECT_EQ(capture.count(QStringLiteral("[IPC] 客户端未读取的数据超过上限")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("127.0.0.1:%1").arg(slowPort)), 1)
        << "the log line does not name the client: "
        << capture.texts().filter(QStringLiteral("[IPC] 客户端未读取")).join(QLatin1Char('\n')).toStdString();

    // What the program held for it never passed the cap by more than one event, and the events it
    // was sent end in the close frame.
    EXPECT_LE(mostHeld, CameraIpcServer::kMaxUnsentBytesPerClient + eventBytes);
    ASSERT_TRUE(reading) << "it was never closed";
    EXPECT_EQ(closeCode, int(QWebSocketProtocol::CloseCodePolicyViolated))
        << received << " frames, " << bytes << " bytes before it; " << slow.socket().errorString().toStdString();
    EXPECT_GT(received, 0);
    EXPECT_LT(received, 10000);
    EXPECT_TRUE(waitUntil([&] { return delivered == 10000; })) << delivered << " events reached the other client";
}

// Plug-ins are few; a flood of connections must not use up the process.
TEST_F(LimitsTest, ConnectionsPastTheCapAreRefusedWith503AndTheOthersKeepTheirEvents)
{
    start(false);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 1; i < CameraIpcServer::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->open(port())) << "client " << i + 1;
    }
    test::MessageCapture capture;
    RawClient refused;
    EXPECT_TRUE(refused.handshake(port(), QByteArray()).startsWith("HTTP/1.1 503"));
    EXPECT_EQ(capture.count(QStringLiteral("[IPC] 连接数已达上限 (%1), 拒绝握手 (503): 127.0.0.1:%2")
                                .arg(CameraIpcServer::kMaxConnections)
                                .arg(refused.socket().localPort())),
              1)
        << capture.texts().join(QLatin1Char('\n')).toStdString();

    clients.push_back(std::move(client));
    server()->notifyPropertyValueChanged(QStringLiteral("gain"), 77);
    const QJsonObject expected{{QStringLiteral("event"), QStringLiteral("propertyValueChanged")},
                               {QStringLiteral("data"), QJsonObject{{QStringLiteral("pluginID"), QStringLiteral("gain")},
                                                                    {QStringLiteral("value"), 77}}}};
    for (const auto &c : clients)
        EXPECT_TRUE(waitUntil([&] { return c->events(QStringLiteral("propertyValueChanged")).contains(expected); }));

    // A place given up is free again.
    clients.front()->close();
    TestClient next;
    EXPECT_TRUE(waitUntil([&] { return next.open(port()); }, 10000));
}

// Connections that never handshake: most are refused at once, those admitted are dropped at the
// handshake deadline, and the server and the window keep working meanwhile.
TEST_F(LimitsTest, ConnectionsThatNeverHandshakeAreDroppedAtTheDeadlineWhileTheWindowResponds)
{
    start();
    const bool previewBefore = previewOn();
    test::MessageCapture capture;
    QElapsedTimer clock;
    clock.start();
    constexpr int kIdle = 1000;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    std::vector<qint64> connectedAt(kIdle, -1);
    std::vector<qint64> closedAt(kIdle, -1);
    const auto open = [&] { return std::count(closedAt.begin(), closedAt.end(), -1); };
    // In batches, so that the listening queue never overflows and every connection is made at once.
    for (int i = 0; i < kIdle; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket *socket = idle.back().get();
        QObject::connect(socket, &QTcpSocket::connected, socket, [&connectedAt, &clock, i] { connectedAt[i] = clock.elapsed(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&closedAt, &clock, i] { closedAt[i] = clock.elapsed(); });
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port()));
        if (i % 50 == 49) {
            ASSERT_TRUE(waitUntil([&] {
                return std::all_of(idle.begin(), idle.end(), [](const auto &s) {
                    return s->state() == QAbstractSocket::ConnectedState || s->state() == QAbstractSocket::UnconnectedState;
                });
            })) << "connection " << i << " was never made";
        }
    }

    // A preview switch while they are held completes, and a request is answered.
    const QJsonObject switched =
        client->request(QStringLiteral("togglePreview"), QJsonObject{{QStringLiteral("on"), !previewBefore}});
    EXPECT_EQ(switched.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    EXPECT_EQ(previewOn(), !previewBefore);

    const int admitted = CameraIpcServer::kMaxConnections - 1; // the fixture's client holds a place
    ASSERT_TRUE(waitUntil([&] { return open() == 0; }, CameraIpcServer::kHandshakeTimeoutMs + 20000))
        << "still open: " << open();
    EXPECT_EQ(capture.count(QStringLiteral("拒绝握手 (503)")), kIdle - admitted);
    EXPECT_EQ(capture.count(QStringLiteral("[IPC] 握手超时")), admitted);
    // Those refused went within moments, those admitted at the deadline (which runs from their
    // admission, after the clock started).
    int refusedQuickly = 0;
    int heldToTheDeadline = 0;
    for (int i = 0; i < kIdle; ++i) {
        ASSERT_GE(connectedAt[i], 0) << "connection " << i;
        if (closedAt[i] - connectedAt[i] < CameraIpcServer::kHandshakeTimeoutMs / 2)
            ++refusedQuickly;
        else if (closedAt[i] >= CameraIpcServer::kHandshakeTimeoutMs)
            ++heldToTheDeadline;
    }
    EXPECT_EQ(refusedQuickly, kIdle - admitted);
    EXPECT_EQ(heldToTheDeadline, admitted);
    EXPECT_EQ(client->request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
    // The places are free again.
    TestClient next;
    EXPECT_TRUE(next.open(port()));
}
