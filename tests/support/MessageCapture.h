#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <vector>

namespace test {

struct CapturedMessage {
    QtMsgType type;
    QString text;
};

// Records every Qt message (type and text) for as long as it lives, from any thread, and puts
// the previous handler back when it goes. Messages still reach the previous handler when
// `forward` is true.
class MessageCapture {
public:
    explicit MessageCapture(bool forward = false);
    ~MessageCapture();
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    std::vector<CapturedMessage> messages() const;
    QStringList texts() const;
    QStringList texts(QtMsgType type) const;
    // Messages whose text contains `needle`.
    std::vector<CapturedMessage> matching(const QString &needle) const;
    int count(const QString &needle) const;
    bool contains(const QString &needle) const { return count(needle) > 0; }
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg);

    mutable QMutex m_mutex;
    std::vector<CapturedMessage> m_messages;
    QtMessageHandler m_previous = nullptr;
    MessageCapture *m_outer = nullptr;
    bool m_forward = false;
};

} // namespace test
