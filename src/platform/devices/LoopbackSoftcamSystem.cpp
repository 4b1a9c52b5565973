#include "platform/devices/LoopbackSoftcamSystem.h"

#include "platform/PlatformServices.h"

#include <QDebug>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <utility>

namespace platform {

namespace {

QString errorText(int negativeErrno)
{
    return QString::fromLocal8Bit(std::strerror(-negativeErrno));
}

QString fixedString(const __u8 *bytes, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(bytes);
    return QString::fromUtf8(text, int(strnlen(text, size))).trimmed();
}

// The device number of "videoN", or -1 for any other name.
int videoNumber(const std::string &name)
{
    if (name.rfind("video", 0) != 0 || name.size() == 5)
        return -1;
    int n = 0;
    for (std::size_t i = 5; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// BT.601 in video range (luma 16..235, chroma 16..240), as webcams send it, in 16-bit fixed point.
constexpr int fix(double v)
{
    return int(v * 65536.0 + (v >= 0 ? 0.5 : -0.5));
}
constexpr double kLuma = 219.0 / 255.0;
constexpr double kChroma = 224.0 / 255.0;
constexpr int kYR = fix(kLuma * 0.299), kYG = fix(kLuma * 0.587), kYB = fix(kLuma * 0.114);
constexpr int kUR = fix(kChroma * -0.168736), kUG = fix(kChroma * -0.331264), kUB = fix(kChroma * 0.5);
constexpr int kVR = fix(kChroma * 0.5), kVG = fix(kChroma * -0.418688), kVB = fix(kChroma * -0.081312);

inline std::uint8_t luma(int r, int g, int b)
{
    return std::uint8_t(((16 << 16) + kYR * r + kYG * g + kYB * b + (1 << 15)) >> 16);
}

// Chroma of a pixel pair from the pair's sums, so the pair's mean colour decides it.
inline std::uint8_t chroma(int cr, int cg, int cb, int r2, int g2, int b2)
{
    return std::uint8_t(((128 << 17) + cr * r2 + cg * g2 + cb * b2 + (1 << 16)) >> 17);
}

// One picture of width × height 24-bit BGR pixels (rows `stride` bytes apart) into YUYV rows of
// `bytesPerLine`. An odd last pixel shares its chroma with itself.
void bgrToYuyv(const std::uint8_t *bgr, int width, int height, int stride, std::uint8_t *out, int bytesPerLine)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t *src = bgr + std::size_t(y) * std::size_t(stride);
        std::uint8_t *dst = out + std::size_t(y) * std::size_t(bytesPerLine);
        for (int x = 0; x < width; x += 2) {
            const std::uint8_t *p0 = src + x * 3;
            const std::uint8_t *p1 = src + std::min(x + 1, width - 1) * 3;
            const int b0 = p0[0], g0 = p0[1], r0 = p0[2];
            const int b1 = p1[0], g1 = p1[1], r1 = p1[2];
            const int r2 = r0 + r1, g2 = g0 + g1, b2 = b0 + b1;
            std::uint8_t *q = dst + x * 2;
            q[0] = luma(r0, g0, b0);
            q[1] = chroma(kUR, kUG, kUB, r2, g2, b2);
            if (x + 1 < width || x * 2 + 4 <= bytesPerLine) {
                q[2] = luma(r1, g1, b1);
                q[3] = chroma(kVR, kVG, kVB, r2, g2, b2);
            }
        }
    }
}

// The values of one of the module's parameters, one per device in the order of loading.
std::vector<QString> moduleParameter(const char *name)
{
    const std::optional<std::string> text = kernel().readFile(std::string("/sys/module/v4l2loopback/parameters/") + name);
    if (!text)
        return {};
    std::vector<QString> values;
    for (const QString &value : QString::fromStdString(*text).trimmed().split(QLatin1Char(',')))
        values.push_back(value.trimmed());
    return values;
}

// Whether the module was loaded with exclusive_caps for the device that its bus_info numbers
// `nr` ("platform:v4l2loopback-NNN"). 0.12 numbers the devices in the order of loading, the
// parameter's own order; 0.13 and later, which alone carry a version in sysfs, give each the
// number video_nr asks for or else the lowest one free, so the order is worked out from video_nr.
// Unknown counts as no: the capabilities then tell nothing on their own.
bool loadedExclusive(int nr)
{
    if (nr < 0)
        return false;
    int index = nr;
    if (kernel().readFile("/sys/module/v4l2loopback/version")) {
        index = -1;
        std::set<int> taken;
        const std::vector<QString> videoNr = moduleParameter("video_nr");
        for (std::size_t i = 0; i < videoNr.size() && index < 0; ++i) {
            bool ok = false;
            int given = videoNr[i].toInt(&ok);
            if (!ok)
                return false;
            if (given < 0) {
                given = 0;
                while (taken.count(given))
                    ++given;
            }
            taken.insert(given);
            if (given == nr)
                index = int(i);
        }
    }
    const std::vector<QString> exclusive = moduleParameter("exclusive_caps");
    return index >= 0 && std::size_t(index) < exclusive.size() && exclusive[std::size_t(index)] == QLatin1String("Y");
}

int busNumber(const QString &busInfo)
{
    const QLatin1String prefix("platform:v4l2loopback-");
    if (!busInfo.startsWith(prefix))
        return -1;
    bool ok = false;
    const int nr = busInfo.mid(prefix.size()).toInt(&ok);
    return ok ? nr : -1;
}

// The module's version as /sys/module/v4l2loopback/version gives it ("0.14.0"), as major × 1000
// plus minor; 0 where it gives none (0.12 declares none).
int moduleVersion()
{
    const std::optional<std::string> text = kernel().readFile("/sys/module/v4l2loopback/version");
    if (!text)
        return 0;
    const QStringList parts = QString::fromStdString(*text).trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    return parts[0].toInt() * 1000 + parts[1].toInt();
}

// Whether another opener holds the output format of a node on 0.14 or later, which keeps it for
// a writer that has set its format, streaming or not (a paused one, or one that has not begun),
// and refuses everyone else's S_FMT with EBUSY. REQBUFS with no buffers answers EBUSY exactly
// then and otherwise takes and gives back the free format at once, changing nothing; the older
// versions would reinitialise the buffers a reader may be reading, so they are not asked.
// `fd` is not used for writing afterwards: the call leaves its opener on the mapped-buffer road,
// where write() is refused.
bool outputFormatHeldElsewhere(int fd)
{
    v4l2_requestbuffers request{};
    request.count = 0;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    return kernel().ioctl(fd, VIDIOC_REQBUFS, &request) == -EBUSY;
}

enum class Writer { None, Attached, Paused };

// Whether the driver shows another program's writer on the node that `fd` has open, from the
// sides it offers (exclusive_caps) and, where they cannot tell, from its input and capture format.
// `probeFormat`: also ask a token-keeping module (0.14 and later) who holds the output format.
Writer writerOf(int fd, const LoopbackSoftcamSystem::Node &node, bool probeFormat)
{
    KernelAccess &k = kernel();
    v4l2_input input{};
    input.index = 0;
    const int enumerated = k.ioctl(fd, VIDIOC_ENUMINPUT, &input);
    const bool signal = enumerated == 0 && !(input.status & V4L2_IN_ST_NO_SIGNAL);
    if (!node.output && !node.capture) {
        // Only exclusive_caps hides both sides: on 0.13 and later while a writer that said
        // STREAMOFF keeps the node open (the input then reports no signal), on 0.12.7 (whose
        // input never does) after a writer that never said STREAMON has left. Only the second
        // may be taken over.
        return signal ? Writer::None : Writer::Paused;
    }
    // With exclusive_caps, capture alone while a writer is attached; output exactly while none
    // is (0.12.7 and 0.13 offer capture beside it once a writer has left while a reader stays).
    if (!node.output)
        return Writer::Attached;
    if (node.capture && !node.exclusive) {
        // Both sides offered always. The input reports a signal exactly while a writer counts on
        // 0.13 and later (0.14: the output stream is taken; 0.13: ready_for_capture), and always on
        // 0.12.7, whose capture format, though, can only be read once a writer has fixed it; 0.13
        // and later give it to anyone. 0.12.7 keeps it fixed after the writer left for as long as
        // anyone has the node open: a writer that left and one still writing look the same there,
        // and joining a live one would interleave the two programs' frames.
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const int got = k.ioctl(fd, VIDIOC_G_FMT, &format);
        if (signal && got == 0)
            return Writer::Attached;
        // 0.13 refuses the capture format exactly while the node is ready neither for capture nor
        // for output: a writer said STREAMOFF (no writer counts) and has not closed (a writer's
        // close makes it ready for output). A node nobody wrote is ready for output; 0.14 gives
        // the format to anyone here, and 0.12.7's input never reports no signal.
        if (!signal && got == -EINVAL)
            return Writer::Paused;
    }
    // Only 0.14 and later refuse ENUMINPUT (while they offer no capture side); without
    // exclusive_caps their version tells them.
    const bool keepsTokens = enumerated == -ENOTTY || moduleVersion() >= 14;
    if (probeFormat && keepsTokens && outputFormatHeldElsewhere(fd))
        return Writer::Paused;
    return Writer::None;
}

// The node's sides and writer as the driver shows them on `fd` now; false when it is not a
// loopback node. `probeFormat` as for writerOf().
bool readNode(int fd, LoopbackSoftcamSystem::Node &node, bool probeFormat)
{
    v4l2_capability cap{};
    if (kernel().ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0
        || fixedString(cap.driver, sizeof cap.driver) != QLatin1String(LoopbackSoftcamSystem::driverName()))
        return false;
    const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    node.card = fixedString(cap.card, sizeof cap.card);
    node.output = (caps & V4L2_CAP_VIDEO_OUTPUT) != 0;
    node.capture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
    node.exclusive = loadedExclusive(busNumber(fixedString(cap.bus_info, sizeof cap.bus_info)));
    const Writer writer = writerOf(fd, node, probeFormat);
    node.written = writer != Writer::None;
    node.paused = writer == Writer::Paused;
    return true;
}

void warnWrittenElsewhere(const LoopbackSoftcamSystem::Node &node)
{
    QString why;
    if (node.paused)
        why = QStringLiteral(" (写入已暂停或尚未开始, 输出仍归它)");
    else if (node.output && node.capture && !node.exclusive)
        why = QStringLiteral(" (模块未以 exclusive_caps=1 加载, 看不出写入者是否已离开: 关闭打开它的程序后再开启)");
    qWarning().noquote() << "[虚拟摄像头] 回环设备" << QString::fromStdString(node.path) << QStringLiteral("(%1)").arg(node.card)
                         << QStringLiteral("正被其它程序写入") + why;
}

// The device number of a node's path ("/dev/video3": 3).
int pathNumber(const std::string &path)
{
    return videoNumber(path.substr(path.rfind('/') + 1));
}

// What sysfs tells of a node without opening it: the V4L2 core's "name" attribute holds the
// video device's name, which v4l2loopback fills with the card label; only v4l2loopback's devices
// carry "max_openers". Both are readable by anyone.
void describeUnopened(LoopbackSoftcamSystem::Unopened &node)
{
    const std::string folder = "/sys/class/video4linux/" + node.path.substr(node.path.rfind('/') + 1) + "/";
    if (const std::optional<std::string> name = kernel().readFile(folder + "name"))
        node.label = QString::fromStdString(*name).trimmed();
    if (const std::optional<std::string> limit = kernel().readFile(folder + "max_openers")) {
        node.loopback = true;
        node.maxOpeners = QString::fromStdString(*limit).trimmed().toInt();
    }
}

QString unopenedReason(const LoopbackSoftcamSystem::Unopened &node)
{
    switch (LoopbackSoftcamSystem::openRefusal(node)) {
    case LoopbackSoftcamSystem::Refusal::NoPermission:
        return QStringLiteral("%1: 当前用户没有读写它的权限 (需要 video 组的读写权限)").arg(errorText(node.error));
    case LoopbackSoftcamSystem::Refusal::Busy:
        return QStringLiteral("%1: 打开它的程序已达模块允许的数目 (max_openers=%2), 关闭其中的程序后再开启")
            .arg(errorText(node.error))
            .arg(node.maxOpeners);
    case LoopbackSoftcamSystem::Refusal::Other:
        break;
    }
    return errorText(node.error);
}

} // namespace

LoopbackSoftcamSystem::Refusal LoopbackSoftcamSystem::openRefusal(const Unopened &node)
{
    // The file's permissions refuse before the module sees the open; the module itself refuses
    // only an opener beyond its max_openers.
    if (node.error == -EACCES || node.error == -EPERM)
        return Refusal::NoPermission;
    if (node.error == -EBUSY && node.loopback)
        return Refusal::Busy;
    return Refusal::Other;
}

std::vector<LoopbackSoftcamSystem::Node> LoopbackSoftcamSystem::loopbackNodes(std::vector<Unopened> *unopened)
{
    KernelAccess &k = kernel();
    std::vector<std::pair<int, std::string>> names;
    for (const std::string &name : k.listDirectory("/dev")) {
        const int n = videoNumber(name);
        if (n >= 0)
            names.emplace_back(n, name);
    }
    std::sort(names.begin(), names.end());

    std::vector<Node> nodes;
    for (const auto &entry : names) {
        const std::string path = "/dev/" + entry.second;
        const int fd = k.open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0) {
            if (unopened) {
                Unopened node;
                node.path = path;
                node.error = fd;
                describeUnopened(node);
                unopened->push_back(node);
            }
            continue;
        }
        Node node;
        node.path = path;
        const bool loopback = readNode(fd, node, true);
        k.close(fd);
        if (loopback)
            nodes.push_back(node);
    }
    return nodes;
}

