#pragma once

namespace platform {

// Marks the calling thread as throughput work that should yield to the threads a user watches:
// on Linux its wake-ups no longer preempt other threads (SCHED_BATCH) while it keeps its share of
// the CPU. Threads it starts afterwards inherit this. False where the system refused or has no
// such class; the thread then runs as before.
bool markCurrentThreadAsBatchWork();

} // namespace platform
