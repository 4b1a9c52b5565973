#include "gpufilter/DispatchQueue.h"

#include <exception>
#include <future>
#include <memory>

namespace glgraph {

DispatchQueue::DispatchQueue()
{
    worker_ = std::thread([this] { runLoop(); });
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    condition_.notify_one();
    worker_.join();
}

bool DispatchQueue::isWorkerThread() const
{
    return worker_id_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

size_t DispatchQueue::pendingCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
}

void DispatchQueue::runTask(std::function<void()> task)
{
    if (isWorkerThread()) {
        task();
        return;
    }

    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    auto queued = [promise, task = std::move(task)]() {
        try {
            task();
            promise->set_value();
        } catch (...) {
            // The worker goes on with the next task; the failure belongs to whoever queued this one.
            promise->set_exception(std::current_exception());
        }
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(queued));
    }
    condition_.notify_one();
    done.wait();
    // A task destroyed unrun (queue shut down) breaks the promise: nothing ran, and nothing failed
    // that the caller could act on.
    try {
        done.get();
    } catch (const std::future_error &e) {
        if (e.code() != std::future_errc::broken_promise)
            throw;
    }
}

void DispatchQueue::runLoop()
{
    worker_id_.store(std::this_thread::get_id(), std::memory_order_release);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!running_)
                return;
            condition_.wait(lock, [this] { return !tasks_.empty() || !running_; });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace glgraph