int LoopbackSoftcamSystem::openStream(const Node &node, int width, int height, float fps, Stream &stream)
{
    KernelAccess &k = kernel();
    const QString where = QString::fromStdString(node.path);
    const int fd = k.open(node.path, O_RDWR);
    if (fd < 0) {
        qWarning().noquote() << "[虚拟摄像头] 无法打开回环设备" << where << ":" << errorText(fd);
        return -1;
    }
    // The module lets a second writer in beside the first where it can (0.12.7 and 0.13 refuse
    // neither our S_FMT of the same size nor our STREAMON); their frames would interleave. Another
    // program may have come since the node was listed.
    // The output format's holder on 0.14 answers EBUSY to the S_FMT below; asking here would
    // leave this descriptor unable to write.
    Node now = node;
    if (!readNode(fd, now, false) || now.written || !now.output) {
        warnWrittenElsewhere(now);
        k.close(fd);
        return -1;
    }

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = __u32(width);
    format.fmt.pix.height = __u32(height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = __u32(width * 2);
    format.fmt.pix.sizeimage = __u32(width * 2 * height);
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    format.fmt.pix.ycbcr_enc = V4L2_YCBCR_ENC_601;
    format.fmt.pix.quantization = V4L2_QUANTIZATION_LIM_RANGE;
    // Without the magic the V4L2 core clears the encoding and the range before the driver sees
    // them; readers then fall back to the colour space's defaults, which are the same here.
    format.fmt.pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    int r = k.ioctl(fd, VIDIOC_S_FMT, &format);
    v4l2_pix_format &pix = format.fmt.pix;
    // 0.13 refuses another size with EBUSY while a writer counts, which with exclusive_caps and no
    // writer attached is one that left without STREAMOFF while a reader stays (the node then
    // offers both sides); 0.14 refuses it while another opener holds the output format.
    const bool fixedByALeftWriter = r == -EBUSY && now.exclusive && now.capture;
    if (r == -EBUSY && !fixedByALeftWriter) {
        warnWrittenElsewhere(now);
        k.close(fd);
        return -1;
    }
    if (fixedByALeftWriter) {
        format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        if (k.ioctl(fd, VIDIOC_G_FMT, &format) < 0)
            pix = v4l2_pix_format{};
    }
    if (fixedByALeftWriter || (r == 0 && (pix.width != __u32(width) || pix.height != __u32(height)))) {
        // The module gives back the format a writer fixed for as long as anyone has the node open.
        qWarning().noquote() << QStringLiteral("[虚拟摄像头] 回环设备 %1 的格式已固定为 %2x%3 (仍有程序打开它), 不接受 %4x%5")
                                    .arg(where)
                                    .arg(pix.width)
                                    .arg(pix.height)
                                    .arg(width)
                                    .arg(height);
        k.close(fd);
        return -1;
    }
    if (r < 0 || pix.pixelformat != V4L2_PIX_FMT_YUYV || pix.bytesperline < __u32(width * 2)) {
        qWarning().noquote() << QStringLiteral("[虚拟摄像头] 回环设备 %1 不接受 YUYV %2x%3: %4")
                                    .arg(where)
                                    .arg(width)
                                    .arg(height)
                                    .arg(r < 0 ? errorText(r)
                                               : QStringLiteral("驱动给出 %1x%2").arg(pix.width).arg(pix.height));
        k.close(fd);
        return -1;
    }

    // The rate only tells readers what to expect; the pictures flow without it.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    parm.parm.output.timeperframe.numerator = 1;
    parm.parm.output.timeperframe.denominator = __u32(std::max(1, int(fps + 0.5f)));
    r = k.ioctl(fd, VIDIOC_S_PARM, &parm);
    if (r < 0)
        qWarning().noquote() << "[虚拟摄像头] 回环设备" << where << "不接受帧率" << fps << ":" << errorText(r);

    // Frames go out by write(), which every version takes as a frame of exactly the count
    // written. 0.12.7 takes an opener for the writer only on STREAMON of the output queue, and
    // only a writer's close gives the node its output side back; 0.13 counts the writer on
    // STREAMON too. 0.14 and later refuse STREAMON (EINVAL, changing nothing) from an opener that
    // has claimed no buffers, and their first write() claims buffers and stream by itself; a
    // write() after our own REQBUFS would be refused there, so buffers are never asked for.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    r = k.ioctl(fd, VIDIOC_STREAMON, &type);
    if (r < 0 && r != -EINVAL) {
        qWarning().noquote() << "[虚拟摄像头] 回环设备" << where << "无法开始输出 (STREAMON):" << errorText(r);
        k.close(fd);
        return -1;
    }

    stream.fd = fd;
    stream.path = node.path;
    stream.width = width;
    stream.height = height;
    stream.bytesPerLine = int(pix.bytesperline);
    // Exactly the picture: the sizeimage S_FMT answers is the module's page-aligned buffer (before
    // 0.14), while write() hands readers the whole count as the frame's length and their G_FMT
    // the exact size.
    stream.frame.assign(std::size_t(pix.bytesperline) * std::size_t(height), 0);
    return fd;
}

SoftcamSystem::Camera LoopbackSoftcamSystem::scCreateCamera(int width, int height, float fps)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    std::vector<Unopened> unopened;
    std::vector<Node> nodes = loopbackNodes(&unopened);
    // A loopback node this user cannot open is said with the reason, ours among them; where none
    // could be read at all, a node that sysfs cannot tell apart could be the loopback one.
    bool unopenedLoopback = false;
    for (const Unopened &node : unopened) {
        unopenedLoopback = unopenedLoopback || node.loopback;
        if (node.loopback || (nodes.empty() && node.label.isEmpty()))
            qWarning().noquote() << QStringLiteral("[虚拟摄像头] 无法打开 %1 (%2): %3")
                                        .arg(QString::fromStdString(node.path),
                                             node.label.isEmpty() ? QStringLiteral("?") : node.label, unopenedReason(node));
    }
    if (nodes.empty()) {
        if (!unopenedLoopback)
            qWarning().noquote() << "[虚拟摄像头] 没有 v4l2loopback 回环设备 (模块未加载): 可在 设置 -> 修复虚拟摄像头 中加载";
        return nullptr;
    }
    // Ours first, so other programs find the picture under the name they were told; any other
    // free loopback node serves when ours is missing or taken.
    std::stable_partition(nodes.begin(), nodes.end(), [](const Node &n) { return n.card == cardLabel(); });
    for (Node node : nodes) {
        if (!node.output && !node.capture && !node.written) {
            if (!reclaimOutput(node)) {
                qWarning().noquote() << QStringLiteral("[虚拟摄像头] 回环设备 %1 (%2) 既不提供输出也不提供采集 (上一个写入者"
                                                       "关闭后模块没有收回输出): 关闭使用回环设备的程序, 在终端运行 "
                                                       "sudo modprobe -r v4l2loopback 后在 设置 -> 修复虚拟摄像头 中重新加载")
                                            .arg(QString::fromStdString(node.path), node.card);
                continue;
            }
        }
        if (!node.output || node.written) {
            warnWrittenElsewhere(node);
            continue;
        }
        auto stream = std::make_unique<Stream>();
        if (openStream(node, width, height, fps, *stream) < 0)
            continue;
        qDebug().noquote() << "[虚拟摄像头] 写入回环设备" << QString::fromStdString(node.path)
                           << QStringLiteral("(%1) YUYV %2x%3@%4").arg(node.card).arg(width).arg(height).arg(fps);
        std::lock_guard<std::mutex> lock(m_mutex);
        Stream *handle = stream.release();
        m_streams.insert(handle);
        return handle;
    }
    return nullptr;
}

