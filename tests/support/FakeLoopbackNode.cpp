/*
 * Answers the opens, ioctls and writes of a v4l2loopback node the way three versions of the module
 * do, each handler switching on m_module. An open stores an Opener under its descriptor, and later
 * calls look that record up through m_caller, which must be set before any handler runs. The older
 * modules keep their state in readiness values and counts, 0.14 in two pools of tokens. The
 * otherProgram methods set m_caller to another program's descriptor and run the same handlers, so
 * both sides share one state. publish() mirrors the module's parameters into the fake kernel's
 * sysfs files.
 */
#include "support/FakeLoopbackNode.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace test {

namespace {

constexpr std::size_t kPageSize = 4096;
constexpr std::uint32_t kMaxSize = 8192; // the module's max_width and max_height
constexpr std::uint32_t kBuffers = 2;    // the module's max_buffers

// In m_formatTokens and m_streamTokens a set bit means the token is free; a held token is cleared
// there and set in its holder's Opener instead. Nothing here takes the timeout token, so its bit
// stays set.
constexpr std::uint32_t kTokenCapture = 0x01;
constexpr std::uint32_t kTokenOutput = 0x02;
constexpr std::uint32_t kTokenTimeout = 0x04;
constexpr std::uint32_t kTokenMask = kTokenCapture | kTokenOutput | kTokenTimeout;

// Rounds up to whole pages: 642x480 YUYV is 616320 bytes and gives 618496, while 614400 is already
// 150 pages and stays. Zero stays zero, which allocateBuffers() refuses.
std::size_t pageAligned(std::size_t size)
{
    return (size + kPageSize - 1) / kPageSize * kPageSize;
}

// Every type but capture maps to the output token, so callers have to reject foreign buffer types
// themselves.
std::uint32_t tokenFromType(std::uint32_t type)
{
    return type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? kTokenCapture : kTokenOutput;
}

// What the V4L2 core does to a single-planar format before the driver's S_FMT sees it: the
// fields after `priv` count only when `priv` carries the magic, and invalid colour values fall
// back to the defaults.
void sanitizeFormat(v4l2_format *f)
{
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE && f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
        return;
    v4l2_pix_format &pix = f->fmt.pix;
    // A caller that fills in only size and pixel format leaves priv at 0, so flags, encoding,
    // quantization and transfer function are cleared. colorspace lies before priv and survives.
    if (pix.priv != V4L2_PIX_FMT_PRIV_MAGIC) {
        pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
        const std::size_t offset = offsetof(v4l2_pix_format, priv) + sizeof pix.priv;
        std::memset(reinterpret_cast<char *>(&pix) + offset, 0, sizeof pix - offset);
    }
    // The other three colour fields are read relative to the colour space, so an invalid one
    // resets them all; the checks below handle each field going wrong alone.
    if (pix.colorspace > V4L2_COLORSPACE_DCI_P3) {
        pix.colorspace = V4L2_COLORSPACE_DEFAULT;
        pix.ycbcr_enc = V4L2_YCBCR_ENC_DEFAULT;
        pix.quantization = V4L2_QUANTIZATION_DEFAULT;
        pix.xfer_func = V4L2_XFER_FUNC_DEFAULT;
    }
    if (pix.ycbcr_enc > V4L2_YCBCR_ENC_SMPTE240M)
        pix.ycbcr_enc = V4L2_YCBCR_ENC_DEFAULT;
    if (pix.quantization > V4L2_QUANTIZATION_LIM_RANGE)
        pix.quantization = V4L2_QUANTIZATION_DEFAULT;
    if (pix.xfer_func > V4L2_XFER_FUNC_SMPTE2084)
        pix.xfer_func = V4L2_XFER_FUNC_DEFAULT;
}

// YUYV at the size asked, clamped to the module's limits; the colour fields stay as they came.
void fillYuyv(v4l2_pix_format &pix, std::uint32_t minWidth, std::uint32_t minHeight)
{
    // Zero is replaced before the clamp, otherwise it would become the minimum. A request of
    // 0x10000 becomes 640x8192, with 1280 bytes per line and a sizeimage of 10485760. The largest
    // frame, 8192x8192, takes 134217728 bytes and still fits 32 bits.
    std::uint32_t w = pix.width ? pix.width : 640;
    std::uint32_t h = pix.height ? pix.height : 480;
    w = std::clamp(w, minWidth, kMaxSize);
    h = std::clamp(h, minHeight, kMaxSize);
    pix.width = w;
    pix.height = h;
    pix.pixelformat = V4L2_PIX_FMT_YUYV; // the one format modelled
    pix.bytesperline = w * 2;
    pix.sizeimage = pix.bytesperline * h;
    if (pix.field == V4L2_FIELD_ANY)
        pix.field = V4L2_FIELD_NONE;
}

// Colour fields and field order do not count: two formats differing only there are the same frame,
// and the buffers need no new size.
bool sameFrame(const v4l2_pix_format &a, const v4l2_pix_format &b)
{
    return a.width == b.width && a.height == b.height && a.pixelformat == b.pixelformat;
}

} // namespace

