#include "support/FakeLoopbackNode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace test {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::uint32_t kMaxSize = 8192; // the module's max_width and max_height

std::size_t pageAligned(std::size_t size)
{
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

} // namespace

FakeLoopbackNode::FakeLoopbackNode(std::string path, std::string card, Module module, bool exclusiveCaps)
    : VideoNode(std::move(path), std::move(card), 0)
    , m_module(module)
    , m_announceAllCaps(!exclusiveCaps)
{
    driver = "v4l2 loopback";
    busInfo = "platform:v4l2loopback-000";
    deviceCaps = currentCaps();
}

std::uint32_t FakeLoopbackNode::currentCaps() const
{
    std::uint32_t caps = V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
    if (m_announceAllCaps)
        return caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT;
    if (m_readyForCapture)
        caps |= V4L2_CAP_VIDEO_CAPTURE;
    if (m_readyForOutput)
        caps |= V4L2_CAP_VIDEO_OUTPUT;
    return caps;
}

std::optional<v4l2_pix_format> FakeLoopbackNode::readerFormat() const
{
    if (!m_readyForCapture)
        return std::nullopt;
    return m_pixFormat;
}

int FakeLoopbackNode::opened()
{
    if (m_openCount >= maxOpeners)
        return -EBUSY;
    ++m_openCount;
    m_openers[caller()] = Role::Unknown;
    return 0;
}

void FakeLoopbackNode::closed()
{
    const auto it = m_openers.find(caller());
    const bool writer = it != m_openers.end() && it->second == Role::Writer;
    if (it != m_openers.end())
        m_openers.erase(it);
    --m_openCount;
    // The last opener takes the format and the buffers with it.
    if (m_openCount == 0 && !m_keepFormat) {
        m_readyForCapture = false;
        m_bufferSize = 0;
    }
    if (writer)
        m_readyForOutput = true;
}

bool FakeLoopbackNode::outputHeldByAnother() const
{
    return std::any_of(m_openers.begin(), m_openers.end(),
                       [this](const auto &opener) { return opener.first != caller() && opener.second == Role::Writer; });
}

int FakeLoopbackNode::allocateBuffers()
{
    return m_bufferSize == 0 ? -EINVAL : 0;
}

int FakeLoopbackNode::setOutputFormat(v4l2_format *f)
{
    v4l2_pix_format &pix = f->fmt.pix;
    // Once a writer has fixed the format every opener gets it back as it is, without alignment.
    if (m_readyForCapture) {
        pix = m_pixFormat;
        return 0;
    }
    std::uint32_t w = std::min(pix.width, kMaxSize);
    std::uint32_t h = std::min(pix.height, kMaxSize);
    if (w < 1)
        w = 640;
    if (h < 1)
        h = 480;
    pix.width = w;
    pix.height = h;
    pix.pixelformat = V4L2_PIX_FMT_YUYV; // the one format modelled
    pix.bytesperline = w * 2;
    pix.sizeimage = pix.bytesperline * h;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (pix.field == V4L2_FIELD_ANY)
        pix.field = V4L2_FIELD_NONE;
    m_pixFormat = pix;
    m_bufferSize = pageAligned(pix.sizeimage);
    pix.sizeimage = std::uint32_t(m_bufferSize);
    return allocateBuffers();
}

int FakeLoopbackNode::streamOn(std::uint32_t type)
{
    switch (type) {
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        if (m_module == Module::V0_13 && outputHeldByAnother())
            return -EBUSY;
        m_openers[caller()] = Role::Writer;
        m_readyForOutput = false;
        if (!m_readyForCapture) {
            if (const int r = allocateBuffers(); r < 0)
                return r;
            m_readyForCapture = true;
        }
        return 0;
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        m_openers[caller()] = Role::Reader;
        return m_readyForCapture ? 0 : -EIO;
    default:
        return -EINVAL;
    }
}

int FakeLoopbackNode::ioctl(unsigned long request, void *arg)
{
    const bool ours = caller() != kOtherProgram;
    switch (request) {
    case VIDIOC_QUERYCAP:
        deviceCaps = currentCaps();
        return VideoNode::ioctl(request, arg);
    case VIDIOC_S_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        if (ours)
            formatCalls.push_back(*f);
        if (f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT)
            return setOutputFormat(f);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EINVAL;
        if (!m_readyForCapture)
            return -EBUSY;
        if (f->fmt.pix.pixelformat != m_pixFormat.pixelformat)
            return -EINVAL;
        f->fmt.pix = m_pixFormat;
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        if (f->type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            f->fmt.pix = m_pixFormat;
            return 0;
        }
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !m_readyForCapture)
            return -EINVAL;
        f->fmt.pix = m_pixFormat;
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto *p = static_cast<v4l2_streamparm *>(arg);
        if (ours)
            rateCalls.push_back(*p);
        if (p->type != V4L2_BUF_TYPE_VIDEO_OUTPUT && p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return -EPERM; // the module answers -1
        if (p->parm.output.timeperframe.numerator == 0 || p->parm.output.timeperframe.denominator == 0)
            return -EINVAL;
        return 0;
    }
    case VIDIOC_STREAMON: {
        const std::uint32_t type = *static_cast<const int *>(arg);
        if (ours)
            streamOnCalls.push_back(type);
        return streamOn(type);
    }
    case VIDIOC_STREAMOFF:
        return 0;
    default:
        return VideoNode::ioctl(request, arg);
    }
}

long FakeLoopbackNode::write(const void *data, std::size_t size)
{
    if (m_module == Module::V0_13) {
        if (outputHeldByAnother())
            return -EINVAL;
        m_openers[caller()] = Role::Writer;
    }
    m_readyForOutput = false;
    if (!m_readyForCapture) {
        if (const int r = allocateBuffers(); r < 0)
            return r;
        m_readyForCapture = true;
    }
    const std::size_t count = std::min(size, m_bufferSize);
    if (caller() != kOtherProgram) {
        const auto *bytes = static_cast<const std::uint8_t *>(data);
        frames.emplace_back(bytes, bytes + count);
    }
    return long(count);
}

void FakeLoopbackNode::otherProgramWrites(bool streamOnFirst, std::uint32_t width, std::uint32_t height)
{
    m_caller = kOtherProgram;
    if (opened() < 0)
        return;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    ioctl(VIDIOC_S_FMT, &f);
    if (streamOnFirst)
        streamOn(V4L2_BUF_TYPE_VIDEO_OUTPUT);
    const std::vector<std::uint8_t> frame(std::size_t(width) * 2 * height, 0x80);
    write(frame.data(), frame.size());
}

void FakeLoopbackNode::otherProgramCloses()
{
    m_caller = kOtherProgram;
    if (m_openers.count(kOtherProgram))
        closed();
}

void FakeLoopbackNode::takeByOtherWriter(bool exclusiveCaps)
{
    m_announceAllCaps = !exclusiveCaps;
    otherProgramWrites(true);
}

} // namespace test
