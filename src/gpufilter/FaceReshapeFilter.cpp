/*
 * Warps a frame by changing where each output pixel samples it, with the strengths and face points
 * supplied as uniforms. The shader runs nine slimming warps and then two eye warps, and each
 * starts from the position the previous one produced, so their order affects the result. Init
 * compiles the shader and registers the properties, whose setters just store values in members.
 * DoRender uploads those members and leaves the drawing to Filter::DoRender. Without a face the
 * shader samples the frame at the unchanged position.
 */
#include "gpufilter/FaceReshapeFilter.h"

#include "gpufilter/GlGraphContext.h"
#include "gpufilter/GlGraphFramebuffer.h"
#include "gpufilter/GlGraphProgram.h"

namespace glgraph {

namespace {

// Distances are taken with y divided by the aspect ratio, so that a radius is the same number of
// pixels in every direction.
const char kFragmentShader[] = R"(
varying vec2 textureCoordinate;
uniform sampler2D inputImageTexture;
uniform int hasFace;
uniform float facePoints[212];
uniform float aspectRatio;
uniform float thinFaceDelta;
uniform float bigEyeDelta;

// Coincident points give a zero radius; the divisions would fill the frame with NaN positions.
const float minRadius = 1e-6;

vec2 point(int i)
{
    return vec2(facePoints[i * 2], facePoints[i * 2 + 1]);
}

float distanceOf(vec2 a, vec2 b)
{
    vec2 d = a - b;
    d.y /= aspectRatio;
    return length(d);
}

vec2 curveWarp(vec2 p, vec2 o, vec2 t, float delta)
{
    float radius = distanceOf(t, o);
    if (radius < minRadius)
        return p;
    vec2 offset = (t - o) * delta;
    float q = clamp(1.0 - distanceOf(p, o) / radius, 0.0, 1.0);
    return p - offset * q;
}

vec2 enlargeEye(vec2 p, vec2 c, vec2 e, float delta)
{
    float radius = 5.0 * distanceOf(e, c);
    if (radius < minRadius)
        return p;
    float w = distanceOf(p, c) / radius;
    w = clamp(1.0 - (1.0 - w * w) * delta, 0.0, 1.0);
    return c + (p - c) * w;
}

void main()
{
    vec2 p = textureCoordinate;
    if (hasFace == 1) {
        p = curveWarp(p, point(3), point(44), thinFaceDelta);
        p = curveWarp(p, point(29), point(44), thinFaceDelta);
        p = curveWarp(p, point(7), point(45), thinFaceDelta);
        p = curveWarp(p, point(25), point(45), thinFaceDelta);
        p = curveWarp(p, point(10), point(46), thinFaceDelta);
        p = curveWarp(p, point(22), point(46), thinFaceDelta);
        p = curveWarp(p, point(14), point(49), thinFaceDelta);
        p = curveWarp(p, point(18), point(49), thinFaceDelta);
        p = curveWarp(p, point(16), point(49), thinFaceDelta);
        p = enlargeEye(p, point(74), point(72), bigEyeDelta);
        p = enlargeEye(p, point(77), point(75), bigEyeDelta);
    }
    gl_FragColor = texture2D(inputImageTexture, p);
}
)";

} // namespace

std::shared_ptr<FaceReshapeFilter> FaceReshapeFilter::Create()
{
    // The constructor is protected, which std::make_shared could not reach. A failed Init gives
    // the caller an empty pointer.
    std::shared_ptr<FaceReshapeFilter> filter(new FaceReshapeFilter());
    if (!GlGraphContext::InitOnRenderThread([&] { return filter->Init(); }))
        return {};
    return filter;
}

bool FaceReshapeFilter::Init()
{
    if (!InitWithFragmentShaderString(kFragmentShader, 1))
        return false;
    const char *comment = "The smoothing of filter with range between -1 and 1.";
    RegisterProperty("thin_face", 0.0f, comment, [this](float &v) { SetFaceSlimLevel(v); });
    RegisterProperty("big_eye", 0.0f, comment, [this](float &v) { SetEyeZoomLevel(v); });
    RegisterProperty("face_landmark", std::vector<float>(),
                     "The face landmark of filter with range between -1 and 1.",
                     [this](std::vector<float> &v) { SetFaceLandmarks(v); });
    // Levels set before Init are discarded here. At 0 both warps are neutral: the slimming offset
    // is zero and the eye scale is 1.
    thin_face_delta_ = 0.0f;
    big_eye_delta_ = 0.0f;
    return true;
}

void FaceReshapeFilter::SetFaceLandmarks(std::vector<float> landmarks)
{
    // The old points stay stored, but has_face_ keeps the shader from reading them.
    if (landmarks.size() != kLandmarkValueCount) {
        has_face_ = 0;
        return;
    }
    face_landmarks_ = std::move(landmarks);
    has_face_ = 1;
}

bool FaceReshapeFilter::DoRender(bool update_sinks)
{
    if (!program_ || !framebuffer_)
        return false;
    // The casts avoid integer division. For a 200 x 100 framebuffer the ratio is 2, so a vertical
    // distance of 0.5 (50 pixels) counts as 0.25, the same as 50 pixels across.
    program_->SetUniformValue("aspectRatio", static_cast<float>(framebuffer_->GetWidth()) /
                                                 static_cast<float>(framebuffer_->GetHeight()));
    // A positive value pulls the face inwards: with o at x = 0.2, t at 0.5 and a delta of 0.1, the
    // pixel at 0.2 samples 0.17. The effect fades to nothing at the distance between o and t.
    program_->SetUniformValue("thinFaceDelta", thin_face_delta_);
    // A delta of 0.2 scales the sampling offset by 0.8 near the eye's centre, which magnifies it,
    // and by 1 at the edge of the radius.
    program_->SetUniformValue("bigEyeDelta", big_eye_delta_);
    program_->SetUniformValue("hasFace", has_face_);
    // Until a valid set has arrived the vector is empty, so the array is uploaded only when the
    // shader will read it.
    if (has_face_)
        program_->SetUniformValue("facePoints", face_landmarks_.data(),
                                  static_cast<int>(face_landmarks_.size()));
    return Filter::DoRender(update_sinks);
}

} // namespace glgraph