// The base class starts with no capabilities because currentCaps() reads members that exist only
// once the base is built; the body fills them in. Both token pools start full, meaning nobody owns
// either side.
FakeLoopbackNode::FakeLoopbackNode(std::string path, std::string card, Module module, bool exclusiveCaps)
    : VideoNode(std::move(path), std::move(card), 0)
    , m_module(module)
    , m_announceAllCaps(!exclusiveCaps)
    , m_formatTokens(kTokenMask)
    , m_streamTokens(kTokenMask)
{
    driver = "v4l2 loopback";
    busInfo = "platform:v4l2loopback-000";
    deviceCaps = currentCaps();
}

// Works out the capabilities from the present state, so the answer changes as writers come and go.
// With exclusive caps, 0.14 shows exactly one side: output until a writer streams, then capture,
// or capture throughout when the format is kept. The older modules derive each side from its own
// flag and can show both or neither.
std::uint32_t FakeLoopbackNode::currentCaps() const
{
    std::uint32_t caps = V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
    if (m_announceAllCaps)
        return caps | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT;
    if (!old())
        return caps | ((m_streamTokens & kTokenOutput) && !m_keepFormat ? V4L2_CAP_VIDEO_OUTPUT : V4L2_CAP_VIDEO_CAPTURE);
    if (m_readyForCapture)
        caps |= V4L2_CAP_VIDEO_CAPTURE;
    if (m_readyForOutput)
        caps |= V4L2_CAP_VIDEO_OUTPUT;
    return caps;
}

std::optional<v4l2_pix_format> FakeLoopbackNode::readerFormat() const
{
    // A reader that asks without a writer: 0.12.7 refuses, 0.13.2 refuses only the node that
    // offers neither side, 0.14 needs a writer streaming unless it announces both sides.
    switch (m_module) {
    case Module::V0_12_7:
        if (!m_readyForCapture)
            return std::nullopt;
        break;
    case Module::V0_13_2:
        if (!m_readyForCapture && !m_readyForOutput)
            return std::nullopt;
        break;
    case Module::V0_14:
        // The output stream token still being in the pool means that no writer is streaming.
        if (!m_announceAllCaps && (m_streamTokens & kTokenOutput))
            return std::nullopt;
        break;
    }
    return m_pixFormat;
}

// v4l2_loopback_open, every version: the opener count against max_openers comes first.
int FakeLoopbackNode::opened()
{
    // A refused open leaves neither a count nor a record, which keeps m_openCount in step with
    // m_openers.
    if (m_openCount >= m_maxOpeners)
        return -EBUSY;
    ++m_openCount;
    m_openers[caller()] = Opener{};
    return 0;
}

void FakeLoopbackNode::closed()
{
    const auto it = m_openers.find(caller());
    // A descriptor without a record never passed opened(), so there is nothing to give back.
    if (it == m_openers.end())
        return;
    if (old()) {
        // Copied out because the erase destroys the record, and the role is still needed below.
        const Role role = it->second.role;
        m_openers.erase(it);
        --m_openCount;
        // The last close drops the buffers and the capture side unless the format is kept.
        // m_pixFormat itself survives, so the next opener still finds the old size there.
        if (m_openCount == 0 && !m_keepFormat) {
            freeBuffers();
            m_readyForCapture = 0;
        }
        // Output is offered again as soon as the writer leaves, even while a reader keeps the node
        // open.
        if (role == Role::Writer)
            m_readyForOutput = true;
        if (role == Role::Reader && m_module == Module::V0_13_2)
            --m_activeReaders;
        return;
    }
    // 0.14 gives the buffers and the tokens back through REQBUFS with count 0.
    Opener &o = it->second;
    // The release has to come before the erase, since requestBuffers() works on the caller's own
    // record. It also returns the stream token by way of streamOff().
    if (o.formatToken) {
        requestBuffers(o.formatToken == kTokenCapture ? V4L2_BUF_TYPE_VIDEO_CAPTURE : V4L2_BUF_TYPE_VIDEO_OUTPUT, 0);
        m_formatTokens |= o.formatToken;
        o.formatToken = 0;
    }
    m_openers.erase(caller());
    --m_openCount;
    if (m_openCount == 0 && !m_keepFormat)
        freeBuffers();
}

// True when all three bits are back in the pool; the caller's own token counts as an owner too.
bool FakeLoopbackNode::hasNoOwners() const
{
    return (~m_formatTokens & kTokenMask) == 0;
}

// The exclusive-or puts the opener's own token back, so a bit still clear belongs to somebody
// else. With the opener on output and another on capture, the pool is 0x04, becomes 0x06, and the
// missing 0x01 gives true. With the opener alone, 0x05 becomes 0x07 and gives false.
bool FakeLoopbackNode::hasOtherOwners(const Opener &o) const
{
    return (~(m_formatTokens ^ o.formatToken) & kTokenMask) != 0;
}

