/*
 * Measures the milliseconds between readings of an exchangeable clock: start() or restart() stores
 * a reading, and elapsed() subtracts it from a new one.
 */
#include "video/ElapsedClock.h"

#include <chrono>

MonotonicClock ElapsedClock::steady()
{
    return [] {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count());
    };
}

ElapsedClock::ElapsedClock(MonotonicClock clock)
{
    setClock(std::move(clock));
}

void ElapsedClock::setClock(MonotonicClock clock)
{
    m_clock = clock ? std::move(clock) : steady();
    // A reading of the old clock cannot be compared with one of the new, so it is dropped.
    m_start = -1;
}

void ElapsedClock::start()
{
    m_start = m_clock();
}

qint64 ElapsedClock::restart()
{
    const qint64 now = m_clock();
    const qint64 passed = m_start >= 0 ? now - m_start : 0;
    m_start = now;
    return passed;
}

qint64 ElapsedClock::elapsed() const
{
    return m_clock() - m_start;
}
