#include "gpufilter/DispatchQueue.h"

#include "gpufilter/GlGraphLog.h"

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
        } catch (const std::exception &e) {
            LogError("DispatchQueue: task threw, exception dropped: {}", e.what());
        } catch (...) {
            LogError("DispatchQueue: task threw an unknown exception, dropped");
        }
        promise->set_value();
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(queued));
    }
    condition_.notify_one();
    // A task destroyed unrun (queue shut down) breaks the promise, which releases us as well.
    done.wait();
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
