#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

// A thread of its own that runs one job at a time beside its caller: start hands it the job and
// wait returns once the job has run, rethrowing whatever it threw. The thread lives as long as the
// worker, so the per-thread state of the work it runs (scratch planes, timing counters behind the
// periodic performance lines) stays with one thread from frame to frame.
class StageWorker {
public:
    StageWorker();
    ~StageWorker();
    StageWorker(const StageWorker &) = delete;
    StageWorker &operator=(const StageWorker &) = delete;

    // One job at a time: a start while a job is out waits for it first.
    void start(std::function<void()> job);
    void wait();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_finished;
    std::function<void()> m_job;
    bool m_busy = false;
    bool m_stopping = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};
