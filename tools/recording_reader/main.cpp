// Prints what a recording's video stream holds, one "key=value" a line:
//   packets      pictures in the stream (one packet each)
//   first_pts    earliest presentation time, seconds
//   last_pts     latest presentation time, seconds
//   last_duration  the stated duration of the picture at last_pts, seconds (0 when not stated)
//   avg_rate     the average rate the demuxer works out (for MP4 the count over the track's length)
//   base_rate    the rate the pictures' times are laid on (r_frame_rate), which players name as
//                the stream's rate
//   width, height, codec
// Packets are read without decoding: the count and the span are the container's own.
//
//     marovel_read_recording FILE

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstdint>
#include <cstdio>

namespace {

double seconds(int64_t ticks, AVRational base)
{
    return double(ticks) * av_q2d(base);
}

double rate(AVRational r)
{
    return r.den > 0 ? av_q2d(r) : 0.0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    AVFormatContext *input = nullptr;
    if (int err = avformat_open_input(&input, argv[1], nullptr, nullptr); err < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(err, text, sizeof text);
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], text);
        return 1;
    }
    // Without this the stated rates of some containers are still unset.
    avformat_find_stream_info(input, nullptr);
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        std::fprintf(stderr, "%s has no video stream\n", argv[1]);
        avformat_close_input(&input);
        return 1;
    }
    const AVStream *stream = input->streams[video];

    int64_t packets = 0;
    int64_t first = AV_NOPTS_VALUE;
    int64_t last = AV_NOPTS_VALUE;
    int64_t lastDuration = 0;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(input, packet) >= 0) {
        if (packet->stream_index == video) {
            ++packets;
            // With reordered pictures the decode order is not the time order: the span is taken
            // from the smallest and largest presentation times.
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (pts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || pts < first)
                    first = pts;
                if (last == AV_NOPTS_VALUE || pts >= last) {
                    last = pts;
                    lastDuration = packet->duration;
                }
            }
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);

    const AVRational base = stream->time_base;
    std::printf("packets=%lld\n", static_cast<long long>(packets));
    std::printf("first_pts=%.6f\n", first == AV_NOPTS_VALUE ? 0.0 : seconds(first, base));
    std::printf("last_pts=%.6f\n", last == AV_NOPTS_VALUE ? 0.0 : seconds(last, base));
    std::printf("last_duration=%.6f\n", seconds(lastDuration, base));
    std::printf("avg_rate=%.6f\n", rate(stream->avg_frame_rate));
    std::printf("base_rate=%.6f\n", rate(stream->r_frame_rate));
    std::printf("width=%d\n", stream->codecpar->width);
    std::printf("height=%d\n", stream->codecpar->height);
    std::printf("codec=%s\n", avcodec_get_name(stream->codecpar->codec_id));
    avformat_close_input(&input);
    return 0;
}