// Decides whether an opener may use a side under exclusive caps. Capture opens up once a writer
// holds the output stream token, and output is closed to newcomers from then on. An opener already
// holding the side's format token keeps access in both cases.
int FakeLoopbackNode::checkBufferCapability(const Opener &o, std::uint32_t type) const
{
    if (m_announceAllCaps)
        return type == V4L2_BUF_TYPE_VIDEO_CAPTURE || type == V4L2_BUF_TYPE_VIDEO_OUTPUT ? 0 : -EINVAL;
    switch (type) {
    case V4L2_BUF_TYPE_VIDEO_CAPTURE:
        return (o.formatToken & kTokenCapture) || !(m_streamTokens & kTokenOutput) ? 0 : -EINVAL;
    case V4L2_BUF_TYPE_VIDEO_OUTPUT:
        return (o.formatToken & kTokenOutput) || (m_streamTokens & kTokenOutput) ? 0 : -EINVAL;
    default:
        return -EINVAL;
    }
}

int FakeLoopbackNode::allocateBuffers(std::uint32_t sizeimage)
{
    switch (m_module) {
    case Module::V0_12_7:
    case Module::V0_13_2: {
        // The buffer size was set by S_FMT; sizeimage is not consulted here.
        (void)sizeimage;
        // Zero means no format has been set since the buffers were last freed, so a writer that
        // skips S_FMT fails here.
        if (m_bufferSize == 0)
            return -EINVAL;
        const std::size_t image = m_bufferSize * kBuffers;
        // A nonzero m_imageSize means that buffers exist. Asking for the same total again, say 2 x
        // 614400 = 1228800, succeeds whoever else is using the node.
        if (m_imageSize) {
            if (image == m_imageSize)
                return 0;
            // Another size only for a lone user: 0.12.7 counts openers, 0.13.2 writers and readers.
            const bool alone = m_module == Module::V0_12_7 ? m_openCount == 1 : m_readyForCapture + m_activeReaders <= 1;
            if (!alone)
                return -EINVAL;
        }
        m_imageSize = image;
        return 0;
    }
    case Module::V0_14: {
        const std::size_t bufferSize = pageAligned(sizeimage);
        if (bufferSize == 0)
            return -EINVAL;
        // The owner check comes before the size check, so even an unchanged size gives -EBUSY
        // while any format token is held, the caller's included. Callers therefore return their
        // own token first or call this only when there are no owners.
        if (m_imageSize) {
            if (!hasNoOwners())
                return -EBUSY;
            if (bufferSize * kBuffers == m_imageSize)
                return 0;
        }
        m_bufferSize = bufferSize;
        m_imageSize = bufferSize * kBuffers;
        return 0;
    }
    }
    return -EINVAL;
}

// The older modules' first frame or STREAMON: the buffers of the format set, then capture.
int FakeLoopbackNode::readyForCapture()
{
    // Repeated calls cost nothing, so write() can call this for every frame.
    if (m_readyForCapture)
        return 0;
    if (const int r = allocateBuffers(0); r < 0)
        return r;
    m_readyForCapture = 1;
    return 0;
}

// m_pixFormat is left alone. 0.14 can size new buffers from it in requestBuffers(), while the
// older modules need another S_FMT to set m_bufferSize.
void FakeLoopbackNode::freeBuffers()
{
    m_imageSize = 0;
    m_bufferSize = 0;
}

int FakeLoopbackNode::setFormat(v4l2_format *f)
{
    sanitizeFormat(f);
    // The copy is taken after the cleanup but before the handler overwrites the structure with its
    // answer, so the log holds what was asked, refused requests included.
    if (ours())
        formatCalls.push_back(*f);
    int r = -EINVAL;
    switch (m_module) {
    case Module::V0_12_7: r = setFormat0127(f); break;
    case Module::V0_13_2: r = setFormat0132(f); break;
    case Module::V0_14: r = setFormat014(f); break;
    }
    f->fmt.pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    return r;
}

