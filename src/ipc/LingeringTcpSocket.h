#pragma once

#include <QTcpSocket>

class QTimer;

// A connection the WebSocket layer runs on. When that layer closes it (after writing its close
// frame), the connection is not dropped at once: while the peer is still sending (an oversized
// message it has not finished), closing a socket with unread data makes the kernel answer with
// a reset, and the peer loses the close frame and sees an abnormal close instead of the code it
// was sent. So the socket keeps reading and throwing away what arrives, and lets go when the peer
// closes its side or after a grace period.
class LingeringTcpSocket : public QTcpSocket {
    Q_OBJECT
public:
    static constexpr int kDefaultGraceMs = 5000;

    explicit LingeringTcpSocket(QObject *parent = nullptr);
    ~LingeringTcpSocket() override;

    void close() override;

signals:
    // The connection is done with: from here it only waits, a bounded time, for the peer to go.
    void lingerStarted();

public:
    void setGracePeriod(int ms) { m_graceMs = ms; }
    bool isLingering() const { return m_lingering; }

private:
    void discardIncoming();
    void finish();

    int m_graceMs = kDefaultGraceMs;
    bool m_lingering = false;
    QTimer *m_graceTimer = nullptr;
};
