#pragma once

#include <QList>
#include <array>
#include <opencv2/core.hpp>

namespace beauty {

class BeautyBackend;

// One face point. Pixel coordinates refer to the frame the point was found on; effects scale
// them when the frame they work on has another size (see EffectContext::frameSize).
struct FaceLandmark {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int px = 0;
    int py = 0;
};

// Face-parser result for one frame, one mask per parser class. Masks may be empty; the effects
// treat a mask of another size than the frame as missing. Effects only read the masks: their
// pixels are shared with the portrait processor's own copies.
struct FaceParseMasks {
    static constexpr int kClassCount = 19;
    std::array<cv::Mat, kClassCount> masks;
    bool valid = false;
};

// Parser classes the effects read.
enum FaceParseClass : int {
    ParseSkin = 1,
    ParseLeftEye = 4,
    ParseRightEye = 5,
    ParseMouth = 11,
    ParseUpperLip = 12,
    ParseLowerLip = 13,
};

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

struct EffectParams {
    float strength = 0.0f;
    float strength2 = 0.0f;
    Rgb lipColor{200, 80, 95};
    Rgb blusherColor{235, 130, 125};
};

enum BeautyEffectId : int {
    Smooth = 0,
    Whitening = 1,
    Reshape = 2,
    Makeup = 3,
    Blemish = 4,
    UnderEye = 5,
    TeethWhitening = 6,
    EyeBrighten = 7,
};

class SkinMaskShare;

struct EffectContext {
    cv::Mat frame;
    QList<FaceLandmark> landmarks;
    cv::Size frameSize;
    int tier = 1;
    BeautyBackend *backend = nullptr;
    FaceParseMasks parse;
    // The frame an effect gets is the engine's own working frame, which the effect may change in
    // place (see prepareOutput): one copy of the frame per frame instead of one per effect.
    bool inPlace = false;
    // What the effects work out from the skin mask, shared between them within the frame; null
    // when the effect runs on its own.
    SkinMaskShare *skinShare = nullptr;
};

} // namespace beauty