void LoopbackSoftcamSystem::scSendFrame(Camera camera, const void *pixels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto *stream = static_cast<Stream *>(camera);
    if (!pixels || m_streams.count(stream) == 0 || stream->gone)
        return;
    const int stride = (stream->width * 3 + 3) & ~3;
    bgrToYuyv(static_cast<const std::uint8_t *>(pixels), stream->width, stream->height, stride, stream->frame.data(),
              stream->bytesPerLine);
    const long written = kernel().write(stream->fd, stream->frame.data(), stream->frame.size());
    if (written == long(stream->frame.size()))
        return;
    if (written == -ENODEV || written == -ENXIO)
        stream->gone = true;
    if (!stream->failureReported) {
        stream->failureReported = true;
        stream->failure = QStringLiteral("写入回环设备 %1 失败: %2")
                              .arg(QString::fromStdString(stream->path),
                                   written < 0 ? errorText(int(written)) : QStringLiteral("只写入 %1 字节").arg(written));
        if (stream->gone)
            stream->failure += QStringLiteral(" 设备已消失, 之后的画面不再发送");
        qWarning().noquote() << "[虚拟摄像头]" << stream->failure;
    }
}

QString LoopbackSoftcamSystem::scTakeSendFailure(Camera camera)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto *stream = static_cast<Stream *>(camera);
    if (m_streams.count(stream) == 0)
        return QString();
    return std::exchange(stream->failure, QString());
}

