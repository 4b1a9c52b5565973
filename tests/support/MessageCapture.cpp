#include "support/MessageCapture.h"

#include <QMutexLocker>

namespace test {
namespace {
// Held by a message on its way into the active capture and by a capture coming or going: a
// message logged on another thread while a capture goes away must not land in a capture that is
// gone (a window test's frame worker logs while the case's captures come and go).
QMutex g_lock;
MessageCapture *g_active = nullptr;
QtMessageHandler g_chainPrevious = nullptr;
} // namespace

MessageCapture::MessageCapture(bool forward)
    : m_forward(forward)
{
    QMutexLocker lock(&g_lock);
    m_outer = g_active;
    g_active = this;
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
    if (!m_outer)
        g_chainPrevious = m_previous;
}

MessageCapture::~MessageCapture()
{
    QMutexLocker lock(&g_lock);
    qInstallMessageHandler(m_previous);
    g_active = m_outer;
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    QtMessageHandler forwardTo = nullptr;
    {
        QMutexLocker lock(&g_lock);
        MessageCapture *self = g_active;
        if (self) {
            {
                QMutexLocker messagesLock(&self->m_mutex);
                // A copy of its own: the text is shared with the logging thread's stream, and Qt's
                // reference counts are invisible to ThreadSanitizer.
                self->m_messages.push_back({type, QString(msg.constData(), msg.size())});
            }
            if (self->m_forward)
                forwardTo = self->m_previous;
        } else {
            // Passed the last capture on its way out: it goes where it would have gone without one.
            forwardTo = g_chainPrevious;
        }
    }
    // Outside the lock: the handler forwarded to may itself log.
    if (forwardTo && forwardTo != &MessageCapture::handler)
        forwardTo(type, ctx, msg);
}

std::vector<CapturedMessage> MessageCapture::messages() const
{
    QMutexLocker lock(&m_mutex);
    return m_messages;
}

QStringList MessageCapture::texts() const
{
    QStringList out;
    for (const auto &m : messages())
        out << m.text;
    return out;
}

QStringList MessageCapture::texts(QtMsgType type) const
{
    QStringList out;
    for (const auto &m : messages())
        if (m.type == type)
            out << m.text;
    return out;
}

std::vector<CapturedMessage> MessageCapture::matching(const QString &needle) const
{
    std::vector<CapturedMessage> out;
    for (const auto &m : messages())
        if (m.text.contains(needle))
            out.push_back(m);
    return out;
}

int MessageCapture::count(const QString &needle) const
{
    return static_cast<int>(matching(needle).size());
}

void MessageCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_messages.clear();
}

} // namespace test
