#pragma once

#include <QTcpSocket>

class QTimer;

// A connection the WebSocket layer runs on. When that layer closes it (after writing its close
// frame), the connection is not dropped at once: while the peer is still sending (an oversized
// message it has not finished), closing a socket with unread data makes the kernel answer with
// a reset, and the peer loses the close frame and sees an abnormal close instead of the code it
// was sent. So the socket keeps reading and throwing away what arrives, and lets go when the peer
// closes its side, when the closing handshake is complete, or after a grace period; by the end of
// that period it is gone for certain, its descriptor released, whether or not the peer ever read
// what was sent.
//
// However the connection ends, a peer that has not taken everything sent to it is cut with a
// reset, so that the kernel drops what it never took instead of holding it for a peer that does
// not read. The base class closes its descriptor on its own in places this class never hears of
// (at the peer's end of stream, throwing away what it had not written yet), so the socket keeps a
// second descriptor of its own, and the connection ends only when that one goes: see letGo().
class LingeringTcpSocket : public QTcpSocket {
    Q_OBJECT
public:
    static constexpr int kDefaultGraceMs = 5000;

    explicit LingeringTcpSocket(QObject *parent = nullptr);
    ~LingeringTcpSocket() override;

    bool setSocketDescriptor(qintptr socketDescriptor, SocketState state = ConnectedState,
                             OpenMode openMode = ReadWrite) override;
    // Starts lingering; abort() (which ends in here too) still drops the connection at once.
    void close() override;
    // Ends the connection at once with a reset: whatever is still unsent, here or in the kernel,
    // is thrown away, and the peer learns of the end on its next read or write.
    void cut();

    void setGracePeriod(int ms) { m_graceMs = ms; }
    bool isLingering() const { return m_lingering; }
    // Beyond this many unsent bytes (0: no limit), unsentLimitExceeded() is emitted once. It
    // covers what the WebSocket layer writes on its own, such as the answers to pings.
    void setUnsentLimit(qint64 bytes) { m_unsentLimit = bytes; }

public slots:
    // The peer's close frame has been answered: the closing handshake is complete, and the server
    // ends the connection first (RFC 6455, 7.1.1), without waiting out the grace period. Done
    // from the event loop, after the WebSocket layer has finished with the frame.
    void closeHandshakeComplete();

signals:
    void unsentLimitExceeded();

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    void discardIncoming();
    // Ends the connection now: orderly when the peer has taken everything, else with a reset.
    void endNow();
    void giveUp();
    // Closes the descriptor of our own once the base class has let go (or is about to): with a
    // reset when `unsentHere` bytes never left this side, the kernel still holds bytes it could
    // not send, or the connection was cut.
    void letGo(qint64 unsentHere);

    int m_graceMs = kDefaultGraceMs;
    bool m_lingering = false;
    bool m_aborting = false;
    bool m_cut = false;
    qint64 m_unsentAtEnd = 0;
    qint64 m_unsentLimit = 0;
    bool m_overLimit = false;
    qintptr m_held = -1;
    QTimer *m_graceTimer = nullptr;
};