bool LoopbackSoftcamSystem::reclaimOutput(Node &node)
{
    KernelAccess &k = kernel();
    const int fd = k.open(node.path, O_RDWR);
    if (fd < 0)
        return false;
    // 0.12.7 marks the opener as the writer before its buffer allocation fails (no format is
    // set, so it fails), and a writer's close gives the output side back. Later versions leave a
    // node offering neither side only while a paused writer holds it, which the caller keeps off.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (k.ioctl(fd, VIDIOC_STREAMON, &type) == 0)
        k.ioctl(fd, VIDIOC_STREAMOFF, &type);
    k.close(fd);
    for (const Node &now : loopbackNodes()) {
        if (now.path != node.path)
            continue;
        if (!now.output)
            return false;
        qWarning().noquote() << QStringLiteral("[虚拟摄像头] 回环设备 %1 (%2) 既不提供输出也不提供采集: 已收回输出")
                                    .arg(QString::fromStdString(node.path), node.card);
        node = now;
        return true;
    }
    return false;
}

bool LoopbackSoftcamSystem::reclaimVirtualCamera(const QString &name)
{
    bool reclaimed = false;
    for (Node node : loopbackNodes()) {
        if (node.card.contains(name, Qt::CaseInsensitive) && !node.output && !node.capture && !node.written)
            reclaimed = reclaimOutput(node) || reclaimed;
    }
    return reclaimed;
}

