#pragma once

namespace platform {

// Asks the system to take back the process's unused pages. Windows trims the working set; Linux
// has no such call for a process, so there it does nothing.
void trimWorkingSet();

} // namespace platform