int FakeLoopbackNode::setFormat0127(v4l2_format *f)
{
    v4l2_pix_format &pix = f->fmt.pix;
    // A reader cannot choose a format here: it must name the pixel format already set, and gets
    // the writer's whole format back.
    if (f->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        if (!m_readyForCapture)
            return -EBUSY;
        if (pix.pixelformat != m_pixFormat.pixelformat)
            return -EINVAL;
        pix = m_pixFormat;
        return 0;
    }
    if (f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
        return -EINVAL;
    // Once a writer has fixed the format every opener gets it back as it is, without alignment.
    if (m_readyForCapture) {
        pix = m_pixFormat;
        return 0;
    }
    fillYuyv(pix, 1, 1);
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    // Stored before sizeimage is rounded up, so m_pixFormat keeps the exact frame size while this
    // caller sees the page-aligned one: 616320 against 618496 for 642x480.
    m_pixFormat = pix;
    m_bufferSize = pageAligned(pix.sizeimage);
    pix.sizeimage = std::uint32_t(m_bufferSize);
    return allocateBuffers(pix.sizeimage);
}

int FakeLoopbackNode::setFormat0132(v4l2_format *f)
{
    const bool capture = f->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (!capture && f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
        return -EINVAL;
    v4l2_pix_format &pix = f->fmt.pix;
    // Has to be compared before pix is overwritten below, after which the two would always match.
    const bool change = !sameFrame(m_pixFormat, pix);
    if (m_readyForCapture > 0 || m_activeReaders > 0 || m_keepFormat) {
        pix = m_pixFormat;
        // A differing request is refused only on the side that is in use. With a writer at 640x480
        // and no reader, a capture request for 1280x720 succeeds and returns 640x480, but the same
        // request for output gives -EBUSY.
        if (change && ((m_activeReaders > 0 && capture) || (m_readyForCapture > 0 && !capture)))
            return -EBUSY;
    }
    fillYuyv(pix, 2, 1);
    if (pix.colorspace == V4L2_COLORSPACE_DEFAULT || pix.colorspace > V4L2_COLORSPACE_DCI_P3)
        pix.colorspace = V4L2_COLORSPACE_SRGB;
    m_pixFormat = pix;
    // A capture request on an idle node changes the stored format but not the buffers; only an
    // output request without a streaming writer goes on to size them.
    if (capture || m_readyForCapture)
        return 0;
    m_bufferSize = pageAligned(pix.sizeimage);
    pix.sizeimage = std::uint32_t(m_bufferSize);
    return allocateBuffers(pix.sizeimage);
}

int FakeLoopbackNode::setFormat014(v4l2_format *f)
{
    Opener &o = opener();
    if (checkBufferCapability(o, f->type) < 0)
        return -EINVAL;
    v4l2_pix_format &pix = f->fmt.pix;
    fillYuyv(pix, 2, 1);
    if (pix.colorspace == V4L2_COLORSPACE_DEFAULT || pix.colorspace > V4L2_COLORSPACE_DCI_P3)
        pix.colorspace = V4L2_COLORSPACE_SRGB;
    // The request is replaced by the format in force rather than refused, so the comparison below
    // finds no change and the buffers others use stay untouched.
    if (m_keepFormat || hasOtherOwners(o))
        pix = m_pixFormat;
    // Buffers must be released with a REQBUFS of 0 before the format can be set again.
    if (o.bufferCount > 0)
        return -EBUSY;
    const std::uint32_t token = tokenFromType(f->type);
    // The opener's own token goes back first so that it does not count as an owner below. That
    // lets a lone writer go from 640x480 to 1280x720: no owners remain and allocateBuffers()
    // accepts the new size. If a later step fails, the opener holds no token.
    if (o.formatToken) {
        m_formatTokens |= o.formatToken;
        o.formatToken = 0;
    }
    if (!(m_formatTokens & token))
        return -EBUSY;
    const bool changed = !sameFrame(m_pixFormat, pix);
    // With no owners the allocation runs even for an unchanged frame, as the buffers may have been
    // freed by the last close.
    if (changed || hasNoOwners()) {
        if (const int r = allocateBuffers(pix.sizeimage); r < 0)
            return r;
    }
    // A request that differs only in colour is answered with its own values, but the stored format
    // stays as it was.
    if (changed)
        m_pixFormat = pix;
    o.formatToken = token;
    m_formatTokens &= ~token;
    return 0;
}

int FakeLoopbackNode::getFormat(v4l2_format *f)
{
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE && f->type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
        return -EINVAL;
    // Only capture queries depend on readiness in the older modules; they answer output queries in
    // any state.
    if (f->type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
        if (m_module == Module::V0_12_7 && !m_readyForCapture)
            return -EINVAL;
        if (m_module == Module::V0_13_2 && !m_readyForCapture && !m_readyForOutput)
            return -EINVAL;
    }
    if (!old() && checkBufferCapability(opener(), f->type) < 0)
        return -EINVAL;
    f->fmt.pix = m_pixFormat;
    f->fmt.pix.priv = V4L2_PIX_FMT_PRIV_MAGIC;
    return 0;
}

// Only validates the request; no rate is stored. timeperframe sits at the same offset in the
// capture and output parameters, so reading it through parm.output serves both types.
int FakeLoopbackNode::setRate(v4l2_streamparm *p)
{
    if (!old() && checkBufferCapability(opener(), p->type) < 0)
        return -EINVAL;
    if (p->type != V4L2_BUF_TYPE_VIDEO_OUTPUT && p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return old() ? -EPERM : -EINVAL; // the older modules answer -1
    // 0.14 takes a rate of 0/0 for the default one; the older modules refuse any zero.
    if (old() && (p->parm.output.timeperframe.numerator == 0 || p->parm.output.timeperframe.denominator == 0))
        return -EINVAL;
    return 0;
}

int FakeLoopbackNode::enumInput(v4l2_input *input)
{
    if (!old() && checkBufferCapability(opener(), V4L2_BUF_TYPE_VIDEO_CAPTURE) < 0)
        return -ENOTTY;
    if (input->index != 0)
        return -EINVAL;
    // Saved because the memset clears the whole structure. The memset also supplies the terminator
    // for the name copied below.
    const std::uint32_t index = input->index;
    std::memset(input, 0, sizeof *input);
    input->index = index;
    std::strncpy(reinterpret_cast<char *>(input->name), "loopback", sizeof input->name - 1);
    input->type = V4L2_INPUT_TYPE_CAMERA;
    // 0.12.7 reports a signal whatever the node's state.
    if (m_module == Module::V0_13_2 && !m_readyForCapture)
        input->status |= V4L2_IN_ST_NO_SIGNAL;
    if (m_module == Module::V0_14 && (m_streamTokens & kTokenOutput) && !m_keepFormat)
        input->status |= V4L2_IN_ST_NO_SIGNAL;
    return 0;
}

int FakeLoopbackNode::streamOn(std::uint32_t type)
{
    Opener &o = opener();
    switch (m_module) {
    case Module::V0_12_7:
        if (type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            // The role is what closed() goes by to offer output again when this descriptor goes
            // away.
            o.role = Role::Writer;
            m_readyForOutput = false;
            return readyForCapture();
        }
        if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            o.role = Role::Reader;
            return m_readyForCapture ? 0 : -EIO;
        }
        return -EINVAL;
    case Module::V0_13_2:
        if (type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            // m_readyForCapture counts streaming writers in this version. Only the first needs
            // buffers; streamOff() takes the count down again.
            if (!m_readyForCapture) {
                if (const int r = allocateBuffers(0); r < 0)
                    return r;
            }
            o.role = Role::Writer;
            m_readyForOutput = false;
            ++m_readyForCapture;
            return 0;
        }
        if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            if (!m_readyForCapture)
                return -EIO;
            // This version lets a single reader stream at a time.
            if (m_activeReaders > 0)
                return -EBUSY;
            o.role = Role::Reader;
            ++m_activeReaders;
            return 0;
        }
        return -EINVAL;
    case Module::V0_14: {
        const std::uint32_t token = tokenFromType(type);
        // STREAMON needs buffers requested by this same opener and the format token of this side,
        // so REQBUFS has to come first.
        if (!o.bufferCount || !(o.formatToken & token))
            return -EINVAL;
        // A reader cannot start before a writer streams, unless the format is kept.
        if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE && (m_streamTokens & kTokenOutput) && !m_keepFormat)
            return -EIO;
        if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE && type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
            return -EINVAL;
        // When the stream token is already taken, a repeated STREAMON succeeds and changes
        // nothing.
        if (m_streamTokens & token) {
            o.streamToken = token;
            m_streamTokens &= ~token;
        }
        return 0;
    }
    }
    return -EINVAL;
}

