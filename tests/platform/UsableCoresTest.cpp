/*
 * Checks that the usable core count follows the CPU affinity of the process, and that the
 * renderer's thread limit taken from it gives way to a value already in the environment.
 */
#include "platform/UsableCores.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <sched.h>

namespace {

// Narrows this test process (each case runs in one of its own) to its first `n` allowed CPUs.
bool pinToFirstCpus(int n)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return false;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    }
    // With fewer than `n` CPUs allowed, nothing is changed. For allowed CPUs 2, 3 and 6 and n = 2
    // the mask becomes 2 and 3.
    return taken == n && sched_setaffinity(0, sizeof(pinned), &pinned) == 0;
}

} // namespace

TEST(UsableCores, FollowTheAffinityNotTheMachine)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "needs two CPUs";
    ASSERT_TRUE(pinToFirstCpus(2));
    EXPECT_EQ(platform::usableCoreCount(), 2);
    // Two before one: the helper picks from what is still allowed, so it can narrow the mask but
    // not widen it again.
    ASSERT_TRUE(pinToFirstCpus(1));
    EXPECT_EQ(platform::usableCoreCount(), 1);
}

TEST(UsableCores, RendererThreadsAreSetOnlyWhenUnset)
{
    if (!pinToFirstCpus(1))
        GTEST_SKIP() << "cannot narrow the affinity";
    qunsetenv("LP_NUM_THREADS");
    platform::limitRendererThreadsToUsableCores();
    EXPECT_EQ(qgetenv("LP_NUM_THREADS"), QByteArray("1"));

    qputenv("LP_NUM_THREADS", "5");
    platform::limitRendererThreadsToUsableCores();
    EXPECT_EQ(qgetenv("LP_NUM_THREADS"), QByteArray("5"));
}
