/*
 * Decodes media files with FFmpeg and measures what comes out: picture times, brightness, painted
 * numbers, sound samples, clicks and silences. The probing functions share one path: open the
 * file, feed packets to a Decoder, drain the frames that are ready, then send a null packet to
 * flush the rest. FFmpeg's log goes through one process-wide callback into a list chosen per
 * thread; WarningScope sets that list for the length of a probe and then adds it to a shared list,
 * which takeProbeWarnings empties. paintMark and readMark must agree on the cell layout, so both
 * take it from markCell.
 */
#include "MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <cstdarg>

#include <QFile>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

namespace videotest {

namespace {

// Guards g_warnings, which probes on different threads may fill.
std::mutex g_warningsMutex;
QStringList g_warnings;
// Null while no probe runs on this thread; the log callback then collects nothing. Lines logged
// from another thread do not reach this list.
thread_local QStringList *t_collect = nullptr;

void collectWarnings(void *avcl, int level, const char *format, va_list args)
{
    // FFmpeg's levels grow as messages get less serious, so this takes warnings and errors and
    // leaves out info and debug lines.
    if (t_collect && level <= AV_LOG_WARNING) {
        char line[1024];
        int prefix = 1;
        // Formatting uses up a va_list, and the default callback below still needs args, so the
        // line is built from a copy.
        va_list copy;
        va_copy(copy, args);
        av_log_format_line(avcl, level, format, copy, line, sizeof(line), &prefix);
        va_end(copy);
        t_collect->append(QString::fromUtf8(line).trimmed());
    }
    av_log_default_callback(avcl, level, format, args);
}

// Collects the warnings of one probe on this thread.
class WarningScope {
public:
    // Keeps a reference, so the list must outlive the scope. Only one scope may be active per
    // thread: the destructor sets the pointer to null, not back to an earlier list.
    explicit WarningScope(QStringList &into, const QString &path) : m_into(into), m_path(path)
    {
        // The log callback is global to the process, so it is installed once and stays; t_collect
        // alone decides whether a line is kept.
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(collectWarnings); });
        t_collect = &m_into;
    }
    ~WarningScope()
    {
        t_collect = nullptr;
        // The lock is taken only here, at the end of a probe; while lines are collected the list
        // belongs to this thread alone.
        std::lock_guard<std::mutex> lock(g_warningsMutex);
        for (const QString &w : m_into)
            g_warnings.append(m_path + QStringLiteral(": ") + w);
    }

private:
    QStringList &m_into;
    QString m_path;
};

// Owns one codec context. The context stays null when no decoder exists for the codec, but is set
// when avcodec_open2 fails, so a non-null context does not prove that open succeeded.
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
        // Tells the decoder the unit of the packet times, which it needs when it has to adjust
        // timestamps itself, as when it drops leading sound samples.
        context->pkt_timebase = stream->time_base;
        return avcodec_open2(context, codec, nullptr) >= 0;
    }
};

// One bit per cell, so a mark holds 0 to 1023; higher bits are not painted.
constexpr int kMarkCells = 10;

// The band of the picture that holds cell `k` of the mark.
QRect markCell(int width, int height, int k)
{
    // The band is the bottom quarter. At 640x480, cell 3 starts at x 192, y 360 and is 64 wide and
    // 120 high.
    const int top = height - height / 4;
    return QRect(k * width / kMarkCells, top, width / kMarkCells, height / 4);
}

// Reads back the number from paintMark: cell k gives bit k, so white cells 0 and 2 mean 5. It
// takes the first plane as 8-bit luma.
int readMark(const AVFrame *frame)
{
    int number = 0;
    for (int k = 0; k < kMarkCells; ++k) {
        // The inner half of the cell, clear of what the encoder blurs at its edges.
        const QRect cell = markCell(frame->width, frame->height, k);
        // A 64x120 cell shrinks to its middle 32x60. QRect's right and bottom are inclusive, hence
        // the <= in the loops.
        const QRect inner = cell.adjusted(cell.width() / 4, cell.height() / 4, -cell.width() / 4, -cell.height() / 4);
        double sum = 0;
        int n = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y)
            for (int x = inner.left(); x <= inner.right(); ++x, ++n)
                sum += frame->data[0][y * frame->linesize[0] + x];
        // n is 0 when the picture is too small for the cell to hold a pixel; the bit then stays 0.
        if (n && sum / n > 128)
            number |= 1 << k;
    }
    return number;
}

} // namespace

// Paints zero bits black as well, so the picture's own content in the band cannot be read as a set
// bit.
void paintMark(QImage &image, int number)
{
    QPainter painter(&image);
    for (int k = 0; k < kMarkCells; ++k)
        painter.fillRect(markCell(image.width(), image.height(), k), (number >> k) & 1 ? Qt::white : Qt::black);
}

