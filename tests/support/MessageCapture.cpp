#include "support/MessageCapture.h"

#include <QMutexLocker>
#include <atomic>

namespace test {
namespace {
std::atomic<MessageCapture *> g_active{nullptr};
QtMessageHandler g_chainPrevious = nullptr;
} // namespace

MessageCapture::MessageCapture(bool forward)
    : m_forward(forward)
{
    m_outer = g_active.exchange(this);
    m_previous = qInstallMessageHandler(&MessageCapture::handler);
    if (!m_outer)
        g_chainPrevious = m_previous;
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
    g_active.store(m_outer);
}

void MessageCapture::handler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    MessageCapture *self = g_active.load();
    if (!self)
        return;
    {
        QMutexLocker lock(&self->m_mutex);
        self->m_messages.push_back({type, msg});
    }
    if (self->m_forward && self->m_previous && self->m_previous != &MessageCapture::handler)
        self->m_previous(type, ctx, msg);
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
