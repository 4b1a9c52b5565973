#include "MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>

namespace videotest {

namespace {

struct Decoder {
    AVCodecContext *context = nullptr;
    ~Decoder() { avcodec_free_context(&context); }
    bool open(const AVStream *stream)
    {
        const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec)
            return false;
        context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, stream->codecpar);
        context->pkt_timebase = stream->time_base;
        return avcodec_open2(context, codec, nullptr) >= 0;
    }
};

} // namespace

ProbedFile probeFile(const QString &path)
{
    ProbedFile out;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        out.head = file.read(16);

    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    out.opened = true;
    avformat_find_stream_info(format, nullptr);

    int videoIndex = -1;
    int audioIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            ++out.videoStreams;
            if (videoIndex < 0)
                videoIndex = int(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            ++out.audioStreams;
            if (audioIndex < 0)
                audioIndex = int(i);
        }
    }
    Decoder video, audio;
    if (videoIndex >= 0) {
        const AVStream *st = format->streams[videoIndex];
        out.videoCodec = QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id));
        out.width = st->codecpar->width;
        out.height = st->codecpar->height;
        video.open(st);
    }
    if (audioIndex >= 0) {
        const AVStream *st = format->streams[audioIndex];
        out.audioCodec = QString::fromUtf8(avcodec_get_name(st->codecpar->codec_id));
        out.sampleRate = st->codecpar->sample_rate;
        out.channels = st->codecpar->ch_layout.nb_channels;
        audio.open(st);
    }

    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    bool ok = true;
    bool audioStarted = false;
    double lastDuration = 0;
    const auto drain = [&](Decoder &d, int index) {
        while (avcodec_receive_frame(d.context, frame) >= 0) {
            const AVStream *st = format->streams[index];
            const double tb = av_q2d(st->time_base);
            if (index == videoIndex) {
                const qint64 pts = frame->best_effort_timestamp;
                out.framePts.push_back(pts == AV_NOPTS_VALUE ? 0.0 : pts * tb);
                lastDuration = frame->pkt_duration * tb;
                const int w = frame->width, h = frame->height;
                double sum = 0;
                int n = 0;
                for (int y = h / 3; y < 2 * h / 3; ++y)
                    for (int x = w / 3; x < 2 * w / 3; ++x, ++n)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                out.frameLuma.push_back(n ? sum / n : 0);
                QImage luma(w, h, QImage::Format_Grayscale8);
                for (int y = 0; y < h; ++y)
                    std::copy_n(frame->data[0] + y * frame->linesize[0], w, luma.scanLine(y));
                out.lastFrame = luma;
            } else {
                if (!audioStarted) {
                    audioStarted = true;
                    out.audioStartSeconds = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0.0 : frame->best_effort_timestamp * tb;
                }
                const float *samples = reinterpret_cast<const float *>(frame->data[0]);
                if (frame->format == AV_SAMPLE_FMT_FLTP)
                    out.audio.insert(out.audio.end(), samples, samples + frame->nb_samples);
            }
        }
    };
    while (true) {
        const int r = av_read_frame(format, packet);
        if (r < 0) {
            ok = ok && r == AVERROR_EOF;
            break;
        }
        Decoder *d = packet->stream_index == videoIndex ? &video : packet->stream_index == audioIndex ? &audio : nullptr;
        if (d && d->context) {
            if (avcodec_send_packet(d->context, packet) < 0)
                ok = false;
            drain(*d, packet->stream_index);
        }
        av_packet_unref(packet);
    }
    if (video.context) {
        avcodec_send_packet(video.context, nullptr);
        drain(video, videoIndex);
    }
    if (audio.context) {
        avcodec_send_packet(audio.context, nullptr);
        drain(audio, audioIndex);
    }
    out.decodedToEnd = ok;

    // Frames come out of the decoder in presentation order; pair luma with time by sorting both
    // along the times.
    std::vector<std::size_t> order(out.framePts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return out.framePts[a] < out.framePts[b]; });
    std::vector<double> pts, luma;
    for (std::size_t i : order) {
        pts.push_back(out.framePts[i]);
        luma.push_back(out.frameLuma[i]);
    }
    out.framePts = pts;
    out.frameLuma = luma;
    if (!pts.empty()) {
        const double step = pts.size() > 1 ? (pts.back() - pts.front()) / double(pts.size() - 1) : 0.0;
        out.videoSeconds = pts.back() - pts.front() + (lastDuration > 0 ? lastDuration : step);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

double rms(const std::vector<float> &samples, std::size_t from, std::size_t to)
{
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from));
}

double dominantFrequency(const std::vector<float> &samples, int sampleRate, std::size_t from, std::size_t to)
{
    to = std::min(to, samples.size());
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * sampleRate / double(last - first);
}

} // namespace videotest