int FakeLoopbackNode::streamOff(std::uint32_t type)
{
    Opener &o = opener();
    switch (m_module) {
    case Module::V0_12_7:
        // Nothing changes on STREAMOFF in this version: a paused writer leaves capture ready until
        // the last descriptor closes.
        return 0;
    case Module::V0_13_2:
        if (type == V4L2_BUF_TYPE_VIDEO_OUTPUT) {
            // The writer's role is kept, so after a pause takes the count from 1 to 0, its next
            // write() passes the role check and readyForCapture() sets it to 1 again.
            if (m_readyForCapture > 0)
                --m_readyForCapture;
            return 0;
        }
        if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            // Clearing the role keeps closed() from lowering m_activeReaders a second time for the
            // same reader.
            if (o.role == Role::Reader) {
                o.role = Role::Unnegotiated;
                --m_activeReaders;
            }
            return 0;
        }
        return -EINVAL;
    case Module::V0_14: {
        const std::uint32_t token = tokenFromType(type);
        // A free format token means nobody uses this side, so there is nothing to stop. Past this
        // point the side has an owner, and a caller without any token gets -EBUSY.
        if (m_formatTokens & token)
            return 0;
        if (!o.formatToken)
            return -EBUSY;
        if (o.formatToken & ~token)
            return -EINVAL;
        if (type != V4L2_BUF_TYPE_VIDEO_CAPTURE && type != V4L2_BUF_TYPE_VIDEO_OUTPUT)
            return -EINVAL;
        if (o.streamToken & token) {
            m_streamTokens |= o.streamToken;
            o.streamToken = 0;
        }
        return 0;
    }
    }
    return -EINVAL;
}

