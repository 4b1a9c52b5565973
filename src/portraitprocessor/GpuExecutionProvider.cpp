/*
 * Answers from one atomic flag, initially false: the reason text until a test sets it, then an
 * empty string; `options` stays untouched.
 */
#include "portraitprocessor/GpuExecutionProvider.h"

#include <atomic>

namespace {
std::atomic<bool> g_pretendSuccess{false};
}

std::string appendGpuExecutionProvider(Ort::SessionOptions &options)
{
    (void)options;
    if (g_pretendSuccess.load())
        return {};
    return "GPU execution provider is not available on this platform";
}

void setGpuExecutionProviderSucceedsForTesting(bool succeed)
{
    g_pretendSuccess.store(succeed);
}
