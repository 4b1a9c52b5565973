#include "support/FakeLoopbackNode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace test {

FakeLoopbackNode::FakeLoopbackNode(std::string path, std::string card)
    : VideoNode(std::move(path), std::move(card), V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE)
{
    driver = "v4l2 loopback";
    busInfo = "platform:v4l2loopback-000";
}

void FakeLoopbackNode::takeByOtherWriter(bool exclusiveCaps)
{
    m_busy = true;
    // With exclusive caps the module offers a written node only for capture.
    if (exclusiveCaps)
        deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
}

int FakeLoopbackNode::ioctl(unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_S_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        formatCalls.push_back(*f);
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
            return -EINVAL;
        if (m_busy)
            return -EBUSY;
        v4l2_pix_format &pix = f->fmt.pix;
        if (pix.width < 2 || pix.height < 2 || pix.width > 8192 || pix.height > 8192)
            return -EINVAL;
        if (pix.pixelformat != V4L2_PIX_FMT_YUYV)
            pix.pixelformat = V4L2_PIX_FMT_YUYV;
        pix.field = V4L2_FIELD_NONE;
        pix.bytesperline = pix.width * 2;
        pix.sizeimage = pix.bytesperline * pix.height;
        format = pix;
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto *f = static_cast<v4l2_format *>(arg);
        if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || !format)
            return -EINVAL;
        f->fmt.pix = *format;
        return 0;
    }
    case VIDIOC_S_PARM: {
        auto *p = static_cast<v4l2_streamparm *>(arg);
        rateCalls.push_back(*p);
        if (p->type != V4L2_BUF_TYPE_VIDEO_OUTPUT || p->parm.output.timeperframe.numerator == 0
            || p->parm.output.timeperframe.denominator == 0)
            return -EINVAL;
        return 0;
    }
    default:
        return VideoNode::ioctl(request, arg);
    }
}

long FakeLoopbackNode::write(const void *data, std::size_t size)
{
    if (m_busy)
        return -EBUSY;
    if (!format)
        return -EINVAL;
    // The module copies at most one frame per call.
    const std::size_t taken = std::min<std::size_t>(size, format->sizeimage);
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    frames.emplace_back(bytes, bytes + taken);
    return long(taken);
}

} // namespace test
