#pragma once

// The capture sizes the format list offers, by the label it shows them with, and the frame rates
// it prefers, best first. Sizes outside this table are never offered.
namespace CaptureFormats {

struct Preset {
    const char *label;
    int width;
    int height;
};

inline constexpr Preset kPresets[] = {
    {"720P", 1280, 720},
    {"1080P", 1920, 1080},
    {"2K", 2560, 1440},
    {"4K", 3840, 2160},
};

inline constexpr int kPreferredRates[] = {30, 60, 15};

} // namespace CaptureFormats
