#pragma once

// Another program putting a FIFO in the place of a file: at the moment the program has looked at
// the path and is about to open it, or before. Header only: the tests that use it link the
// application core, whose seam it sets.

#include "app/FileCheck.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace test {

inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool isFifo(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs `work` on this thread and tells whether it came back within `ms`. When it does not, a
// writer opens `fifo` and closes it again until it does (a read waiting there then ends), so that
// a fault fails the case instead of holding the test run.
inline bool finishesWithin(int ms, const QString &fifo, const std::function<void()> &work)
{
    std::promise<void> finished;
    const std::shared_future<void> done = finished.get_future().share();
    std::atomic<bool> late{false};
    const QByteArray native = QFile::encodeName(fifo);
    std::thread watchdog([&] {
        if (done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready)
            return;
        late = true;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });
    work();
    finished.set_value();
    watchdog.join();
    return !late;
}

// While it lives, every open of `path` finds a FIFO there, put in just after the look at it.
class FifoSwap {
public:
    explicit FifoSwap(const QString &path)
    {
        s_path = path;
        s_swaps = 0;
        setBeforeOpenHookForTesting(&swap);
    }
    ~FifoSwap() { setBeforeOpenHookForTesting(nullptr); }
    FifoSwap(const FifoSwap &) = delete;
    FifoSwap &operator=(const FifoSwap &) = delete;

    int swaps() const { return s_swaps.load(); }

private:
    static void swap(const QString &path)
    {
        if (path != s_path || isFifo(path))
            return;
        QFile::remove(path);
        if (makeFifo(path))
            ++s_swaps;
    }

    static inline QString s_path;
    static inline std::atomic<int> s_swaps{0};
};

} // namespace test
