#pragma once

#include "gpufilter/Filter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace glgraph {

class GlGraphProgram;
class SourceImage;

// Paints a makeup template onto one face: the frame is copied, then a fixed triangle mesh over
// the 111 face points is drawn with each vertex sampling the template at the matching point of
// the reference face. White template pixels leave the frame alone.
class FaceMakeupFilter : public Filter {
public:
    static constexpr size_t kLandmarkValueCount = 222;
    // Side of the square space in which templates and their bounds are drawn.
    static constexpr float kReferenceSize = 1280.0f;

    ~FaceMakeupFilter() override;

    virtual bool Init();
    void SetBlendLevel(float level) { blend_level_ = level; }
    void SetTintColor(float r, float g, float b);
    void ClearTintColor() { tint_color_[3] = 0.0f; }
    void SetTintGain(float gain) { tint_gain_ = gain; }
    float GetTintGain() const { return tint_gain_; }
    // x, y pairs in texture coordinates of the frame. An empty set, or one of any length other
    // than the 111 points, means no face: the mesh would be drawn from values that are not there.
    void SetFaceLandmarks(std::vector<float> landmarks);
    bool HasFace() const { return has_face_; }
    FrameBounds GetTextureBounds() const { return texture_bounds_; }

    bool DoRender(bool update_sinks = true) override;

    // The reference face (x, y pairs in 0..1 of the template space) and its triangle mesh.
    static std::vector<float> FaceTextureCoordinates();
    static std::vector<uint32_t> GetFaceIndexs();

protected:
    FaceMakeupFilter() = default;
    void SetTextureBounds(FrameBounds bounds) { texture_bounds_ = bounds; }
    void SetImageTexture(std::shared_ptr<SourceImage> image) { image_texture_ = std::move(image); }
    // Loads "res/<file>" under the resource root as the template; false when that fails.
    bool LoadTemplate(const char *file, FrameBounds bounds);

    std::vector<float> face_landmarks_;
    float blend_level_ = 0.0f;
    bool has_face_ = false;
    float tint_color_[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float tint_gain_ = 1.0f;
    GlGraphProgram *copy_program_ = nullptr;
    uint32_t copy_position_attribute_ = 0xFFFFFFFFu;
    uint32_t texture_coordinate_attribute_ = 0xFFFFFFFFu;
    uint32_t copy_texture_coordinate_attribute_ = 0xFFFFFFFFu;
    FrameBounds texture_bounds_;
    std::shared_ptr<SourceImage> image_texture_;
};

} // namespace glgraph