QStringList takeProbeWarnings()
{
    // The swap leaves the shared list empty, so a warning is handed out once.
    std::lock_guard<std::mutex> lock(g_warningsMutex);
    QStringList taken;
    taken.swap(g_warnings);
    return taken;
}

// Decodes the first video and the first audio stream to the end. The scope starts before the file
// is opened, so warnings from opening are collected too.
ProbedFile probeFile(const QString &path)
{
    ProbedFile out;
    WarningScope scope(out.warnings, path);
    QFile file(path);
    // Read straight from the file, so the head is there even when FFmpeg cannot open it.
    if (file.open(QIODevice::ReadOnly))
        out.head = file.read(16);

    AVFormatContext *format = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close.
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    out.opened = true;
    avformat_find_stream_info(format, nullptr);

    int videoIndex = -1;
    int audioIndex = -1;
    // Counts all video and audio streams, but remembers only the first of each kind for decoding.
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
    std::map<int, qint64> lastDts;
    double lastDuration = 0;
    // Takes the frames the decoder has ready; the loop ends when it wants more input, is finished
    // or fails. The one frame object is reused, so what must last is copied out.
    const auto drain = [&](Decoder &d, int index) {
        while (avcodec_receive_frame(d.context, frame) >= 0) {
            const AVStream *st = format->streams[index];
            const double tb = av_q2d(st->time_base);
            if (index == videoIndex) {
                const qint64 pts = frame->best_effort_timestamp;
                // A picture without a time counts as 0, which keeps framePts, frameLuma and
                // frameMarks the same length.
                out.framePts.push_back(pts == AV_NOPTS_VALUE ? 0.0 : pts * tb);
                lastDuration = frame->pkt_duration * tb;
                const int w = frame->width, h = frame->height;
                double sum = 0;
                int n = 0;
                // Mean luma of the middle third both ways: rows 160 to 319 of 480. The mark's band
                // starts at row 360, so the painted number does not affect it.
                for (int y = h / 3; y < 2 * h / 3; ++y)
                    for (int x = w / 3; x < 2 * w / 3; ++x, ++n)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                out.frameLuma.push_back(n ? sum / n : 0);
                out.frameMarks.push_back(readMark(frame));
                QImage luma(w, h, QImage::Format_Grayscale8);
                // Copied row by row because the decoder's rows and QImage's rows may carry
                // different padding.
                for (int y = 0; y < h; ++y)
                    std::copy_n(frame->data[0] + y * frame->linesize[0], w, luma.scanLine(y));
                out.lastFrame = luma;
            } else {
                if (!audioStarted) {
                    audioStarted = true;
                    out.audioStartSeconds = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0.0 : frame->best_effort_timestamp * tb;
                }
                const float *samples = reinterpret_cast<const float *>(frame->data[0]);
                // Planar float keeps one channel per plane, so this stores the first channel only.
                // Other sample formats add nothing to audio.
                if (frame->format == AV_SAMPLE_FMT_FLTP)
                    out.audio.insert(out.audio.end(), samples, samples + frame->nb_samples);
            }
        }
    };
    while (true) {
        const int r = av_read_frame(format, packet);
        if (r < 0) {
            // End of file is the normal way out; another read error means the file was not decoded
            // to its end.
            ok = ok && r == AVERROR_EOF;
            break;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            const auto last = lastDts.find(packet->stream_index);
            // Equal times count as well: dts 3 after 3 in one stream gives a warning. Streams are
            // compared separately, since their packets are interleaved.
            if (last != lastDts.end() && packet->dts <= last->second)
                out.warnings.append(QStringLiteral("non monotonically increasing dts in stream %1: %2 after %3")
                                        .arg(packet->stream_index)
                                        .arg(packet->dts)
                                        .arg(last->second));
            lastDts[packet->stream_index] = packet->dts;
        }
        // Packets of further streams get no decoder and are dropped.
        Decoder *d = packet->stream_index == videoIndex ? &video : packet->stream_index == audioIndex ? &audio : nullptr;
        if (d && d->context) {
            if (avcodec_send_packet(d->context, packet) < 0)
                ok = false;
            // Draining after each send makes room in the decoder, which could otherwise refuse the
            // next packet.
            drain(*d, packet->stream_index);
        }
        av_packet_unref(packet);
    }
    // The null packet makes the decoder give up frames it still holds back for reordering; without
    // it the last pictures could be missing.
    if (video.context) {
        avcodec_send_packet(video.context, nullptr);
        drain(video, videoIndex);
    }
    if (audio.context) {
        avcodec_send_packet(audio.context, nullptr);
        drain(audio, audioIndex);
    }
    out.decodedToEnd = ok;
    // Players and converters time the pictures on the frame rate the file states: two pictures on
    // one tick of it collide there (FFmpeg's "non monotonically increasing dts").
    const AVRational rate = videoIndex >= 0 ? av_guess_frame_rate(format, format->streams[videoIndex], nullptr)
                                            : AVRational{0, 1};

    // Frames come out of the decoder in presentation order; pair luma with time by sorting both
    // along the times.
    std::vector<std::size_t> order(out.framePts.size());
    // Sorts indexes, not times, so that one order can be applied to times, luma and marks alike.
    // Equal times keep the order of decoding.
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return out.framePts[a] < out.framePts[b]; });
    std::vector<double> pts, luma;
    std::vector<int> marks;
    for (std::size_t i : order) {
        pts.push_back(out.framePts[i]);
        luma.push_back(out.frameLuma[i]);
        marks.push_back(out.frameMarks[i]);
    }
    out.framePts = pts;
    out.frameLuma = luma;
    out.frameMarks = marks;
    if (rate.num > 0 && rate.den > 0) {
        for (std::size_t i = 1; i < pts.size(); ++i) {
            // Rounds both times to ticks of the stated rate. At 30 fps, pictures at 0.100 s and
            // 0.110 s give 3.0 and 3.3, both tick 3, and are reported.
            const qint64 before = std::llrint(pts[i - 1] * av_q2d(rate));
            const qint64 tick = std::llrint(pts[i] * av_q2d(rate));
            if (tick <= before)
                out.warnings.append(QStringLiteral("non monotonically increasing dts at %1/%2 fps: %3 >= %4 (picture %5)")
                                        .arg(rate.num)
                                        .arg(rate.den)
                                        .arg(before)
                                        .arg(tick)
                                        .arg(i));
        }
    }
    if (!pts.empty()) {
        // The last picture's own time is added to the span, or the average gap when its duration
        // is unknown: pictures at 0, 0.04 and 0.08 s then make 0.12 s.
        const double step = pts.size() > 1 ? (pts.back() - pts.front()) / double(pts.size() - 1) : 0.0;
        out.videoSeconds = pts.back() - pts.front() + (lastDuration > 0 ? lastDuration : step);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return out;
}

