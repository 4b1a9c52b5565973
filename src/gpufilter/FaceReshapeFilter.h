#pragma once

#include "gpufilter/Filter.h"

#include <memory>
#include <vector>

namespace glgraph {

// Slims the face and enlarges the eyes of one face by warping the frame in one pass, driven by
// a 106-point face layout in texture coordinates.
class FaceReshapeFilter : public Filter {
public:
    static constexpr size_t kLandmarkValueCount = 212;

    static std::shared_ptr<FaceReshapeFilter> Create();

    bool Init();
    void SetFaceSlimLevel(float level) { thin_face_delta_ = level; }
    void SetEyeZoomLevel(float level) { big_eye_delta_ = level; }
    // An empty set switches the warps off and keeps the previous points. A set of any length other
    // than the layout's counts as no face too: the shader reads exactly that many values.
    void SetFaceLandmarks(std::vector<float> landmarks);
    bool HasFace() const { return has_face_ != 0; }

    bool DoRender(bool update_sinks = true) override;

protected:
    FaceReshapeFilter() = default;

    float thin_face_delta_ = 0.0f;
    float big_eye_delta_ = 0.0f;
    std::vector<float> face_landmarks_;
    int has_face_ = 0;
};

} // namespace glgraph
