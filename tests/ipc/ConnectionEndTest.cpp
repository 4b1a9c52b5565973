// How the server ends a connection, as the peer and the kernel see it: a client the server cuts
// off gets a reset and leaves nothing queued behind, while one that takes its close frame sees an
// orderly end of the stream.
#include "IpcFixture.h"
#include "RawClient.h"

#include "ipc/CameraIpcServer.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ipctest;

namespace {

// A client on plain system calls. Qt's socket reports an orderly end and a reset alike; this one
// tells them apart.
class SystemClient {
public:
    enum class End { Open, Orderly, Reset, Failed };

    ~SystemClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool handshake(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (m_fd < 0)
            return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
            return false;
        if (!waitUntil([this] { return writable(); }))
            return false;
        if (sendSome(RawClient::upgradeRequest(QByteArray())) <= 0)
            return false;
        QByteArray answer;
        waitUntil([&] {
            readSome(&answer);
            return answer.contains("\r\n\r\n") || m_end != End::Open;
        });
        return answer.startsWith("HTTP/1.1 101");
    }

    quint16 localPort() const
    {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
        return ntohs(address.sin_port);
    }

    // What the connection takes now, without waiting.
    qint64 sendSome(const QByteArray &bytes)
    {
        const ssize_t n = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
        return n < 0 ? 0 : n;
    }

    // Sends all of `bytes`, running the window's loop while the connection takes them; false when
    // that took longer than `ms`.
    bool sendAll(const QByteArray &bytes, int ms = 30000)
    {
        qint64 offset = 0;
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.start(5);
        while (offset < bytes.size()) {
            if (clock.elapsed() > ms)
                return false;
            offset += sendSome(bytes.mid(int(offset), 256 * 1024));
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Ends the sending side only (a FIN); the client may still read.
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

    // Appends what has arrived, without waiting.
    void readAvailable(QByteArray *into) { readSome(into); }

    // Reads until the connection ends or `ms` pass, keeping what came in `received`.
    End readToEnd(int ms, QByteArray *received = nullptr)
    {
        QByteArray data;
        waitUntil([&] {
            readSome(&data);
            return m_end != End::Open;
        }, ms);
        if (received)
            *received = data;
        return m_end;
    }

private:
    bool writable() const
    {
        pollfd entry{m_fd, POLLOUT, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLOUT);
    }

    void readSome(QByteArray *into)
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                into->append(buffer, int(n));
                continue;
            }
            if (n == 0)
                m_end = End::Orderly;
            else if (errno == ECONNRESET)
                m_end = End::Reset;
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                m_end = End::Failed;
            return;
        }
    }

    int m_fd = -1;
    End m_end = End::Open;
};

const char *name(SystemClient::End end)
{
    switch (end) {
    case SystemClient::End::Open: return "still open";
    case SystemClient::End::Orderly: return "orderly end";
    case SystemClient::End::Reset: return "reset";
    case SystemClient::End::Failed: return "other error";
    }
    return "?";
}

// The kernel's record of a TCP connection on the loopback address, from /proc/net/tcp.
struct KernelSocket {
    int state = 0;      // 1 established, 4 FIN-WAIT-1, ...
    qint64 unsent = 0;  // the send queue
};

std::optional<KernelSocket> kernelSocket(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray local = QByteArray("0100007F:") + QByteArray::number(localPort, 16).toUpper().rightJustified(4, '0');
    const QByteArray remote = QByteArray("0100007F:") + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || fields[1] != local || fields[2] != remote)
            continue;
        KernelSocket socket;
        socket.state = fields[3].toInt(nullptr, 16);
        socket.unsent = fields[4].split(':').value(0).toLongLong(nullptr, 16);
        return socket;
    }
    return std::nullopt;
}

// The first close frame in what the server sent: its code, or -1.
int closeCodeIn(const QByteArray &data)
{
    for (int i = 0; i + 3 < data.size(); ++i) {
        if (static_cast<unsigned char>(data[i]) == 0x88 && (data[i + 1] & 0x7f) >= 2)
            return (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
    }
    return -1;
}

class ConnectionEndTest : public IpcFixture {};

} // namespace

