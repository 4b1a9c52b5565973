/*
 * Checks a queue that runs tasks one at a time on a thread other than the caller's, while runTask
 * holds the caller until its task has finished. The cases cover nested calls, the order of tasks
 * from two threads, overlap, and exceptions coming back to the code that queued the task. Because
 * runTask blocks, results captured by reference can be read straight after it returns. Where the
 * order of arrival matters, a gate task holds the worker while pendingCount shows what is waiting.
 */
#include "gpufilter/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using glgraph::DispatchQueue;

namespace {

// Spins (yielding) until `done` holds; a generous deadline turns a hang into a failure.
template <typename Pred>
bool waitFor(Pred done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

} // namespace

TEST(DispatchQueue, NestedCallRunsInlineBeforeTheOuterTaskContinues)
{
    DispatchQueue queue;
    std::vector<std::string> order;
    std::thread::id outerThread;
    std::thread::id innerThread;
    queue.runTask([&] {
        outerThread = std::this_thread::get_id();
        order.push_back("outer-begin");
        // A nested call that was queued instead would wait for the outer task, which is itself
        // waiting here, and neither could finish.
        queue.runTask([&] {
            innerThread = std::this_thread::get_id();
            order.push_back("inner");
        });
        order.push_back("outer-end");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"outer-begin", "inner", "outer-end"}));
    EXPECT_EQ(outerThread, innerThread);
    EXPECT_NE(outerThread, std::this_thread::get_id());
}

TEST(DispatchQueue, TasksOfTwoThreadsRunInQueueOrderAndEachCallerWaitsForItsOwn)
{
    DispatchQueue queue;
    std::promise<void> gate;
    std::shared_future<void> gateOpen = gate.get_future().share();
    std::atomic<bool> gateRunning{false};
    std::thread blocker([&] {
        queue.runTask([&] {
            gateRunning = true;
            gateOpen.wait();
        });
    });
    // The gate task must have started before anything else is queued: from then on pendingCount
    // covers waiting tasks alone, so 1 below means the first task and 2 means both.
    ASSERT_TRUE(waitFor([&] { return gateRunning.load(); }));

    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<bool> firstReturned{false};
    std::atomic<bool> secondReturned{false};
    bool firstSawOwnTask = false;
    bool secondSawOwnTask = false;
    std::thread first([&] {
        queue.runTask([&] { std::lock_guard<std::mutex> l(mutex); ran.push_back(1); });
        std::lock_guard<std::mutex> l(mutex);
        // The second task may also have run by the time this lock is taken, so the check looks at
        // the front of the list and not at its size.
        firstSawOwnTask = !ran.empty() && ran.front() == 1;
        firstReturned = true;
    });
    // Starting the second thread once the first task is in the queue fixes the expected order at
    // 1, 2.
    ASSERT_TRUE(waitFor([&] { return queue.pendingCount() == 1; }));
    std::thread second([&] {
        queue.runTask([&] { std::lock_guard<std::mutex> l(mutex); ran.push_back(2); });
        std::lock_guard<std::mutex> l(mutex);
        secondSawOwnTask = ran.size() == 2;
        secondReturned = true;
    });
    ASSERT_TRUE(waitFor([&] { return queue.pendingCount() == 2; }));
    // Neither caller may return while its task is still queued behind the gate.
    EXPECT_FALSE(firstReturned.load());
    EXPECT_FALSE(secondReturned.load());

    gate.set_value();
    blocker.join();
    first.join();
    second.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(firstSawOwnTask);
    EXPECT_TRUE(secondSawOwnTask);
}

TEST(DispatchQueue, TasksNeverOverlapUnderConcurrentSubmission)
{
    DispatchQueue queue;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::vector<std::vector<int>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                queue.runTask([&, t, i] {
                    const int now = ++inside;
                    int expected = maxInside.load();
                    // Raises maxInside to now; a failed exchange reloads expected, so the loop
                    // ends when the stored maximum is at least now.
                    while (now > expected && !maxInside.compare_exchange_weak(expected, now)) {
                    }
                    // No lock is needed: list t belongs to submitter t, which waits for each task
                    // before queueing the next.
                    seen[t].push_back(i);
                    --inside;
                });
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(maxInside.load(), 1);
    for (const auto &list : seen) {
        ASSERT_EQ(list.size(), 200u);
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(list[i], i);
    }
}

// A failed task must reach the code that queued it: a caller told nothing goes on as if its
// work had been done.
TEST(DispatchQueue, ThrowingTaskFromAnotherThreadReachesItsCallerAndTheQueueGoesOn)
{
    DispatchQueue queue;
    std::string caught;
    try {
        queue.runTask([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error &e) {
        caught = e.what();
    }
    EXPECT_EQ(caught, "boom");
    // An int is no std::exception, so the queue has to carry the thrown object itself and not just
    // a message.
    EXPECT_THROW(queue.runTask([] { throw 7; }), int);

    bool ran = false;
    queue.runTask([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(DispatchQueue, ThrowingTaskRunInlineReachesItsCaller)
{
    DispatchQueue queue;
    bool caught = false;
    queue.runTask([&] {
        try {
            // The exception is caught within the outer task, so the outer runTask returns
            // normally.
            queue.runTask([] { throw std::runtime_error("inline"); });
        } catch (const std::runtime_error &) {
            caught = true;
        }
    });
    EXPECT_TRUE(caught);
}