// 0.14's REQBUFS with MMAP memory.
int FakeLoopbackNode::requestBuffers(std::uint32_t type, std::uint32_t count)
{
    Opener &o = opener();
    const std::uint32_t token = tokenFromType(type);
    // An opener bound to one side cannot request buffers for the other until it has given its
    // token back.
    if (o.formatToken & ~token)
        return -EINVAL;
    if (count == 0) {
        // A free token is held just for the length of the release and goes back to the pool below.
        if (m_formatTokens & token) {
            o.formatToken = token;
            m_formatTokens &= ~token;
            o.io = Io::Mmap;
        }
        const int r = streamOff(type);
        o.bufferCount = 0;
        if (o.formatToken) {
            m_formatTokens |= o.formatToken;
            o.formatToken = 0;
        }
        // Once the last owner is gone the agreed buffer count is forgotten, and the next owner
        // chooses afresh.
        if (hasNoOwners())
            m_usedBufferCount = 0;
        return r;
    }
    if (!((m_formatTokens & token) || (o.formatToken & token)))
        return -EBUSY;
    // A second owner has to share the first one's buffers: if the writer was granted 1, a reader
    // asking for 2 gets 1.
    if (hasOtherOwners(o) && m_usedBufferCount > 0)
        count = m_usedBufferCount;
    o.bufferCount = 0;
    count = std::min(count, kBuffers);
    // Only the first owner allocates; later ones use the buffers that exist.
    if (hasNoOwners()) {
        if (const int r = allocateBuffers(m_pixFormat.sizeimage); r < 0)
            return r;
    }
    o.formatToken = token;
    m_formatTokens &= ~token;
    o.io = Io::Mmap;
    m_usedBufferCount = o.bufferCount = count;
    return 0;
}

// 0.14's start_fileio for the output queue.
int FakeLoopbackNode::startFileIo()
{
    Opener &o = opener();
    if (o.formatToken & ~kTokenOutput)
        return -EBUSY;
    // Every write after the first ends here, as file I/O is already running for this opener.
    if (o.streamToken && o.io == Io::File)
        return 0;
    // Another writer is streaming, or this opener has already chosen streaming I/O; the two ways
    // of writing do not mix on one descriptor.
    if (!(m_streamTokens & kTokenOutput) || o.io != Io::None)
        return -EBUSY;
    if (const int r = requestBuffers(V4L2_BUF_TYPE_VIDEO_OUTPUT, kBuffers); r < 0)
        return r;
    if (const int r = streamOn(V4L2_BUF_TYPE_VIDEO_OUTPUT); r < 0)
        return r;
    // Must come after requestBuffers(), which marks the opener as Mmap. Left like that, the next
    // write would miss the early return above and fail with -EBUSY.
    opener().io = Io::File;
    return 0;
}

void FakeLoopbackNode::frameWritten(const void *data, std::size_t count)
{
    if (!ours())
        return;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    frames.emplace_back(bytes, bytes + count);
}

int FakeLoopbackNode::ioctl(unsigned long request, void *arg)
{
    const bool fromUs = ours();
    switch (request) {
    case VIDIOC_QUERYCAP:
        // Refreshed on every query, since the capabilities follow the writers and tokens of the
        // moment.
        deviceCaps = currentCaps();
        return VideoNode::ioctl(request, arg);
    case VIDIOC_S_FMT:
        return setFormat(static_cast<v4l2_format *>(arg));
    case VIDIOC_G_FMT:
        return getFormat(static_cast<v4l2_format *>(arg));
    case VIDIOC_S_PARM: {
        auto *p = static_cast<v4l2_streamparm *>(arg);
        // Logged before the handler runs, so refused calls appear too; the stream logs below work
        // the same way.
        if (fromUs)
            rateCalls.push_back(*p);
        return setRate(p);
    }
    case VIDIOC_ENUMINPUT:
        return enumInput(static_cast<v4l2_input *>(arg));
    case VIDIOC_REQBUFS: {
        auto *r = static_cast<v4l2_requestbuffers *>(arg);
        if (old() || r->memory != V4L2_MEMORY_MMAP)
            return -EINVAL; // the older modules' REQBUFS is not modelled
        const int result = requestBuffers(r->type, r->count);
        // Reports the count granted rather than the one asked for; after a release it is 0.
        r->count = opener().bufferCount;
        return result;
    }
    case VIDIOC_STREAMON: {
        const std::uint32_t type = *static_cast<const int *>(arg);
        if (fromUs)
            streamOnCalls.push_back(type);
        return streamOn(type);
    }
    case VIDIOC_STREAMOFF: {
        const std::uint32_t type = *static_cast<const int *>(arg);
        if (fromUs)
            streamOffCalls.push_back(type);
        return streamOff(type);
    }
    default:
        return VideoNode::ioctl(request, arg);
    }
}

