/*
 * Carries process signals into the Qt event loop through a non-blocking pipe. The constructor
 * opens the pipe, puts a notifier on its read end and only then installs the handlers, so a
 * handler finds a descriptor to write to; readPipe drains the bytes and emits one Qt signal for
 * each. The pipe and the first-signal mark are file-level variables because a signal handler is
 * given no object pointer.
 */
#include "app/TerminationSignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
// The first signal's number once one has come; lock-free, so the handler may touch it.
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal(int signalNumber)
{
    // exchange returns the earlier value: SIGTERM (15) first gets 0 and goes on to the pipe, a
    // following SIGINT gets 15 and ends here.
    if (g_received.exchange(signalNumber) != 0) {
        // The close is taking too long for whoever sent the second one.
        std::signal(signalNumber, SIG_DFL);
        // The signal is blocked while its handler runs, so this one stays pending and strikes on
        // return.
        std::raise(signalNumber);
        return;
    }
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    // O_NONBLOCK lets the loop in readPipe end on an empty pipe and keeps the handler from hanging
    // on a full one.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "[main] 无法创建信号管道, 信号将直接结束程序:" << errno;
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    g_received.store(0);
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    for (const int signalNumber : kSignals) {
        struct sigaction old {};
        if (::sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        // The others wait while the handler runs, so a second signal finds the first recorded.
        for (const int other : kSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals()
{
    // Handlers go before the pipe closes, or a late signal would write to a closed descriptor.
    for (const int signalNumber : kSignals) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == onTerminationSignal)
            std::signal(signalNumber, SIG_DFL);
    }
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TerminationSignals::readPipe()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        qDebug() << "[main] 收到信号" << int(byte) << ", 像关闭按钮一样关闭程序";
        emit terminationRequested(int(byte));
    }
}
