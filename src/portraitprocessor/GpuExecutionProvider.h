#pragma once

#include <string>

namespace Ort {
struct SessionOptions;
}

// The one place where a GPU execution provider would be added to an ONNX Runtime session.
// Returns an empty string when the session may count as a GPU session, otherwise the reason it
// may not. This platform has no GPU provider, so the session then runs on the CPU provider.
std::string appendGpuExecutionProvider(Ort::SessionOptions &options);

// Test seam: with `succeed` true the hook reports success without adding any provider, so the
// GPU-only branches (warm-up, provider label, health rule) run on the CPU provider.
void setGpuExecutionProviderSucceedsForTesting(bool succeed);
