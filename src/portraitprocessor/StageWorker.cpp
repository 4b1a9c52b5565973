/*
 * Runs jobs one at a time on a long-lived thread: m_busy stays set from start until the job has
 * ended, start and wait block on it, and m_error carries an exception back to wait.
 */
#include "portraitprocessor/StageWorker.h"

// m_thread is declared last, so the mutex, conditions and flags exist before run touches them.
StageWorker::StageWorker() : m_thread([this] { run(); }) {}

StageWorker::~StageWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StageWorker::start(std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return !m_busy; });
    m_job = std::move(job);
    m_busy = true;
    m_error = nullptr;
    lock.unlock();
    m_wake.notify_one();
}

void StageWorker::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return !m_busy; });
    if (m_error) {
        std::exception_ptr error = m_error;
        // Cleared before the throw, so a second wait returns normally.
        m_error = nullptr;
        std::rethrow_exception(error);
    }
}

void StageWorker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || (m_busy && m_job); });
        if (m_busy && m_job) {
            std::function<void()> job = std::move(m_job);
            // A moved-from std::function is left unspecified, and the wake condition tests it for
            // emptiness.
            m_job = nullptr;
            lock.unlock();
            std::exception_ptr error;
            try {
                job();
            } catch (...) {
                error = std::current_exception();
            }
            // The job's captures go before the caller hears it is done: they may refer to the
            // caller's frame.
            job = nullptr;
            lock.lock();
            m_error = error;
            m_busy = false;
            m_finished.notify_all();
            continue;
        }
        // Reached only with no job pending, so one handed over before destruction still runs.
        if (m_stopping)
            return;
    }
}