// A client that floods without reading is cut off: once the grace period is over the peer sees a
// reset, and the kernel keeps nothing of the megabytes it never took.
TEST_F(ConnectionEndTest, AClientCutOffForUnreadDataGetsAResetAndLeavesNothingQueued)
{
    start(false);
    server()->setCloseGracePeriod(100);
    SystemClient flooder;
    ASSERT_TRUE(flooder.handshake(port()));
    const quint16 flooderPort = flooder.localPort();
    const QPointer<QTcpSocket> atServer = serverSideOf(flooderPort);
    ASSERT_FALSE(atServer.isNull());

    // An unknown command's answer repeats its name: each request brings 256 KiB back.
    const QByteArray request =
        RawClient::textFrame(QByteArray(R"({"cmd":")") + QByteArray(256 * 1024, 'x') + QByteArray(R"("})"));
    test::MessageCapture capture;
    const QString cutOff = QStringLiteral("断开: 127.0.0.1:%1").arg(flooderPort);
    qint64 offset = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!capture.contains(cutOff)) {
        ASSERT_LT(clock.elapsed(), 30000) << "never cut off";
        offset = (offset + flooder.sendSome(request.mid(int(offset)))) % request.size();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ASSERT_TRUE(waitUntil([&] { return atServer.isNull() || atServer->state() == QAbstractSocket::UnconnectedState; }))
        << "the program's end of the connection never closed";

    const std::optional<KernelSocket> left = kernelSocket(quint16(port()), flooderPort);
    EXPECT_FALSE(left && left->unsent > 0) << "the kernel still holds " << left->unsent
                                           << " unsent bytes for it, state " << left->state;
    QByteArray received;
    const SystemClient::End end = flooder.readToEnd(15000, &received);
    EXPECT_EQ(end, SystemClient::End::Reset) << name(end) << " after " << received.size() << " bytes";
}

class OrderlyEndTest;

struct OrderlyCase {
    const char *name;
    // Ends the connection the way the row says; the client then only reads.
    std::function<void(OrderlyEndTest &, SystemClient &)> end;
    int closeCode;
};

void PrintTo(const OrderlyCase &c, std::ostream *os)
{
    *os << c.name;
}

class OrderlyEndTest : public ConnectionEndTest, public ::testing::WithParamInterface<OrderlyCase> {
public:
    // The window takes its server with it.
    void shutDown() { m_window.reset(); }
};

// A client that takes its close frame and waits for the server to close the connection, as a
// WebSocket client should, sees an orderly end, however the close began.
TEST_P(OrderlyEndTest, AClientThatTakesItsCloseFrameSeesAnOrderlyEnd)
{
    const OrderlyCase &c = GetParam();
    start(false);
    // Long enough for the peer's acknowledgement of the close frame on a loaded machine.
    server()->setCloseGracePeriod(500);
    SystemClient peer;
    ASSERT_TRUE(peer.handshake(port()));
    c.end(*this, peer);
    QByteArray received;
    const SystemClient::End end = peer.readToEnd(15000, &received);
    EXPECT_EQ(end, SystemClient::End::Orderly) << name(end);
    EXPECT_EQ(closeCodeIn(received), c.closeCode);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OrderlyEndTest,
    ::testing::Values(
        OrderlyCase{"clientCloses",
                    [](OrderlyEndTest &, SystemClient &peer) {
                        peer.sendSome(RawClient::frame(0x8, QByteArray("\x03\xe8", 2)));
                    },
                    int(QWebSocketProtocol::CloseCodeNormal)},
        OrderlyCase{"messageTooBig",
                    [](OrderlyEndTest &, SystemClient &peer) {
                        // The header of a frame over the cap, and a little of it: the rest never comes.
                        const QByteArray frame =
                            RawClient::textFrame(QByteArray(CameraIpcServer::kMaxIncomingMessageBytes + 1, 'x'));
                        peer.sendSome(frame.left(4096));
                    },
                    int(QWebSocketProtocol::CloseCodeTooMuchData)},
        OrderlyCase{"serverShutsDown", [](OrderlyEndTest &fixture, SystemClient &) { fixture.shutDown(); },
                    int(QWebSocketProtocol::CloseCodeNormal)}),
    [](const ::testing::TestParamInfo<OrderlyCase> &info) { return std::string(info.param.name); });