SoftcamSystem::DeviceState LoopbackSoftcamSystem::virtualCameraState(const QString &name)
{
    DeviceState state = DeviceState::Missing;
    // The most usable of the nodes with the name decides, as a start takes any of them.
    const auto see = [&state](DeviceState seen) {
        if (int(seen) < int(state))
            state = seen;
    };
    std::vector<Unopened> unopened;
    for (const Node &node : loopbackNodes(&unopened)) {
        if (node.card.contains(name, Qt::CaseInsensitive))
            see(node.written ? DeviceState::WrittenElsewhere : node.output ? DeviceState::Writable : DeviceState::NeedsReload);
    }
    for (const Unopened &node : unopened) {
        if (!node.loopback || !node.label.contains(name, Qt::CaseInsensitive))
            continue;
        switch (openRefusal(node)) {
        case Refusal::NoPermission: see(DeviceState::NoPermission); break;
        case Refusal::Busy: see(DeviceState::Busy); break;
        case Refusal::Other: break;
        }
    }
    return state;
}

void LoopbackSoftcamSystem::scDeleteCamera(Camera camera)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto *stream = static_cast<Stream *>(camera);
    if (m_streams.erase(stream) == 0)
        return;
    // 0.13 keeps counting a writer that closes without STREAMOFF for as long as anyone else has
    // the node open, and then refuses the next start at another size.
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    kernel().ioctl(stream->fd, VIDIOC_STREAMOFF, &type);
    kernel().close(stream->fd);
    delete stream;
}

