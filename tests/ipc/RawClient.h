#pragma once

#include "IpcFixture.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

namespace ipctest {

// Speaks the handshake and the framing by hand, for what a well-behaved client cannot send, and
// for a client that stops reading.
class RawClient {
public:
    // Returns the status line of the server's answer to the upgrade request.
    QByteArray handshake(int port, const QByteArray &originHeader)
    {
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
        if (!m_socket.waitForConnected(3000))
            return QByteArray();
        m_socket.write(upgradeRequest(originHeader));
        QByteArray answer;
        waitUntil([&] {
            answer += m_socket.readAll();
            return answer.contains("\r\n\r\n") || m_socket.state() != QAbstractSocket::ConnectedState;
        });
        const int end = answer.indexOf("\r\n\r\n");
        if (end >= 0)
            m_frames = answer.mid(end + 4);
        return answer.left(answer.indexOf("\r\n"));
    }

    static QByteArray upgradeRequest(const QByteArray &originHeader)
    {
        QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!originHeader.isNull())
            request += "Origin: " + originHeader + "\r\n";
        return request + "\r\n";
    }

    // One final, masked frame of this kind with these payload bytes.
    static QByteArray frame(char opcode, const QByteArray &payload)
    {
        QByteArray frame;
        frame.append(char(0x80 | opcode));
        const qint64 size = payload.size();
        if (size < 126) {
            frame.append(char(0x80 | size));
        } else if (size <= 0xffff) {
            frame.append(char(0x80 | 126));
            frame.append(char(size >> 8));
            frame.append(char(size & 0xff));
        } else {
            frame.append(char(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((size >> shift) & 0xff));
        }
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (int i = 0; i < payload.size(); ++i)
            frame.append(char(payload[i] ^ mask[i % 4]));
        return frame;
    }
    static QByteArray textFrame(const QByteArray &payload) { return frame(0x1, payload); }
    void sendTextFrame(const QByteArray &payload) { m_socket.write(textFrame(payload)); }
    void sendRaw(const QByteArray &bytes) { m_socket.write(bytes); }

    // Everything the server sends within `ms`.
    QByteArray readFor(int ms)
    {
        QByteArray data;
        waitUntil([&] {
            data += m_socket.readAll();
            return false;
        }, ms);
        return data + m_socket.readAll();
    }

    // The close code of the server's close frame, or -1 when none came.
    int waitForCloseCode()
    {
        QByteArray data;
        int code = -1;
        waitUntil([&] {
            data += m_socket.readAll();
            for (int i = 0; i + 3 < data.size(); ++i) {
                if (static_cast<unsigned char>(data[i]) == 0x88 && (data[i + 1] & 0x7f) >= 2) {
                    code = (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
                    return true;
                }
            }
            return m_socket.state() != QAbstractSocket::ConnectedState;
        });
        return code;
    }

    // Takes nothing more off the connection, so that what the server sends piles up at its end.
    void stopReading()
    {
        m_socket.setReadBufferSize(1);
    }
    void resumeReading()
    {
        m_socket.setReadBufferSize(0);
    }

    // Reads frame by frame until the server's close frame: its code, or -1 when the connection
    // ended (or `ms` passed) without one. `dataFrames` counts the frames before it, `bytes` all
    // the bytes before it.
    int readUntilCloseFrame(int ms, int *dataFrames = nullptr, qint64 *bytes = nullptr)
    {
        int code = -1;
        int frames = 0;
        qint64 total = 0;
        bool closed = false;
        waitUntil([&] {
            m_frames += m_socket.readAll();
            while (!closed) {
                if (m_frames.size() < 2)
                    break;
                const auto byte = [this](int i) { return static_cast<unsigned char>(m_frames[i]); };
                qint64 length = byte(1) & 0x7f;
                int header = 2;
                if (length == 126) {
                    if (m_frames.size() < 4)
                        break;
                    length = (byte(2) << 8) | byte(3);
                    header = 4;
                } else if (length == 127) {
                    if (m_frames.size() < 10)
                        break;
                    length = 0;
                    for (int i = 2; i < 10; ++i)
                        length = (length << 8) | byte(i);
                    header = 10;
                }
                if (m_frames.size() < header + length)
                    break;
                if ((byte(0) & 0x0f) == 0x8) {
                    code = length >= 2 ? (byte(header) << 8) | byte(header + 1) : -1;
                    closed = true;
                } else {
                    ++frames;
                    total += header + length;
                }
                m_frames.remove(0, int(header + length));
            }
            return closed || m_socket.state() != QAbstractSocket::ConnectedState;
        }, ms);
        if (dataFrames)
            *dataFrames = frames;
        if (bytes)
            *bytes = total;
        return code;
    }

    QTcpSocket &socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    // What arrived after the handshake's answer and has not been parsed yet.
    QByteArray m_frames;
};

} // namespace ipctest
