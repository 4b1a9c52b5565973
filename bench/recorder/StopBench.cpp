// What stopping a recording costs the GUI thread, and the disk, for a long 1080p recording.
//
//   build/bench/video_recorder_stop_bench/video_recorder_stop_bench
//
// StopAndNextStart: ten seconds of 1080p30 recorded (as fast as the encoder takes the pictures, on
// a clock the bench moves), then the GUI thread's wait in stop(), and in the next start the window
// makes (a fresh recorder with setExternalFrameMode, then start()); then until both files are
// finished.
// FinishTenMinutes: the work that finishing a ten-minute 1080p MPEG-4 recording does after the
// encoder has written its last fragment: the copy that puts a single index in front. The ten
// minutes are made by repeating ten seconds that the recorder wrote (stream copies, fragmented as
// the recorder writes them), so that the file has a recording's size. Its counters: the copy's
// wall time and the bytes it writes beyond the recording itself. Where the copy runs (the GUI
// thread or the encoder's) is what StopAndNextStart shows.

#include "video/CameraRecorder.h"
#include "video/RecordFormat.h"
#include "video/RecordingEncoder.h"
#include "video/RecordingRemux.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A webcam-like picture: a gradient with a moving disc and sensor noise.
std::vector<QImage> scene(int count)
{
    const int width = 1920, height = 1080;
    std::vector<QImage> frames;
    quint32 seed = 12345;
    for (int f = 0; f < count; ++f) {
        QImage image(width, height, QImage::Format_RGB32);
        const int cx = int(width * (0.5 + 0.3 * std::sin(f / 15.0)));
        const int cy = height / 2;
        const int r2 = (height / 5) * (height / 5);
        for (int y = 0; y < height; ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 28) - 8;
                const int dx = x - cx, dy = y - cy;
                const bool disc = dx * dx + dy * dy < r2;
                line[x] = qRgb(qBound(0, (disc ? 220 : (x + f * 4) * 255 / 2160) + noise, 255),
                               qBound(0, (disc ? 170 : y * 200 / height + 30) + noise, 255),
                               qBound(0, (disc ? 140 : ((x / 16 + y / 16) & 1) ? 140 : 90) + noise, 255));
            }
        }
        frames.push_back(image);
    }
    return frames;
}

const std::vector<QImage> &frames1080()
{
    static const std::vector<QImage> frames = scene(24);
    return frames;
}

std::shared_ptr<std::atomic<qint64>> g_now = std::make_shared<std::atomic<qint64>>(1'000'000);

std::unique_ptr<CameraRecorder> makeRecorder(const QString &folder)
{
    RecorderEnvironment environment;
    auto now = g_now;
    environment.monotonic = [now] { return now->load(); };
    auto recorder = std::make_unique<CameraRecorder>(nullptr, environment);
    recorder->setOutputDirectory(folder);
    const RecordFormat f = recordFormatFromText(QStringLiteral("mp4"));
    recorder->setMediaFormat(f.format);
    recorder->setFileExtension(f.extension);
    // The window gives the capture format's rate.
    recorder->setSourceFrameRate(30);
    recorder->setExternalFrameMode(true);
    return recorder;
}