bool LoopbackSoftcamSystem::videoInputFriendlyNames(const std::function<bool(const QString &name)> &visit)
{
    // Other programs list a node this user cannot open as well; its label is read from sysfs.
    std::vector<Unopened> unopened;
    std::vector<std::pair<int, QString>> names;
    for (const Node &node : loopbackNodes(&unopened))
        names.emplace_back(pathNumber(node.path), node.card);
    for (const Unopened &node : unopened) {
        if (node.loopback)
            names.emplace_back(pathNumber(node.path), node.label);
    }
    std::stable_sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : names) {
        if (visit(entry.second))
            break;
    }
    return !names.empty();
}

SoftcamSystem::Run LoopbackSoftcamSystem::runProgram(const QString &program, const QStringList &arguments, int timeoutMs)
{
    Run run;
    if (QStandardPaths::findExecutable(program).isEmpty())
        return run;
    auto *process = new QProcess;
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments);
    if (!process->waitForStarted()) {
        run.outcome = Run::Outcome::NotStarted;
        run.errorOutput = process->errorString();
        delete process;
        return run;
    }
    if (!process->waitForFinished(timeoutMs)) {
        // Deleting the object would end the process; it goes once the process has ended by itself.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        run.outcome = Run::Outcome::TimedOut;
        return run;
    }
    run.outcome = process->exitStatus() == QProcess::NormalExit ? Run::Outcome::Finished : Run::Outcome::NotStarted;
    run.exitCode = process->exitCode();
    run.errorOutput = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
    if (run.outcome == Run::Outcome::NotStarted && run.errorOutput.isEmpty())
        run.errorOutput = process->errorString();
    delete process;
    return run;
}

