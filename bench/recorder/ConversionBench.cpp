// The recorder's conversion of a camera picture (BGR, as the frame worker hands it out) to the
// encoder's YUV 4:2:0: the whole picture on the encoder thread against bands on several threads.
//
//   build/bench/video_recorder_conversion_bench/video_recorder_conversion_bench
//
// Arguments: picture height (720, 1080, 1440, 2160) and bands (1: the whole picture at once).
// Real time is what the encoder thread waits per picture; CPU time is the calling thread's only.

#include "video/YuvBandConverter.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

int widthFor(int height)
{
    return height * 16 / 9;
}

std::vector<uint8_t> picture(int stride, int height)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(std::size_t(stride) * height);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i / 97 + random() % 32) & 0xff);
    return bytes;
}

void BM_RecorderConversion(benchmark::State &state)
{
    const int height = int(state.range(0));
    const int width = widthFor(height);
    const int bands = int(state.range(1));
    const int stride = width * 3;
    const std::vector<uint8_t> source = picture(stride, height);
    AVFrame *yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = width;
    yuv->height = height;
    av_frame_get_buffer(yuv, 0);
    const uint8_t *planes[4] = {source.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    SwsContext *sws = nullptr;
    std::unique_ptr<YuvBandConverter> converter;
    if (bands > 1)
        converter = std::make_unique<YuvBandConverter>(bands);
    else
        sws = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                             nullptr, nullptr, nullptr);
    for (auto _ : state) {
        if (converter)
            converter->convert(source.data(), stride, AV_PIX_FMT_BGR24, width, height, yuv->data, yuv->linesize);
        else
            sws_scale(sws, planes, strides, 0, height, yuv->data, yuv->linesize);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    av_frame_free(&yuv);
}
BENCHMARK(BM_RecorderConversion)
    ->ArgsProduct({{720, 1080, 1440, 2160}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
