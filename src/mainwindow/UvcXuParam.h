#pragma once

#include <string>

namespace detail {

// Member-wise storage of one camera control; `UvcXuParam` adds the self-safe move on top so the
// copy and move operations themselves stay compiler-generated and cannot miss a field.
struct UvcXuParamFields {
    std::string type = "VideoProcAmp"; // "VideoProcAmp", "CameraControl" or "Xu"
    std::string proc = "Brightness";   // control name, also the effect-registry row name
    int value = 0;
    int min = 0;
    int max = 0;
    int step = 1;
    int defaultVal = 0;
    bool autoMode = false;
    bool isXu = false;
    bool supportAuto = false;
    bool supportManual = false;
    // Never saved: false only when a capability probe could not read the control.
    bool present = true;
};

} // namespace detail

// One camera control inside a scene.
struct UvcXuParam : detail::UvcXuParamFields {
    UvcXuParam() = default;
    UvcXuParam(const UvcXuParam &) = default;
    UvcXuParam &operator=(const UvcXuParam &) = default;
    // Moving takes the strings over and leaves the source's strings empty.
    UvcXuParam(UvcXuParam &&other) noexcept;
    UvcXuParam &operator=(UvcXuParam &&other) noexcept;
    ~UvcXuParam() = default;
};