namespace {

// Whether a file of the module (v4l2loopback.ko, or compressed: .ko.xz, .ko.zst, .ko.gz) lies in
// the tree below `folder`. Module files and depmod's lists carry a dot in their names and the
// folders they lie in do not; the links build and source lead into the kernel's sources.
bool holdsModuleFile(KernelAccess &k, const std::string &folder, int depth)
{
    for (const std::string &name : k.listDirectory(folder)) {
        if (name == "v4l2loopback.ko" || name.rfind("v4l2loopback.ko.", 0) == 0)
            return true;
        if (depth > 0 && name.find('.') == std::string::npos && name != "build" && name != "source"
            && holdsModuleFile(k, folder + "/" + name, depth - 1))
            return true;
    }
    return false;
}

} // namespace

SoftcamSystem::ModuleState LoopbackSoftcamSystem::loopbackModuleState()
{
    KernelAccess &k = kernel();
    if (!k.listDirectory("/sys/module/v4l2loopback").empty())
        return ModuleState::Loaded;
    std::string release = k.readFile("/proc/sys/kernel/osrelease").value_or(std::string());
    while (!release.empty() && (release.back() == '\n' || release.back() == ' '))
        release.pop_back();
    if (release.empty())
        return ModuleState::Unknown;
    const std::string folder = "/lib/modules/" + release;
    // One line per module, its path first ("updates/dkms/v4l2loopback.ko: videodev.ko"), the file
    // maybe compressed (".ko.xz"); built-in modules are listed by path alone.
    const auto lists = [](const std::string &text) {
        for (std::size_t at = text.find("v4l2loopback.ko"); at != std::string::npos;
             at = text.find("v4l2loopback.ko", at + 1)) {
            if (at == 0 || text[at - 1] == '/' || text[at - 1] == '\n')
                return true;
        }
        return false;
    };
    if (lists(k.readFile(folder + "/modules.dep").value_or(std::string()))
        || lists(k.readFile(folder + "/modules.builtin").value_or(std::string())))
        return ModuleState::Installed;
    // A module put there by hand before depmod ran is still there to be loaded; a kernel without
    // a module tree (a container's, a live system's) has none to load: modprobe answers "not
    // found in directory /lib/modules/<release>".
    if (holdsModuleFile(k, folder, 8))
        return ModuleState::Installed;
    return ModuleState::Missing;
}

} // namespace platform
