#include "video/RecordingRemux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_abandoned{false};

// The copies being written now, by their paths.
std::mutex g_activeMutex;
std::set<QString> g_active;

QString temporaryPathFor(const QFileInfo &info)
{
    // Beside the recording, so that the rename stays on one file system, and hidden, so that a
    // rewrite cut short by a crash leaves nothing that looks like a second recording.
    return info.dir().filePath(QStringLiteral(".%1.rewrite").arg(info.fileName()));
}

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

// The new file must be on the disk before it replaces the old one, or a power cut right after the
// rename could leave neither.
bool syncPath(const QByteArray &path, int flags)
{
    const int fd = ::open(path.constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

struct Contexts {
    AVFormatContext *in = nullptr;
    AVFormatContext *out = nullptr;
    AVPacket *packet = nullptr;
    ~Contexts()
    {
        av_packet_free(&packet);
        avformat_close_input(&in);
        if (out) {
            avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

int copy(Contexts &c, const QByteArray &source, const QByteArray &target, const char *muxer, bool failAfterHeader,
         QString &stage)
{
    stage = QStringLiteral("读取");
    int r = avformat_open_input(&c.in, source.constData(), nullptr, nullptr);
    if (r < 0)
        return r;
    stage = QStringLiteral("创建");
    if ((r = avformat_alloc_output_context2(&c.out, nullptr, muxer, target.constData())) < 0)
        return r;
    for (unsigned i = 0; i < c.in->nb_streams; ++i) {
        const AVStream *from = c.in->streams[i];
        AVStream *to = avformat_new_stream(c.out, nullptr);
        if (!to)
            return AVERROR(ENOMEM);
        if ((r = avcodec_parameters_copy(to->codecpar, from->codecpar)) < 0)
            return r;
        to->codecpar->codec_tag = 0;
        to->time_base = from->time_base;
        to->avg_frame_rate = from->avg_frame_rate;
        to->sample_aspect_ratio = from->sample_aspect_ratio;
        to->disposition = from->disposition;
    }
    if ((r = avio_open(&c.out->pb, target.constData(), AVIO_FLAG_WRITE)) < 0)
        return r;
    // The index is moved in front of the pictures once they are written, so that a player reading
    // the file as it arrives (a share, a web page) starts at once; it costs one more pass over a file
    // the system has just read and still holds in memory.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    stage = QStringLiteral("写入");
    r = avformat_write_header(c.out, &options);
    av_dict_free(&options);
    if (r < 0)
        return r;
    if (failAfterHeader)
        return AVERROR(EIO);
    c.packet = av_packet_alloc();
    if (!c.packet)
        return AVERROR(ENOMEM);
    for (;;) {
        if (g_abandoned.load())
            return AVERROR_EXIT;
        stage = QStringLiteral("读取");
        r = av_read_frame(c.in, c.packet);
        if (r == AVERROR_EOF)
            break;
        if (r < 0)
            return r;
        const AVStream *from = c.in->streams[c.packet->stream_index];
        av_packet_rescale_ts(c.packet, from->time_base, c.out->streams[c.packet->stream_index]->time_base);
        c.packet->pos = -1;
        stage = QStringLiteral("写入");
        r = av_interleaved_write_frame(c.out, c.packet);
        av_packet_unref(c.packet);
        if (r < 0)
            return r;
    }
    stage = QStringLiteral("写入");
    if ((r = av_write_trailer(c.out)) < 0)
        return r;
    // Closing does not report a failed last write; flushing first does.
    avio_flush(c.out->pb);
    if (c.out->pb->error < 0)
        return c.out->pb->error;
    return avio_closep(&c.out->pb);
}

} // namespace

bool rewriteWithSingleIndex(const QString &path, const QString &muxer, bool failAfterHeader, QString &error)
{
    const QFileInfo info(path);
    const QString temporary = temporaryPathFor(info);
    {
        std::lock_guard<std::mutex> lock(g_activeMutex);
        g_active.insert(QFileInfo(temporary).absoluteFilePath());
    }
    struct Unlist {
        QString path;
        ~Unlist()
        {
            std::lock_guard<std::mutex> lock(g_activeMutex);
            g_active.erase(path);
        }
    } unlist{QFileInfo(temporary).absoluteFilePath()};
    const QByteArray source = QFile::encodeName(path);
    const QByteArray target = QFile::encodeName(temporary);
    QString stage;
    int r = 0;
    {
        Contexts contexts;
        r = copy(contexts, source, target, muxer.toUtf8().constData(), failAfterHeader, stage);
    }
    if (r >= 0 && g_abandoned.load())
        r = AVERROR_EXIT;
    if (r >= 0 && !syncPath(target, O_RDONLY)) {
        r = AVERROR(errno ? errno : EIO);
        stage = QStringLiteral("写入");
    }
    if (r >= 0 && std::rename(target.constData(), source.constData()) != 0) {
        r = AVERROR(errno);
        stage = QStringLiteral("替换");
    }
    if (r < 0) {
        QFile::remove(temporary);
        error = QStringLiteral("%1 %2 失败: %3").arg(stage, temporary, avError(r));
        return false;
    }
    syncPath(QFile::encodeName(info.absolutePath()), O_RDONLY | O_DIRECTORY);
    return true;
}

void abandonSingleIndexRewrites()
{
    g_abandoned.store(true);
}

void removeStaleRewrites(const QString &directory)
{
    const QDir dir(directory);
    const QStringList names =
        dir.entryList({QStringLiteral(".*.rewrite")}, QDir::Files | QDir::Hidden | QDir::System);
    std::lock_guard<std::mutex> lock(g_activeMutex);
    for (const QString &name : names) {
        const QString path = QFileInfo(dir.filePath(name)).absoluteFilePath();
        if (g_active.count(path) == 0 && QFile::remove(path))
            qDebug() << "[CameraRecorder] 已删除中断的录制整理副本:" << path;
    }
}
