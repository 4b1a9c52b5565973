#pragma once

#include "platform/KsRequests.h"

#include <cstdint>

// Kernel-streaming flags of an extension-unit request code (XuCtlMode); a code outside the
// table gives no flags at all. `nodeFlag` 1 addresses a topology node.
platform::ULONG xuRequestFlags(int code, int nodeFlag = 1);

// The 32-byte node request of one extension-unit call.
platform::KSP_NODE makeXuRequest(const platform::GUID &unit, std::uint32_t selector, int code, std::uint32_t nodeId,
                                 int nodeFlag = 1);