namespace {

// Requests whose answers are small but many: a plug-in that floods without reading.
QByteArray getStateRequests(int count)
{
    const QByteArray one = RawClient::textFrame(QByteArray(R"({"cmd":"getState"})"));
    QByteArray all;
    all.reserve(one.size() * count);
    for (int i = 0; i < count; ++i)
        all += one;
    return all;
}

// The close frame a client sends with its code.
QByteArray clientCloseFrame()
{
    return RawClient::frame(0x8, QByteArray("\x03\xe8", 2));
}

struct PeerEndCase {
    const char *name;
    int requests;        // getState requests
    bool readAnswers;    // the answers read before anything else, else never
    bool closeFrame;     // then a close frame
    bool halfClose;      // then shutdown(SHUT_WR)
    SystemClient::End expected;
};

void PrintTo(const PeerEndCase &c, std::ostream *os)
{
    *os << c.name;
}

class PeerEndTest : public ConnectionEndTest, public ::testing::WithParamInterface<PeerEndCase> {};

} // namespace

// However the peer ends its part, the program's end of the connection goes at once, long before
// the grace period: with a reset when the kernel still holds what the peer never took, so that
// nothing is left queued for it, and orderly when the peer took everything.
TEST_P(PeerEndTest, TheProgramsEndGoesAtOnceAndLeavesNothingQueued)
{
    const PeerEndCase &c = GetParam();
    start(false);
    // Far longer than the case may take: an end that waits for it is the fault.
    server()->setCloseGracePeriod(120000);
    SystemClient peer;
    ASSERT_TRUE(peer.handshake(port()));
    const quint16 peerPort = peer.localPort();
    const QPointer<QTcpSocket> atServer = serverSideOf(peerPort);
    ASSERT_FALSE(atServer.isNull());

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(peer.sendAll(getStateRequests(c.requests)));
    if (c.readAnswers) {
        QByteArray answers;
        ASSERT_TRUE(waitUntil([&] {
            peer.readAvailable(&answers);
            return answers.count("\"status\":\"ok\"") == c.requests;
        })) << answers.count("\"status\":\"ok\"") << " answers";
    }
    if (c.closeFrame) {
        ASSERT_TRUE(peer.sendAll(clientCloseFrame()));
    }
    if (c.halfClose)
        peer.shutdownWrite();
    ASSERT_TRUE(waitUntil([&] { return atServer.isNull() || atServer->state() == QAbstractSocket::UnconnectedState; }, 60000))
        << "the program's end of the connection is still open after " << clock.elapsed() << " ms";
    EXPECT_LT(clock.elapsed(), 30000) << "ended only after " << clock.elapsed() << " ms";

    // An orderly end may leave its last bytes in flight for a moment, waiting for the peer's
    // delayed acknowledgement; a peer that does not read would leave them for minutes.
    std::optional<KernelSocket> left;
    EXPECT_TRUE(waitUntil([&] {
        left = kernelSocket(quint16(port()), peerPort);
        return !left || left->unsent == 0;
    }, 5000)) << "the kernel still holds " << left->unsent << " unsent bytes for it, state " << left->state;
    QByteArray received;
    const SystemClient::End end = peer.readToEnd(15000, &received);
    EXPECT_EQ(end, c.expected) << name(end) << " after " << received.size() << " bytes";
    if (c.expected == SystemClient::End::Orderly && c.closeFrame) {
        EXPECT_EQ(closeCodeIn(received), int(QWebSocketProtocol::CloseCodeNormal));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PeerEndTest,
    ::testing::Values(
        // Answers far past the unsent cap: cut off with 1008, then the peer's FIN.
        PeerEndCase{"floodThenHalfClose", 60000, false, false, true, SystemClient::End::Reset},
        // Answers below the cap, never read, then the peer's FIN.
        PeerEndCase{"unreadAnswersThenHalfClose", 8000, false, false, true, SystemClient::End::Reset},
        // Every answer taken, then the FIN.
        PeerEndCase{"answersTakenThenHalfClose", 3, true, false, true, SystemClient::End::Orderly},
        // The close handshake: the server closes the connection first, without waiting.
        PeerEndCase{"closeFrame", 0, false, true, false, SystemClient::End::Orderly},
        PeerEndCase{"answersTakenThenCloseFrame", 3, true, true, false, SystemClient::End::Orderly},
        PeerEndCase{"closeFrameThenHalfClose", 0, false, true, true, SystemClient::End::Orderly},
        // A close frame behind answers the peer never read.
        PeerEndCase{"unreadAnswersThenCloseFrame", 8000, false, true, false, SystemClient::End::Reset}),
    [](const ::testing::TestParamInfo<PeerEndCase> &info) { return std::string(info.param.name); });