long FakeLoopbackNode::write(const void *data, std::size_t size)
{
    Opener &o = opener();
    switch (m_module) {
    case Module::V0_12_7:
        // Any opener may write in this version: no role is checked, and the first frame makes
        // capture ready.
        m_readyForOutput = false;
        if (const int r = readyForCapture(); r < 0)
            return r;
        break;
    case Module::V0_13_2:
        // An opener that never called STREAMON becomes the writer with its first frame, provided
        // output is free. Anyone still not a writer after this, such as a reader, gets -EINVAL.
        if (o.role == Role::Unnegotiated && m_readyForOutput) {
            if (const int r = streamOn(V4L2_BUF_TYPE_VIDEO_OUTPUT); r < 0)
                return r;
        }
        if (opener().role != Role::Writer)
            return -EINVAL;
        if (const int r = readyForCapture(); r < 0)
            return r;
        break;
    case Module::V0_14:
        if (const int r = startFileIo(); r < 0)
            return r;
        break;
    }
    // A frame larger than the buffer is cut and the short count returned: 700000 bytes into a
    // 614400-byte buffer give 614400.
    const std::size_t count = std::min(size, m_bufferSize);
    frameWritten(data, count);
    return long(count);
}

void FakeLoopbackNode::otherProgramOpens(int program)
{
    m_caller = otherProgram(program);
    if (m_openers.count(m_caller) == 0)
        opened();
}

void FakeLoopbackNode::otherProgramWrites(bool streamOnFirst, std::uint32_t width, std::uint32_t height, int program)
{
    if (!opensAndSetsOutputFormat(width, height, program))
        return;
    const std::vector<std::uint8_t> frame(std::size_t(width) * 2 * height, 0x80);
    if (!streamOnFirst) {
        // Without STREAMON the write itself starts the stream, each version taking its own path
        // inside write().
        write(frame.data(), frame.size());
        return;
    }
    if (m_module == Module::V0_14) {
        // Streaming I/O: buffers, STREAMON, then frames by QBUF (a write() would be EBUSY now).
        requestBuffers(V4L2_BUF_TYPE_VIDEO_OUTPUT, kBuffers);
        streamOn(V4L2_BUF_TYPE_VIDEO_OUTPUT);
        return;
    }
    streamOn(V4L2_BUF_TYPE_VIDEO_OUTPUT);
    write(frame.data(), frame.size());
}

void FakeLoopbackNode::otherProgramSetsFormat(std::uint32_t width, std::uint32_t height, int program)
{
    opensAndSetsOutputFormat(width, height, program);
}

// True means the program has the node open; whether the module accepted the format is not part of
// the result. A program that is already open keeps its descriptor and its role.
bool FakeLoopbackNode::opensAndSetsOutputFormat(std::uint32_t width, std::uint32_t height, int program)
{
    m_caller = otherProgram(program);
    if (m_openers.count(m_caller) == 0 && opened() < 0)
        return false;
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    f.fmt.pix.width = width;
    f.fmt.pix.height = height;
    f.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    setFormat(&f);
    return true;
}

void FakeLoopbackNode::otherProgramPauses(int program)
{
    m_caller = otherProgram(program);
    if (m_openers.count(m_caller))
        streamOff(V4L2_BUF_TYPE_VIDEO_OUTPUT);
}

// Returns the first error met, or 0 once the program streams. 0.14 needs buffers before STREAMON,
// and requesting them also takes the capture token, so no S_FMT is needed.
int FakeLoopbackNode::otherProgramReads(int program)
{
    m_caller = otherProgram(program);
    if (m_openers.count(m_caller) == 0) {
        if (const int r = opened(); r < 0)
            return r;
    }
    if (m_module == Module::V0_14) {
        if (const int r = requestBuffers(V4L2_BUF_TYPE_VIDEO_CAPTURE, kBuffers); r < 0)
            return r;
    }
    return streamOn(V4L2_BUF_TYPE_VIDEO_CAPTURE);
}

void FakeLoopbackNode::otherProgramCloses(int program)
{
    m_caller = otherProgram(program);
    if (m_openers.count(m_caller))
        closed();
}

// Leaves the node as a departed writer does, with that writer's frame size still in m_pixFormat.
// When it is not reclaimable, STREAMON through the kernel gives -EPERM; the otherProgram methods
// call the handlers directly and bypass that hook.
void FakeLoopbackNode::leftWithoutAWriter(bool reclaimable)
{
    otherProgramWrites(false);
    otherProgramCloses();
    if (!reclaimable)
        onIoctl = [](unsigned long request, void *) -> std::optional<int> {
            return request == VIDIOC_STREAMON ? std::optional<int>(-EPERM) : std::nullopt;
        };
}

// The announcement changes and is published before the writer starts, so the parameters already
// match when it streams. With exclusive caps on 0.14 the node then announces capture only.
void FakeLoopbackNode::takeByOtherWriter(bool exclusiveCaps)
{
    m_announceAllCaps = !exclusiveCaps;
    publish();
    otherProgramWrites(true);
}

