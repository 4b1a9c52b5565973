// Every CPU effect confines its work to a rectangle around its feature. Nothing outside changes,
// and inside, pixels the effect's weight does not reach keep their exact values: the colour-space
// round trip must not leave the rectangle visible as a faint box.
#include "beauty/BlemishEffect.h"
#include "beauty/EyeBrightenEffect.h"
#include "beauty/MakeupEffect.h"
#include "beauty/SmoothEffect.h"
#include "beauty/TeethWhiteningEffect.h"
#include "beauty/UnderEyeEffect.h"
#include "beauty/WhiteningEffect.h"
#include "EffectTestSupport.h"

#include <gtest/gtest.h>
#include <climits>
#include <functional>

using namespace test;

namespace {

// Both end pixels count, hence the + 1: points at 10 and 14 give a width of 5, and a single point
// gives a 1 by 1 box. The list must name at least one point, because the extremes start at the int
// limits.
cv::Rect pointsBox(const SyntheticFace &f, std::initializer_list<int> idx)
{
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (int i : idx) {
        minX = std::min(minX, f.landmarks[i].px);
        maxX = std::max(maxX, f.landmarks[i].px);
        minY = std::min(minY, f.landmarks[i].py);
        maxY = std::max(maxY, f.landmarks[i].py);
    }
    return {minX, minY, maxX - minX + 1, maxY - minY + 1};
}

// A negative m shrinks the box instead: with -1, {10, 10, 20, 20} becomes {11, 11, 18, 18}.
cv::Rect grown(const cv::Rect &r, int m) { return {r.x - m, r.y - m, r.width + 2 * m, r.height + 2 * m}; }

// One effect setting and its limit. Both callables run inside the test body, so each case gets a
// fresh effect and the region is worked out on the very face that effect processes.
struct RegionCase {
    const char *label;
    std::function<std::unique_ptr<beauty::IBeautyEffect>()> make;
    // The rectangle the effect may touch, from the face's own geometry.
    std::function<cv::Rect(const SyntheticFace &)> region;
};

class EffectRegions : public testing::TestWithParam<RegionCase> {};

// For the makeup effect s drives the lipstick and s2 the blusher; leaving one at zero lets a case
// measure the other alone.
template <class E>
std::unique_ptr<beauty::IBeautyEffect> effect(float s, float s2 = 0.0f)
{
    auto e = std::make_unique<E>();
    e->setParams(withStrength(s, s2));
    return e;
}

} // namespace

TEST_P(EffectRegions, WorkStaysInsideItsRectangle)
{
    SyntheticFaceOptions options;
    options.mouthOpen = 0.1f;
    const SyntheticFace face = makeSyntheticFace(options);
    // The context's masks share their pixels with the face's, so only a cloned copy can show that
    // an effect wrote into them.
    const beauty::FaceParseMasks masks = deepCopy(face.parse);
    auto e = GetParam().make();
    cv::Mat out;
    ASSERT_TRUE(e->process(contextFor(face), face.image, out));
    cv::Mat diff;
    cv::absdiff(face.image, out, diff);
    cv::cvtColor(diff, diff, cv::COLOR_BGR2GRAY);
    cv::threshold(diff, diff, 0, 255, cv::THRESH_BINARY);
    const cv::Rect changed = cv::boundingRect(diff);
    // An effect that changed nothing would give an empty rectangle, and that would pass the
    // containment check below.
    ASSERT_GT(changed.area(), 0);
    // Clipping comes before the shrink, so where the margin runs past the frame, the outermost row
    // or column of the picture must stay unchanged too.
    const cv::Rect allowed = GetParam().region(face) & cv::Rect(cv::Point(), face.image.size());
    // Strictly inside: a change along the rectangle's edge would be the box showing.
    EXPECT_EQ(changed & grown(allowed, -1), changed)
        << "changed " << changed << " allowed " << allowed;
    EXPECT_TRUE(sameMasks(masks, face.parse));
}

INSTANTIATE_TEST_SUITE_P(
    Effects, EffectRegions,
    testing::Values(
        RegionCase{"lipstick", [] { return effect<beauty::MakeupEffect>(1.0f); },
                   [](const SyntheticFace &f) {
                       return grown(pointsBox(f, {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269,
                                                  267, 0, 37, 39, 40, 185}),
                                    30);
                   }},
        RegionCase{"blusher", [] { return effect<beauty::MakeupEffect>(0.0f, 1.0f); },
                   [](const SyntheticFace &f) {
                       const int F = f.landmarks[454].px - f.landmarks[234].px;
                       // On a face 300 pixels wide G is 54 and k is 60 | 1 = 61, so the margin
                       // around the two cheek points is 54 + 122 = 176. The floors of 13 and 33
                       // take over on small faces.
                       const int G = std::max(13, int(F / 5.5f)), k = std::max(33, F / 5) | 1;
                       return grown(pointsBox(f, {50, 280}), G + 2 * k);
                   }},
        RegionCase{"underEye", [] { return effect<beauty::UnderEyeEffect>(1.0f); },
                   [](const SyntheticFace &f) {
                       const int F = f.landmarks[454].px - f.landmarks[234].px;
                       const int K = std::max(10, F / 10), P = std::max(6, F / 25);
                       cv::Rect bands = pointsBox(f, {145, 153, 374, 380});
                       // The band grows sideways and downwards but not up. With F = 300 it gains
                       // 12 pixels at each side and 30 below, and the margin then adds 30 all
                       // round.
                       bands = cv::Rect(bands.x - P, bands.y, bands.width + 2 * P, bands.height + K);
                       return grown(bands, std::max(8, K));
                   }},
        RegionCase{"teeth", [] { return effect<beauty::TeethWhiteningEffect>(1.0f); },
                   [](const SyntheticFace &f) {
                       return grown(pointsBox(f, {78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308, 324, 318, 402,
                                                  317, 14, 87, 178, 88, 95}),
                                    28);
                   }},
        RegionCase{"eyes", [] { return effect<beauty::EyeBrightenEffect>(1.0f); },
                   [](const SyntheticFace &f) {
                       const cv::Rect eyes = pointsBox(f, {33, 133, 159, 145, 362, 263, 386, 374, 7, 163, 144, 153,
                                                           154, 155, 173, 157, 158, 160, 161, 246, 382, 381, 380, 373,
                                                           390, 249, 466, 388, 387, 385, 384, 398});
                       // The margin comes from the effect's own sizing rule, fed with the height
                       // of one box around both eyes, so this limit moves with that rule.
                       return grown(eyes, beauty::EyeBrightenEffect::sizesFor(eyes.height).margin);
                   }},
        RegionCase{"whitening", [] { return effect<beauty::WhiteningEffect>(1.0f); },
                   [](const SyntheticFace &f) {
                       const cv::Rect box = cv::boundingRect(f.parse.masks[beauty::ParseSkin]);
                       // A twelfth of the height exceeds the floor of 50 only from 612 pixels up;
                       // a box 720 high gets 60.
                       return grown(box, std::max(50, box.height / 12));
                   }},
        RegionCase{"blemish", [] { return effect<beauty::BlemishEffect>(1.0f); },
                   [](const SyntheticFace &f) {
                       return grown(cv::boundingRect(f.parse.masks[beauty::ParseSkin]), 40);
                   }}),
    [](const testing::TestParamInfo<RegionCase> &i) { return std::string(i.param.label); });
