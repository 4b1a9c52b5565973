#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <thread>

namespace {

int policyOfThisThread()
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}

} // namespace

// The recorder marks its encoder thread before the encoder library starts its own threads; those
// do the bulk of the work and must be marked too.
TEST(ThreadPriority, BatchWorkIsInheritedByTheThreadsItStarts)
{
    int marked = -1;
    int started = -1;
    int outside = -1;
    std::thread worker([&] {
        ASSERT_TRUE(platform::markCurrentThreadAsBatchWork());
        marked = policyOfThisThread();
        std::thread child([&] { started = policyOfThisThread(); });
        child.join();
    });
    worker.join();
    outside = policyOfThisThread();

    EXPECT_EQ(marked, SCHED_BATCH);
    EXPECT_EQ(started, SCHED_BATCH);
    // Only the calling thread changes, not the process.
    EXPECT_EQ(outside, SCHED_OTHER);
}