void FakeLoopbackNode::loadedWithVideoNr(int nr)
{
    m_videoNr = nr;
    publish();
}

bool FakeLoopbackNode::setMaxOpeners(int limit)
{
    // A limit below the number of descriptors already open is refused and nothing changes.
    if (limit < 0 || m_openCount > limit)
        return false;
    m_maxOpeners = limit;
    publish();
    return true;
}

void FakeLoopbackNode::attached(FakeKernel &kernel)
{
    m_kernel = &kernel;
    // The index is one above the highest among the loopback nodes present, 0 for the first. It is
    // not reused: with 0 and 2 left after an unplug, the next node gets 3.
    m_loadIndex = 0;
    for (const std::string &name : kernel.listDirectory("/dev")) {
        auto *other = dynamic_cast<FakeLoopbackNode *>(kernel.node("/dev/" + name));
        if (other && other != this)
            m_loadIndex = std::max(m_loadIndex, other->m_loadIndex + 1);
    }
    publish();
}

void FakeLoopbackNode::publish()
{
    // Before the node is attached there is nowhere to publish; attached() calls this again.
    if (!m_kernel)
        return;
    // All devices are rewritten, not just this one, because the parameter files hold one list for
    // the whole module and a device's number can depend on those loaded before it.
    std::vector<FakeLoopbackNode *> devices;
    for (const std::string &name : m_kernel->listDirectory("/dev")) {
        if (auto *node = dynamic_cast<FakeLoopbackNode *>(m_kernel->node("/dev/" + name)))
            devices.push_back(node);
    }
    std::sort(devices.begin(), devices.end(),
              [](const FakeLoopbackNode *a, const FakeLoopbackNode *b) { return a->m_loadIndex < b->m_loadIndex; });
    // v4l2loopback_init_module: device i gets exclusive_caps[i] and video_nr[i]. 0.12.7's
    // v4l2_loopback_init numbers it i; later versions' v4l2_loopback_add take video_nr[i], or
    // the lowest number free (idr_alloc).
    constexpr std::size_t kMaxDevices = 8;
    std::string exclusive, videoNr;
    std::vector<int> taken;
    for (std::size_t i = 0; i < kMaxDevices; ++i) {
        FakeLoopbackNode *device = nullptr;
        for (FakeLoopbackNode *d : devices)
            if (std::size_t(d->m_loadIndex) == i)
                device = d;
        // Both lists have eight entries, with N and -1 for empty slots. A single exclusive device
        // at number 10 gives "Y,N,N,N,N,N,N,N" and "10,-1,-1,-1,-1,-1,-1,-1".
        exclusive += std::string(i ? "," : "") + (device && !device->m_announceAllCaps ? "Y" : "N");
        videoNr += std::string(i ? "," : "") + std::to_string(device ? device->m_videoNr : -1);
        if (!device)
            continue;
        int nr = device->m_videoNr;
        if (m_module == Module::V0_12_7) {
            nr = int(i);
        } else if (nr < 0) {
            // Searches only the numbers given to devices earlier in load order: after a device at
            // 0, one with -1 gets 1 and the bus name ends in 001.
            nr = 0;
            while (std::find(taken.begin(), taken.end(), nr) != taken.end())
                ++nr;
        }
        taken.push_back(nr);
        char bus[32];
        std::snprintf(bus, sizeof bus, "platform:v4l2loopback-%03d", nr);
        device->busInfo = bus;
    }
    // Each device's own attributes: the V4L2 core's name_show ("%.*s\n" of the video device's
    // name, which v4l2_loopback_add (0.12.7: v4l2_loopback_init through vidioc_fill_name) fills
    // with the card label) and the module's attr_show_maxopeners ("%d\n").
    for (FakeLoopbackNode *device : devices) {
        // The folder takes the node's file name, so /dev/video10 is described under
        // /sys/class/video4linux/video10/.
        const std::string folder = "/sys/class/video4linux/" + device->path().substr(device->path().rfind('/') + 1) + "/";
        m_kernel->setFile(folder + "name", device->card + "\n");
        m_kernel->setFile(folder + "max_openers", std::to_string(device->m_maxOpeners) + "\n");
    }
    // param_array_get: each value with its newline, every newline but the last made a comma.
    m_kernel->setFile("/sys/module/v4l2loopback/parameters/exclusive_caps", exclusive + "\n");
    m_kernel->setFile("/sys/module/v4l2loopback/parameters/video_nr", videoNr + "\n");
    // MODULE_VERSION, which 0.12.7 does not declare.
    if (m_module == Module::V0_12_7)
        m_kernel->removeFile("/sys/module/v4l2loopback/version");
    else
        m_kernel->setFile("/sys/module/v4l2loopback/version", m_module == Module::V0_13_2 ? "0.13.2\n" : "0.14.0\n");
}

} // namespace test
