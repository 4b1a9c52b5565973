#pragma once

namespace beauty {

// One face-mesh point: normalised and pixel coordinates in the frame it was found on.
struct FaceLandmark {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int px = 0;
    int py = 0;
};

} // namespace beauty
