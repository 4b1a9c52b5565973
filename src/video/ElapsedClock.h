#pragma once

#include <QtGlobal>

#include <functional>

// Milliseconds of a monotonic clock. The frame-rate cap and the worker's latency adaptation read
// the same one, so that a test can drive both by hand.
using MonotonicClock = std::function<qint64()>;

// QElapsedTimer's few operations over an exchangeable clock.
class ElapsedClock {
public:
    // The process's steady clock.
    static MonotonicClock steady();

    explicit ElapsedClock(MonotonicClock clock = {});

    // An empty clock restores the steady one. The timer becomes invalid.
    void setClock(MonotonicClock clock);
    bool isValid() const { return m_start >= 0; }
    void invalidate() { m_start = -1; }
    void start();
    // The milliseconds since the last start, then starts again; 0 when it was not running.
    qint64 restart();
    // Milliseconds since the last start; meaningless while invalid.
    qint64 elapsed() const;

private:
    MonotonicClock m_clock;
    qint64 m_start = -1;
};
