#include "IpcFixture.h"
#include "RawClient.h"

#include "ipc/CameraIpcServer.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace ipctest;

namespace {

class LimitsTest : public IpcFixture {
protected:
    // The descriptors this process holds on connections to or from the server's port, either end.
    // Only those: the window starts threads and helpers of its own at any moment on a busy
    // machine, and their descriptors say nothing about the server's connections.
    static int openDescriptorsOnPort(quint16 port)
    {
        QSet<QByteArray> inodes;
        for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            QFile file(QString::fromLatin1(table));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            file.readLine(); // the heading
            while (!file.atEnd()) {
                const QList<QByteArray> fields = file.readLine().simplified().split(' ');
                if (fields.size() < 10)
                    continue;
                const auto portOf = [](const QByteArray &address) { return address.mid(address.lastIndexOf(':') + 1).toUInt(nullptr, 16); };
                if (portOf(fields[1]) == port || portOf(fields[2]) == port)
                    inodes.insert(fields[9]);
            }
        }
        int count = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char buffer[64] = {};
            const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), buffer, sizeof buffer - 1);
            const QByteArray name(buffer, n > 0 ? int(n) : 0);
            if (name.startsWith("socket:[") && inodes.contains(name.mid(8, name.size() - 9)))
                ++count;
        }
        return count;
    }
    static QString cutOffLine(RawClient &client)
    {
        return QStringLiteral("断开: 127.0.0.1:%1").arg(client.socket().localPort());
    }
    // Sends requests with large answers without reading any, until the server cuts the client off.
    static bool floodUntilCutOff(RawClient &flooder, const test::MessageCapture &capture)
    {
        // An unknown command's answer repeats its name.
        static const QByteArray request =
            RawClient::textFrame(QByteArray(R"({"cmd":")") + QByteArray(256 * 1024, 'x') + QByteArray(R"("})"));
        const QString cutOff = cutOffLine(flooder);
        int sent = 0;
        QElapsedTimer clock;
        clock.start();
        // Runs the loop as the sockets need it rather than in the steps of waitUntil(): a hundred
        // floods would otherwise spend most of their time asleep.
        QTimer tick;
        tick.start(5);
        while (!capture.contains(cutOff)) {
            if (clock.elapsed() > 30000)
                return false;
            while (flooder.socket().bytesToWrite() < 2 * request.size() && sent < 400) {
                flooder.sendRaw(request);
                ++sent;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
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

// A client that ends with the closing handshake and then waits for the server to end the TCP
// connection, as the protocol has it, sees it ended at once and gives its place back with it, not
// only after the grace period a connection this side closed may linger for.
TEST_F(LimitsTest, AClosingHandshakeEndsTheConnectionAndFreesItsPlaceAtOnce)
{
    start(false);
    server()->setCloseGracePeriod(120000);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 2; i < CameraIpcServer::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->open(port())) << "client " << i + 1;
    }
    RawClient leaving;
    ASSERT_TRUE(leaving.handshake(port(), QByteArray()).startsWith("HTTP/1.1 101"));
    RawClient refused;
    ASSERT_TRUE(refused.handshake(port(), QByteArray()).startsWith("HTTP/1.1 503"));

    QElapsedTimer clock;
    clock.start();
    leaving.sendRaw(RawClient::frame(0x8, QByteArray("\x03\xe8", 2)));
    EXPECT_EQ(leaving.readUntilCloseFrame(15000), int(QWebSocketProtocol::CloseCodeNormal));
    EXPECT_TRUE(waitUntil([&] {
        leaving.readFor(0);
        return leaving.socket().state() == QAbstractSocket::UnconnectedState;
    })) << "the server never ended the connection";
    TestClient next;
    EXPECT_TRUE(waitUntil([&] { return next.open(port()); }, 30000));
    EXPECT_LT(clock.elapsed(), 30000) << "the place came back after " << clock.elapsed() << " ms";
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

// Clients that flood without reading and never close: each is cut off and really closed within
// the grace period, its descriptor released, so that they cannot pile up; the server goes on
// admitting.
TEST_F(LimitsTest, ClientsCutOffForUnreadDataAreClosedForRealOneAfterAnother)
{
    start(false);
    // The grace period is the server's to choose; a short one keeps a hundred clients quick.
    server()->setCloseGracePeriod(100);
    test::MessageCapture capture;
    const int descriptorsBefore = openDescriptorsOnPort(port());
    for (int i = 0; i < 100; ++i) {
        RawClient flooder;
        ASSERT_TRUE(flooder.handshake(port(), QByteArray()).startsWith("HTTP/1.1 101")) << "client " << i;
        flooder.stopReading();
        const QPointer<QTcpSocket> atServer = serverSideOf(flooder.socket().localPort());
        ASSERT_FALSE(atServer.isNull()) << "client " << i;
        // An earlier client may have had the same port, and the log line names only that.
        capture.clear();
        ASSERT_TRUE(floodUntilCutOff(flooder, capture)) << "client " << i << " was never cut off";
        // Still not reading: the program's end must go by itself.
        ASSERT_TRUE(waitUntil([&] { return atServer.isNull() || atServer->state() == QAbstractSocket::UnconnectedState; }))
            << "client " << i << ": the program's end of the connection never closed";
        flooder.resumeReading();
        EXPECT_TRUE(waitUntil([&] {
            flooder.socket().readAll();
            return flooder.socket().state() == QAbstractSocket::UnconnectedState;
        })) << "client " << i << " never saw its connection end";
    }
    EXPECT_TRUE(waitUntil([&] { return openDescriptorsOnPort(port()) <= descriptorsBefore; }))
        << openDescriptorsOnPort(port()) << " descriptors on the server's connections open, " << descriptorsBefore << " before";
    TestClient next;
    EXPECT_TRUE(next.open(port()));
    EXPECT_EQ(next.request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
}

// A client cut off holds its place while its connection lingers, not only until it is cut off:
// otherwise clients that stop reading could hold any number of connections open at once.
TEST_F(LimitsTest, AClientCutOffKeepsItsPlaceUntilItsConnectionHasEnded)
{
    start(false);
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 2; i < CameraIpcServer::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(clients.back()->open(port())) << "client " << i + 1;
    }
    test::MessageCapture capture;
    RawClient flooder;
    ASSERT_TRUE(flooder.handshake(port(), QByteArray()).startsWith("HTTP/1.1 101"));
    flooder.stopReading();
    ASSERT_TRUE(floodUntilCutOff(flooder, capture));

    RawClient refused;
    EXPECT_TRUE(refused.handshake(port(), QByteArray()).startsWith("HTTP/1.1 503"));

    // It takes what it was sent up to the close frame and closes its side: the place is free.
    flooder.resumeReading();
    EXPECT_EQ(flooder.readUntilCloseFrame(15000), int(QWebSocketProtocol::CloseCodePolicyViolated));
    flooder.socket().disconnectFromHost();
    TestClient next;
    EXPECT_TRUE(waitUntil([&] { return next.open(port()); }));
}

// A client that pings without reading: the answers to its pings are held for it like any other,
// so it is cut off at the same cap instead of growing the program without bound.
TEST_F(LimitsTest, AnswersToPingsCountAgainstTheUnsentCap)
{
    start(false);
    RawClient pinger;
    ASSERT_TRUE(pinger.handshake(port(), QByteArray()).startsWith("HTTP/1.1 101"));
    pinger.stopReading();
    const QPointer<QTcpSocket> atServer = serverSideOf(pinger.socket().localPort());
    ASSERT_FALSE(atServer.isNull());
    test::MessageCapture capture;
    const QString cutOff = cutOffLine(pinger);
    const QByteArray pings = RawClient::frame(0x9, QByteArray(125, 'p')).repeated(1000);
    int sent = 0;
    qint64 mostHeld = 0;
    const bool cut = waitUntil([&] {
        if (atServer)
            mostHeld = std::max(mostHeld, atServer->bytesToWrite());
        if (capture.contains(cutOff))
            return true;
        // 50 MB of pings in all, far more than the cap and what the kernel buffers.
        while (pinger.socket().bytesToWrite() < pings.size() && sent < 400) {
            pinger.sendRaw(pings);
            ++sent;
        }
        return false;
    }, 30000);
    EXPECT_TRUE(cut) << "never cut off; " << mostHeld << " bytes held for it at most";
    // Answers are checked against the cap as they are written; at most what one read of pings
    // brings may pass it before the cut.
    EXPECT_LT(mostHeld, CameraIpcServer::kMaxUnsentBytesPerClient + 2 * 1024 * 1024);
    pinger.resumeReading();
    EXPECT_EQ(pinger.readUntilCloseFrame(15000), int(QWebSocketProtocol::CloseCodePolicyViolated));
    EXPECT_EQ(client->request(QStringLiteral("getState")).value(QStringLiteral("status")).toString(),
              QStringLiteral("ok"));
}
