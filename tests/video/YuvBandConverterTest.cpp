// Pictures converted in bands on several threads hold the same bytes as the whole picture
// converted at once, as the recorder always converted them.
#include "video/YuvBandConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

namespace {

struct Planes {
    Planes(int width, int height)
    {
        frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        av_frame_get_buffer(frame, 0);
    }
    ~Planes() { av_frame_free(&frame); }
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;

    // The first row and plane where the two differ, or an empty text.
    std::string firstDifference(const Planes &other) const
    {
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? frame->height : frame->height / 2;
            const int bytes = p == 0 ? frame->width : (frame->width + 1) / 2;
            for (int y = 0; y < rows; ++y) {
                const uint8_t *a = frame->data[p] + y * frame->linesize[p];
                const uint8_t *b = other.frame->data[p] + y * other.frame->linesize[p];
                for (int x = 0; x < bytes; ++x) {
                    if (a[x] != b[x])
                        return "plane " + std::to_string(p) + " row " + std::to_string(y) + " column " + std::to_string(x)
                            + ": " + std::to_string(a[x]) + " against " + std::to_string(b[x]);
                }
            }
        }
        return {};
    }

    AVFrame *frame;
};

// Noise over a slow gradient: every row differs from its neighbours, so that any filter that
// sees a band's edge instead of the rows beyond it changes some byte.
std::vector<uint8_t> picture(int stride, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(std::size_t(stride) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < stride; ++x)
            bytes[std::size_t(y) * stride + x] = uint8_t((x / 7 + y / 5 + int(random() % 96)) & 0xff);
    }
    return bytes;
}

void convertWhole(const std::vector<uint8_t> &source, int stride, AVPixelFormat format, Planes &out)
{
    const int width = out.frame->width;
    const int height = out.frame->height;
    SwsContext *sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                     nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const uint8_t *planes[4] = {source.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    sws_scale(sws, planes, strides, 0, height, out.frame->data, out.frame->linesize);
    sws_freeContext(sws);
}

struct Case {
    const char *name;
    int width;
    int height;
    AVPixelFormat format;
    int bytesPerPixel;
    int bands;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class Bands : public ::testing::TestWithParam<Case> {};

TEST_P(Bands, HoldTheBytesOfTheWholePictureConvertedAtOnce)
{
    const Case c = GetParam();
    YuvBandConverter converter(c.bands);
    // Two pictures in turn through the same converter, then the first again at another size and
    // back: the bands are laid out again where the size changes.
    const int sizes[][2] = {{c.width, c.height}, {c.width, c.height}, {c.width - 64, c.height - 96}, {c.width, c.height}};
    unsigned seed = 1;
    for (const auto &size : sizes) {
        const int width = size[0];
        const int height = size[1];
        // Rows padded past the pixels, as QImage's rows are.
        const int stride = width * c.bytesPerPixel + 12;
        const std::vector<uint8_t> source = picture(stride, height, seed++);
        Planes whole(width, height);
        convertWhole(source, stride, c.format, whole);
        Planes banded(width, height);
        ASSERT_TRUE(converter.convert(source.data(), stride, c.format, width, height, banded.frame->data,
                                      banded.frame->linesize));
        EXPECT_EQ(banded.firstDifference(whole), "") << width << " x " << height;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, Bands,
                         ::testing::Values(Case{"Bgr4K", 3840, 2160, AV_PIX_FMT_BGR24, 3, 4},
                                           Case{"Bgr1080In2", 1920, 1080, AV_PIX_FMT_BGR24, 3, 2},
                                           Case{"Bgr1080In3", 1920, 1080, AV_PIX_FMT_BGR24, 3, 3},
                                           Case{"Bgra2K", 2560, 1440, AV_PIX_FMT_BGRA, 4, 3},
                                           Case{"Rgba720", 1280, 720, AV_PIX_FMT_RGBA, 4, 4},
                                           Case{"Rgb4K", 3840, 2160, AV_PIX_FMT_RGB24, 3, 4}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Small pictures in quick turns of size and format: the calling thread often finishes a round
// before a helper has woken for it, and lays the bands out again for the next picture while that
// helper is still looking for a band.
TEST(Bands, SizeAndFormatChangingAtEveryPictureKeepTheBytes)
{
    struct Turn {
        int width;
        int height;
        AVPixelFormat format;
        int bytesPerPixel;
    };
    const Turn turns[] = {{640, 256, AV_PIX_FMT_BGR24, 3}, {512, 192, AV_PIX_FMT_BGRA, 4}, {640, 128, AV_PIX_FMT_RGB24, 3}};
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::unique_ptr<Planes>> wholes;
    unsigned seed = 7;
    for (const Turn &turn : turns) {
        const int stride = turn.width * turn.bytesPerPixel + 4;
        sources.push_back(picture(stride, turn.height, seed++));
        wholes.push_back(std::make_unique<Planes>(turn.width, turn.height));
        convertWhole(sources.back(), stride, turn.format, *wholes.back());
    }
    YuvBandConverter converter(4);
    for (int i = 0; i < 300; ++i) {
        const std::size_t t = std::size_t(i % 3);
        const Turn &turn = turns[t];
        Planes banded(turn.width, turn.height);
        ASSERT_TRUE(converter.convert(sources[t].data(), turn.width * turn.bytesPerPixel + 4, turn.format, turn.width,
                                      turn.height, banded.frame->data, banded.frame->linesize));
        ASSERT_EQ(banded.firstDifference(*wholes[t]), "") << "picture " << i << ", " << turn.width << " x " << turn.height;
    }
}

// The recorder hands the next picture to the helpers and encodes the one before meanwhile: a
// picture begun and finished later holds the same bytes, whether the helpers had all the time
// they needed or the calling thread finishes at once and converts what nobody has taken yet.
TEST(Bands, PictureBegunWhileTheCallingThreadWorksKeepsTheBytes)
{
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    constexpr int kStride = kWidth * 3;
    YuvBandConverter converter(4);
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::unique_ptr<Planes>> wholes;
    for (unsigned seed = 11; seed < 13; ++seed) {
        sources.push_back(picture(kStride, kHeight, seed));
        wholes.push_back(std::make_unique<Planes>(kWidth, kHeight));
        convertWhole(sources.back(), kStride, AV_PIX_FMT_BGR24, *wholes.back());
    }
    for (int i = 0; i < 40; ++i) {
        const std::size_t which = std::size_t(i % 2);
        Planes banded(kWidth, kHeight);
        ASSERT_TRUE(converter.begin(sources[which].data(), kStride, AV_PIX_FMT_BGR24, kWidth, kHeight,
                                    banded.frame->data, banded.frame->linesize));
        if (i % 4 >= 2) {
            // The calling thread's own work in between: the other picture, converted whole.
            Planes other(kWidth, kHeight);
            convertWhole(sources[1 - which], kStride, AV_PIX_FMT_BGR24, other);
        }
        ASSERT_TRUE(converter.finish());
        ASSERT_EQ(banded.firstDifference(*wholes[which]), "") << "picture " << i;
    }
}

} // namespace
