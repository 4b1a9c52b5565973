#include "platform/MemoryTrim.h"

namespace platform {

void trimWorkingSet() {}

} // namespace platform
