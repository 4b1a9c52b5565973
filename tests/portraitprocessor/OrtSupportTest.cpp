// The models' input fill: every byte of a BGR or BGRA picture becomes byte * scale + offset of its
// colour, in RGB order, as planes or interleaved, for widths on and off the vector steps.
#include "portraitprocessor/OrtSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace {

class FillRgbInput : public ::testing::TestWithParam<std::tuple<int, bool, int>> {};

} // namespace

TEST_P(FillRgbInput, EveryValueIsItsByteScaledAndShifted)
{
    const auto [width, channelsFirst, channels] = GetParam();
    cv::Mat picture(3, width, CV_8UC(channels));
    cv::randu(picture, 0, 256);
    const std::array<float, 3> scale{0.017124753f, 0.017507002f, 0.017429193f};
    const std::array<float, 3> offset{-2.117904f, -2.0357141f, -1.8044444f};
    std::vector<float> filled(size_t(width) * 3 * 3, -1.0f);
    ortsupport::fillRgbInput(picture, filled.data(), channelsFirst, scale, offset);

    const size_t plane = size_t(width) * 3;
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < width; ++x) {
            const uchar *px = picture.ptr<uchar>(y) + x * channels;
            for (int c = 0; c < 3; ++c) {
                const float expected = float(px[2 - c]) * scale[size_t(c)] + offset[size_t(c)];
                const size_t pixel = size_t(y) * size_t(width) + size_t(x);
                const float actual = channelsFirst ? filled[size_t(c) * plane + pixel] : filled[pixel * 3 + size_t(c)];
                ASSERT_EQ(std::memcmp(&actual, &expected, sizeof(float)), 0)
                    << "x " << x << " y " << y << " colour " << c << ": " << actual << " vs " << expected;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, FillRgbInput,
                         ::testing::Combine(::testing::Values(1, 15, 16, 17, 48, 53), ::testing::Bool(),
                                            ::testing::Values(3, 4)));
