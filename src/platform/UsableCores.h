#pragma once

namespace platform {

// The cores this process may run on: its CPU affinity, which a user or a launcher narrows with
// taskset or a cgroup. Thread pools sized from the machine's count instead oversubscribe those
// cores and slow every stage sharing them. At least 1; the machine's count where the system
// cannot tell.
int usableCoreCount();

// Mesa's software renderer starts one thread per machine core unless LP_NUM_THREADS says
// otherwise; this sets it to usableCoreCount() when the environment leaves it unset. It must run
// before the first OpenGL context of the process is made.
void limitRendererThreadsToUsableCores();

} // namespace platform