// Records `seconds` of 1080p30 as fast as the encoder takes it.
void record(CameraRecorder &recorder, double seconds)
{
    const auto &frames = frames1080();
    const int count = int(seconds * 30);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            *g_now += 33'333;
        for (;;) {
            const int dropped = recorder.refusedFrameCount();
            recorder.pushFrame(frames[std::size_t(i) % frames.size()], qint64(i) * 33'333);
            if (recorder.refusedFrameCount() == dropped)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    *g_now += 33'333;
}

void waitForFiles()
{
    RecordingEncoder::waitForRetired(600'000);
    QCoreApplication::processEvents();
}

void StopAndNextStart(benchmark::State &state)
{
    double stopMs = 0, startMs = 0, finishMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        auto recorder = makeRecorder(dir.path());
        recorder->start();
        record(*recorder, 10.0);
        const auto beforeStop = Clock::now();
        recorder->stop();
        const auto afterStop = Clock::now();
        recorder->setExternalFrameMode(true);
        recorder->start();
        const auto afterStart = Clock::now();
        recorder->stop();
        waitForFiles();
        stopMs = std::chrono::duration<double, std::milli>(afterStop - beforeStop).count();
        startMs = std::chrono::duration<double, std::milli>(afterStart - afterStop).count();
        finishMs = std::chrono::duration<double, std::milli>(Clock::now() - beforeStop).count();
    }
    state.counters["gui_wait_stop_ms"] = stopMs;
    state.counters["gui_wait_next_start_ms"] = startMs;
    state.counters["until_files_done_ms"] = finishMs;
}
BENCHMARK(StopAndNextStart)->Iterations(1)->Unit(benchmark::kMillisecond);

// Repeats the recording's packets `times` over into a fragmented MPEG-4 file laid out as the
// recorder writes one (fragments of a second, the index first and empty).
bool repeatFragmented(const QString &source, const QString &target, int times)
{
    AVFormatContext *in = nullptr;
    if (avformat_open_input(&in, QFile::encodeName(source).constData(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(in, nullptr);
    AVFormatContext *out = nullptr;
    avformat_alloc_output_context2(&out, nullptr, "mp4", QFile::encodeName(target).constData());
    std::vector<qint64> span(in->nb_streams, 0);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream *to = avformat_new_stream(out, nullptr);
        avcodec_parameters_copy(to->codecpar, in->streams[i]->codecpar);
        to->codecpar->codec_tag = 0;
        to->time_base = in->streams[i]->time_base;
    }
    AVPacket *packet = av_packet_alloc();
    // The length of one pass, per stream.
    while (av_read_frame(in, packet) >= 0) {
        qint64 &s = span[std::size_t(packet->stream_index)];
        s = std::max<qint64>(s, packet->pts + std::max<qint64>(packet->duration, 1));
        av_packet_unref(packet);
    }
    avio_open(&out->pb, QFile::encodeName(target).constData(), AVIO_FLAG_WRITE);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "1000000", 0);
    bool ok = avformat_write_header(out, &options) >= 0;
    av_dict_free(&options);
    for (int k = 0; ok && k < times; ++k) {
        av_seek_frame(in, -1, 0, AVSEEK_FLAG_BACKWARD);
        while (ok && av_read_frame(in, packet) >= 0) {
            const int index = packet->stream_index;
            const qint64 shift = span[std::size_t(index)] * k;
            packet->pts += shift;
            packet->dts += shift;
            packet->pos = -1;
            av_packet_rescale_ts(packet, in->streams[index]->time_base, out->streams[index]->time_base);
            ok = av_interleaved_write_frame(out, packet) >= 0;
            av_packet_unref(packet);
        }
    }
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    avio_closep(&out->pb);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

// Ten minutes of 1080p as the recorder leaves them before the finishing copy.
QString tenMinuteFile(const QString &folder)
{
    auto recorder = makeRecorder(folder);
    recorder->start();
    record(*recorder, 10.0);
    const QString tenSeconds = recorder->stop();
    waitForFiles();
    const QString path = QDir(folder).filePath(QStringLiteral("ten_minutes.mp4"));
    if (!repeatFragmented(tenSeconds, path, 60))
        return QString();
    QFile::remove(tenSeconds);
    return path;
}

void FinishTenMinutes(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString source = tenMinuteFile(dir.path());
    if (source.isEmpty()) {
        state.SkipWithError("the ten-minute file could not be made");
        return;
    }
    const QString path = QDir(dir.path()).filePath(QStringLiteral("recording.mp4"));
    double copyMs = 0;
    qint64 extraBytes = 0;
    const qint64 recordingBytes = QFileInfo(source).size();
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(path);
        QFile::copy(source, path);
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        QString why;
        rewriteWithSingleIndex(path, QStringLiteral("mp4"), false, why);
        copyMs = double(timer.nsecsElapsed()) / 1e6;
        // The copy writes the whole recording once more.
        extraBytes = QFileInfo(path).size();
    }
    state.counters["recording_mb"] = double(recordingBytes) / 1e6;
    state.counters["finish_copy_ms"] = copyMs;
    state.counters["extra_disk_mb"] = double(extraBytes) / 1e6;
}
BENCHMARK(FinishTenMinutes)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
