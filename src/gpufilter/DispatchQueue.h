#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace glgraph {

// One worker thread that runs submitted tasks one at a time, first in first out. Callers block
// until their task has run; a task submitted from the worker itself runs inline, so nested
// submissions never deadlock.
class DispatchQueue {
public:
    DispatchQueue();
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    // Runs `task` on the worker and waits for it. An exception of the task reaches the caller,
    // whether the task ran inline or on the worker; the worker goes on with the next task.
    void runTask(std::function<void()> task);

    bool isWorkerThread() const;
    // Tasks waiting for the worker (not counting the one running).
    size_t pendingCount();

private:
    void runLoop();

    std::deque<std::function<void()>> tasks_;
    std::mutex mutex_;
    std::condition_variable condition_;
    std::thread worker_;
    bool running_ = true;
    std::atomic<std::thread::id> worker_id_{};
};

} // namespace glgraph
