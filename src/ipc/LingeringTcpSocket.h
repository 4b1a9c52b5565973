#pragma once

#include <QTcpSocket>

class QTimer;

// A connection the WebSocket layer runs on. When that layer closes it (after writing its close
// frame), the connection is not dropped at once: while the peer is still sending (an oversized
// message it has not finished), closing a socket with unread data makes the kernel answer with
// a reset, and the peer loses the close frame and sees an abnormal close instead of the code it
// was sent. So the socket keeps reading and throwing away what arrives, and lets go when the peer
// closes its side or after a grace period; by the end of that period it is gone for certain, its
// descriptor released, whether or not the peer ever read what was sent. A peer that has not taken
// everything by then is cut with a reset, so that the kernel drops what it never took instead of
// holding it for a peer that does not read.
class LingeringTcpSocket : public QTcpSocket {
    Q_OBJECT
public:
    static constexpr int kDefaultGraceMs = 5000;

    explicit LingeringTcpSocket(QObject *parent = nullptr);
    ~LingeringTcpSocket() override;

    // Starts lingering; abort() (which ends in here too) still drops the connection at once.
    void close() override;
    // Ends the connection at once with a reset: whatever is still unsent, here or in the kernel,
    // is thrown away, and the peer learns of the end on its next read or write.
    void cut();

public:
    void setGracePeriod(int ms) { m_graceMs = ms; }
    bool isLingering() const { return m_lingering; }
    // Beyond this many unsent bytes (0: no limit), unsentLimitExceeded() is emitted once. It
    // covers what the WebSocket layer writes on its own, such as the answers to pings.
    void setUnsentLimit(qint64 bytes) { m_unsentLimit = bytes; }

signals:
    void unsentLimitExceeded();

protected:
    qint64 writeData(const char *data, qint64 size) override;

private:
    void discardIncoming();
    void finish();
    void giveUp();

    int m_graceMs = kDefaultGraceMs;
    bool m_lingering = false;
    bool m_aborting = false;
    qint64 m_unsentLimit = 0;
    bool m_overLimit = false;
    QTimer *m_graceTimer = nullptr;
};