// Returns sorted picture times after a seek. The seek lands on a key frame at or before the wanted
// time, so the list can begin earlier than `seconds`.
std::vector<double> pictureTimesFrom(const QString &path, double seconds, bool *decodedToEnd)
{
    std::vector<double> times;
    QStringList warnings;
    WarningScope scope(warnings, path);
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return times;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    Decoder video;
    bool ok = index >= 0 && video.open(format->streams[index]);
    if (ok) {
        const AVStream *st = format->streams[index];
        // The seek wants ticks of the stream: 1.5 s at a time base of 1/16384 is 24576.
        const qint64 target = qint64(seconds / av_q2d(st->time_base));
        ok = av_seek_frame(format, index, target, AVSEEK_FLAG_BACKWARD) >= 0;
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        const auto drain = [&] {
            while (avcodec_receive_frame(video.context, frame) >= 0) {
                const qint64 pts = frame->best_effort_timestamp;
                // A missing time becomes -1, which sorts to the front and stands apart from a
                // picture at 0.
                times.push_back(pts == AV_NOPTS_VALUE ? -1.0 : pts * av_q2d(st->time_base));
            }
        };
        while (ok) {
            const int r = av_read_frame(format, packet);
            if (r < 0) {
                ok = r == AVERROR_EOF;
                break;
            }
            if (packet->stream_index == index) {
                ok = avcodec_send_packet(video.context, packet) >= 0;
                drain();
            }
            av_packet_unref(packet);
        }
        // Runs after an early stop too, so pictures already sent to the decoder are still
        // returned.
        avcodec_send_packet(video.context, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    std::sort(times.begin(), times.end());
    if (decodedToEnd)
        *decodedToEnd = ok;
    return times;
}

double statedDuration(const QString &path)
{
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return 0;
    avformat_find_stream_info(format, nullptr);
    // FFmpeg gives the duration in microseconds: 2500000 becomes 2.5. An unknown duration gives 0,
    // as does a file that cannot be opened.
    const double seconds = format->duration == AV_NOPTS_VALUE ? 0.0 : format->duration / double(AV_TIME_BASE);
    avformat_close_input(&format);
    return seconds;
}

// Finds when the picture turns bright, when a sound starts after quiet, and which stretches stay
// below `hush`. It needs both a video and an audio stream that open; otherwise nothing is decoded.
MarkTimes findMarks(const QString &path, double level, double hush, double shortestHushS)
{
    MarkTimes out;
    QStringList warnings;
    WarningScope scope(warnings, path);
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(format, nullptr);
    const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    Decoder video, audio;
    bool ok = videoIndex >= 0 && audioIndex >= 0 && video.open(format->streams[videoIndex])
              && audio.open(format->streams[audioIndex]);
    std::vector<std::pair<double, bool>> pictures; // time, bright
    // Quiet is counted from time 0, so a sound in the first second is not taken for a click.
    double quietSince = 0;
    bool loud = false;
    // Sound before the file's time 0 (a frame the decoder was not told to drop) counts too.
    std::optional<double> hushedSince;
    double lastSample = 0;
    // Closes an open hush at t and keeps it only if long enough: with a shortest of 0.5 s, 1.0 to
    // 1.6 is kept and 1.0 to 1.2 dropped. Without an open hush it does nothing.
    const auto hushEnds = [&](double t) {
        if (hushedSince && t - *hushedSince >= shortestHushS)
            out.hushes.emplace_back(*hushedSince, t);
        hushedSince.reset();
    };
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    const auto drain = [&](Decoder &d, int index) {
        const double tb = av_q2d(format->streams[index]->time_base);
        while (avcodec_receive_frame(d.context, frame) >= 0) {
            const double at = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0.0 : frame->best_effort_timestamp * tb;
            if (index == videoIndex) {
                const int w = frame->width, h = frame->height;
                double sum = 0;
                int n = 0;
                for (int y = h / 3; y < 2 * h / 3; ++y)
                    for (int x = w / 3; x < 2 * w / 3; ++x, ++n)
                        sum += frame->data[0][y * frame->linesize[0] + x];
                pictures.emplace_back(at, n && sum / n > 128);
            } else if (frame->format == AV_SAMPLE_FMT_FLTP) {
                const float *samples = reinterpret_cast<const float *>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    // Sample 480 of a frame at 2.0 s and 48000 Hz lies at 2.01 s.
                    const double t = at + double(i) / frame->sample_rate;
                    lastSample = t;
                    if (std::abs(samples[i]) < hush) {
                        if (!hushedSince)
                            hushedSince = t;
                    } else {
                        hushEnds(t);
                    }
                    // A wave dips below the level many times within one sound, so a new click
                    // needs a full second since the last dip. Loud at 2.000, quiet at 2.001 and
                    // loud at 2.002 is one click.
                    if (std::abs(samples[i]) > level) {
                        if (!loud && t - quietSince >= 1.0)
                            out.clicks.push_back(t);
                        loud = true;
                    } else if (loud) {
                        loud = false;
                        quietSince = t;
                    }
                }
            }
        }
    };
    while (ok) {
        const int r = av_read_frame(format, packet);
        if (r < 0) {
            ok = r == AVERROR_EOF;
            break;
        }
        Decoder *d = packet->stream_index == videoIndex ? &video : packet->stream_index == audioIndex ? &audio : nullptr;
        // No check of the context is needed here: the loop runs only if both decoders opened.
        if (d) {
            ok = avcodec_send_packet(d->context, packet) >= 0;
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
    // A hush that lasts to the end of the sound meets no louder sample, so it is closed at the
    // last one.
    hushEnds(lastSample);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    std::sort(pictures.begin(), pictures.end());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // Only the change from dark to bright counts, so a run of bright pictures is one flash at
        // its first. A bright opening picture counts too.
        if (pictures[i].second && (i == 0 || !pictures[i - 1].second))
            out.flashes.push_back(pictures[i].first);
    }
    // Stricter than probeFile: a collected warning also makes this false.
    out.decodedToEnd = ok && warnings.isEmpty();
    return out;
}

// Root mean square over samples from `from` up to but not including `to`, cut to what exists. An
// empty range gives 0; 0.6 and 0.8 give about 0.707.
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

// Estimates the pitch from upward zero crossings, so it suits a single clean tone; noise around
// zero would add crossings and raise the result.
double dominantFrequency(const std::vector<float> &samples, int sampleRate, std::size_t from, std::size_t to)
{
    to = std::min(to, samples.size());
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        // Zero belongs to the upper side, so a sample of exactly 0 is not counted as two
        // crossings.
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
    }
    // One crossing encloses no full period, and the division below would be by zero.
    if (crossings < 2)
        return 0;
    // n crossings enclose n - 1 periods: at 48000 Hz, crossings at 100, 148 and 196 give 2 * 48000
    // / 96 = 1000 Hz.
    return double(crossings - 1) * sampleRate / double(last - first);
}

} // namespace videotest
