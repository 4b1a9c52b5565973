/*
 * Plays the kernel for device code: it answers descriptor, file and mixer calls from scripted
 * tables, and passes file lookups outside the scripted trees to the real system. An ioctl goes
 * from the descriptor table to its node, past a check that the node is still plugged in, then past
 * queued failures and a hook, before the node's own handler sees it. The video node keeps V4L2
 * controls and extension-unit controls, and applies a request's values only after the whole
 * request is accepted. Test setup and the calls under test share one mutex; the private helpers
 * rely on their caller holding it.
 */
#include "support/FakeKernel.h"

#include "platform/devices/SystemKernelAccess.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace test {

namespace {

// Cuts the text to size - 1 bytes and zeroes the rest, so the field always ends in a NUL: a
// 32-byte field keeps at most 31 characters.
void copyName(std::uint8_t *field, std::size_t size, const std::string &text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

// True only for something strictly below dir. The slash test keeps "/dev/video10" from counting as
// below "/dev/video1", and "/dev" is not below itself.
bool under(const std::string &path, const std::string &dir)
{
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

} // namespace

// --- Node ---------------------------------------------------------------------------------------

FakeKernel::Node::Node(std::string path)
    : m_path(std::move(path))
{
}

int FakeKernel::Node::ioctl(unsigned long, void *)
{
    return -ENOTTY;
}

long FakeKernel::Node::write(const void *, std::size_t)
{
    return -EINVAL;
}

// Takes a positive errno and queues it negated, once per wanted failure; FakeKernel::ioctl removes
// one entry per matching call. failNext(request, EBUSY, 2) makes two calls answer -EBUSY and lets
// the third through. Further calls add to the end of the queue.
void FakeKernel::Node::failNext(unsigned long request, int error, int times)
{
    auto &queue = m_failures[request];
    for (int i = 0; i < times; ++i)
        queue.push_back(-error);
}

// --- Control ------------------------------------------------------------------------------------

FakeKernel::Control FakeKernel::Control::integer(std::uint32_t id, std::int32_t minimum, std::int32_t maximum,
                                                 std::int32_t step, std::int32_t defaultValue)
{
    Control c;
    c.id = id;
    c.type = V4L2_CTRL_TYPE_INTEGER;
    c.minimum = minimum;
    c.maximum = maximum;
    c.step = step;
    c.defaultValue = c.value = defaultValue;
    return c;
}

FakeKernel::Control FakeKernel::Control::boolean(std::uint32_t id, std::int32_t defaultValue)
{
    Control c = integer(id, 0, 1, 1, defaultValue);
    c.type = V4L2_CTRL_TYPE_BOOLEAN;
    return c;
}

// The indices may leave gaps between minimum and maximum. An empty list is filled with the whole
// range when the control is added to a node.
FakeKernel::Control FakeKernel::Control::menu(std::uint32_t id, std::int32_t minimum, std::int32_t maximum,
                                              std::int32_t defaultValue, std::vector<std::int32_t> indices)
{
    Control c = integer(id, minimum, maximum, 1, defaultValue);
    c.type = V4L2_CTRL_TYPE_MENU;
    c.menuIndices = std::move(indices);
    return c;
}

// Ties this control to an automatic one: it counts as inactive, and refuses writes, unless the
// partner holds partnerManualValue. An exposure time held by V4L2_CID_EXPOSURE_AUTO with manual
// value 1, for instance, can be written while that control is 1 and not while it is 0. The
// reference returned is to this same object, so calls can be chained.
FakeKernel::Control &FakeKernel::Control::heldBy(std::uint32_t automaticPartner, std::int32_t partnerManualValue)
{
    partner = automaticPartner;
    manualValue = partnerManualValue;
    return *this;
}

FakeKernel::Control &FakeKernel::Control::withFlags(std::uint32_t extraFlags)
{
    flags |= extraFlags;
    return *this;
}

// --- VideoNode ----------------------------------------------------------------------------------

FakeKernel::VideoNode::VideoNode(std::string path, std::string cardName, std::uint32_t caps)
    : Node(std::move(path))
    , card(std::move(cardName))
    , deviceCaps(caps)
{
    busInfo = "usb-0000:00:14.0-1";
}

// Adding an id a second time replaces the earlier control, current value included. The reference
// returned is to the stored control, not to the argument.
FakeKernel::Control &FakeKernel::VideoNode::addControl(Control c)
{
    if (c.type == V4L2_CTRL_TYPE_MENU && c.menuIndices.empty()) {
        for (std::int32_t i = c.minimum; i <= c.maximum; ++i)
            c.menuIndices.push_back(i);
    }
    const std::uint32_t id = c.id;
    return controls[id] = std::move(c);
}

FakeKernel::XuControl &FakeKernel::VideoNode::addXuControl(XuControl c)
{
    // Fields left empty get as many zero bytes as the current value has. xuQuery checks the
    // caller's size against the current value alone and then copies the whole field out, so the
    // lengths have to agree; a field the test fills in itself must have that length too.
    for (auto *field : {&c.minimum, &c.maximum, &c.resolution, &c.defaultValue}) {
        if (field->empty())
            field->assign(c.current.size(), 0);
    }
    xuControls.push_back(std::move(c));
    return xuControls.back();
}

FakeKernel::Control *FakeKernel::VideoNode::control(std::uint32_t id)
{
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : &it->second;
}

FakeKernel::XuControl *FakeKernel::VideoNode::xuControl(std::uint8_t unit, std::uint8_t selector)
{
    for (auto &c : xuControls) {
        if (c.unit == unit && c.selector == selector)
            return &c;
    }
    return nullptr;
}

// uvc_ctrl.c, __uvc_query_v4l2_ctrl: a slave is inactive unless its master holds master_manual.
bool FakeKernel::VideoNode::inactive(const Control &c) const
{
    // Partner 0 means the control stands alone. A partner the node does not have holds nothing
    // back either.
    if (c.partner == 0)
        return false;
    auto it = controls.find(c.partner);
    if (it == controls.end())
        return false;
    return it->second.value != c.manualValue;
}

// uvc_ctrl.c, uvc_ctrl_mappings: V4L2_CID_PAN_ABSOLUTE and V4L2_CID_TILT_ABSOLUTE are the two
// 32-bit halves of the one UVC_CT_PANTILT_ABSOLUTE_CONTROL.
bool FakeKernel::VideoNode::hasPanTilt() const
{
    return controls.count(V4L2_CID_PAN_ABSOLUTE) && controls.count(V4L2_CID_TILT_ABSOLUTE);
}

// Ends a pending move by making its target the reported position. Without a pending move it does
// nothing. The presence check also matters because controls[] would otherwise create a missing
// control.
void FakeKernel::VideoNode::panTiltArrive()
{
    if (!hasPanTilt() || !m_panTiltHeading)
        return;
    controls[V4L2_CID_PAN_ABSOLUTE].value = m_panTiltHeading->pan;
    controls[V4L2_CID_TILT_ABSOLUTE].value = m_panTiltHeading->tilt;
    m_panTiltHeading.reset();
}

// Models a move no request asked for. The pending target is dropped first, or a later
// panTiltArrive() would pull the camera back to it.
void FakeKernel::VideoNode::panTiltMovesItself(PanTilt where)
{
    if (!hasPanTilt())
        return;
    m_panTiltHeading.reset();
    controls[V4L2_CID_PAN_ABSOLUTE].value = where.pan;
    controls[V4L2_CID_TILT_ABSOLUTE].value = where.tilt;
}

// uvc_ctrl.c, __uvc_ctrl_load_cur: a GET_CUR of the whole control unless the driver holds it
// loaded already. The table (uvc_ctrls) flags UVC_CT_PANTILT_ABSOLUTE_CONTROL AUTO_UPDATE, and
// uvc_ctrl_commit_entity drops the loaded value of such a control at the end of every request,
// committed or rolled back, so each request sees where the camera is then.
FakeKernel::PanTilt FakeKernel::VideoNode::loadPanTilt()
{
    // The first load in a request fixes the position for the rest of it. Callers check
    // hasPanTilt() beforehand and reset the loaded value when their request ends.
    if (!m_panTiltLoaded)
        m_panTiltLoaded = PanTilt{controls[V4L2_CID_PAN_ABSOLUTE].value, controls[V4L2_CID_TILT_ABSOLUTE].value};
    return *m_panTiltLoaded;
}

int FakeKernel::VideoNode::ioctl(unsigned long request, void *arg)
{
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto *cap = static_cast<v4l2_capability *>(arg);
        std::memset(cap, 0, sizeof *cap);
        copyName(cap->driver, sizeof cap->driver, driver);
        copyName(cap->card, sizeof cap->card, card);
        copyName(cap->bus_info, sizeof cap->bus_info, busInfo);
        cap->version = 0x060100;
        // v4l2-ioctl.c, v4l_querycap: device_caps is the node's own, and both fields gain
        // V4L2_CAP_EXT_PIX_FORMAT.
        cap->device_caps = deviceCaps | V4L2_CAP_EXT_PIX_FORMAT;
        cap->capabilities = deviceCaps | V4L2_CAP_DEVICE_CAPS | V4L2_CAP_EXT_PIX_FORMAT;
        if (driver == "uvcvideo") {
            // uvc_v4l2.c, uvc_ioctl_querycap, and uvc_metadata.c, uvc_meta_v4l2_querycap: every
            // node of the camera reports the chain's capabilities, which uvc_driver.c,
            // uvc_register_video, fills with capture and metadata capture for each capture stream.
            std::uint32_t chain = 0;
            // A metadata node therefore reports video capture in capabilities as well, and a
            // capture node reports metadata. Only device_caps tells the two apart.
            if (deviceCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE))
                chain |= V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE;
            if (deviceCaps & V4L2_CAP_VIDEO_OUTPUT)
                chain |= V4L2_CAP_VIDEO_OUTPUT;
            cap->capabilities |= V4L2_CAP_STREAMING | chain;
        }
        return 0;
    }
    case VIDIOC_QUERYCTRL:
        return queryControl(static_cast<v4l2_queryctrl *>(arg));
    case VIDIOC_QUERYMENU:
        return queryMenu(static_cast<v4l2_querymenu *>(arg));
    case VIDIOC_G_CTRL:
        return getControl(static_cast<v4l2_control *>(arg));
    case VIDIOC_S_CTRL: {
        // v4l2-ioctl.c, v4l_s_ctrl: uvcvideo has no s_ctrl of its own, so one control goes
        // through its extended-controls path.
        auto *c = static_cast<v4l2_control *>(arg);
        v4l2_ext_control one{};
        one.id = c->id;
        one.value = c->value;
        const int r = setControls(&one, 1);
        // On success this hands back the value after rounding and clamping. On a refusal
        // setControls leaves the item alone, so the caller gets its own value back.
        c->value = one.value;
        return r;
    }
    case VIDIOC_S_EXT_CTRLS: {
        auto *ec = static_cast<v4l2_ext_controls *>(arg);
        // v4l2-ioctl.c, check_ext_ctrls: the current values, or one class holding every id.
        for (std::uint32_t i = 0; i < ec->count; ++i) {
            // This check precedes setControls, so a request refused here leaves no trace in
            // setLog.
            if (ec->which != V4L2_CTRL_WHICH_CUR_VAL && V4L2_CTRL_ID2WHICH(ec->controls[i].id) != ec->which)
                return -EINVAL;
        }
        return setControls(ec->controls, ec->count);
    }
    case UVCIOC_CTRL_QUERY:
        return xuQuery(static_cast<uvc_xu_control_query *>(arg));
    default:
        return -ENOTTY;
    }
}

int FakeKernel::VideoNode::queryControl(v4l2_queryctrl *q)
{
    const Control *c = nullptr;
    if (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) {
        // With the flag bits stripped, upper_bound finds the first control whose id is greater
        // than the one given. For ids 10 and 20, asking next after 0 gives 10, after 10 gives 20,
        // and after 20 gives -EINVAL, which ends the enumeration.
        auto it = controls.upper_bound(q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND));
        if (it != controls.end())
            c = &it->second;
    } else if (auto it = controls.find(q->id); it != controls.end()) {
        c = &it->second;
    }
    if (!c)
        return -EINVAL;
    // The structure can be cleared only now, since its id was the input of the lookup. A failed
    // query leaves it untouched.
    std::memset(q, 0, sizeof *q);
    q->id = c->id;
    q->type = c->type;
    copyName(q->name, sizeof q->name, c->name);
    q->minimum = c->minimum;
    q->maximum = c->maximum;
    q->step = c->type == V4L2_CTRL_TYPE_MENU ? 1 : c->step;
    q->default_value = c->defaultValue;
    // Worked out at each query, so the inactive flag follows the partner's current value without
    // being stored.
    q->flags = c->flags | (inactive(*c) ? V4L2_CTRL_FLAG_INACTIVE : 0);
    return 0;
}

int FakeKernel::VideoNode::queryMenu(v4l2_querymenu *q)
{
    const Control *c = control(q->id);
    if (!c || c->type != V4L2_CTRL_TYPE_MENU)
        return -EINVAL;
    const auto index = static_cast<std::int32_t>(q->index);
    // A gap in the menu answers -EINVAL like an index out of range. With indices 1 and 3, a caller
    // walking from 1 to 3 has to skip the refusal at 2 and carry on.
    if (std::find(c->menuIndices.begin(), c->menuIndices.end(), index) == c->menuIndices.end())
        return -EINVAL;
    std::memset(q->name, 0, sizeof q->name);
    copyName(q->name, sizeof q->name, "Item " + std::to_string(index));
    return 0;
}

// v4l2-ioctl.c, v4l_g_ctrl: uvcvideo has no g_ctrl, so one control is uvc_ioctl_g_ext_ctrls:
// uvc_ctrl_get (__uvc_ctrl_get) and then uvc_ctrl_rollback, which ends the request.
int FakeKernel::VideoNode::getControl(v4l2_control *c)
{
    const Control *control = this->control(c->id);
    if (!control || (control->flags & V4L2_CTRL_FLAG_DISABLED))
        return -EINVAL;
    if (control->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
        return -EACCES;
    if (hasPanTilt() && (c->id == V4L2_CID_PAN_ABSOLUTE || c->id == V4L2_CID_TILT_ABSOLUTE)) {
        // While a move is pending this still gives the old position; the target shows only after
        // panTiltArrive(). The loaded value is dropped right after the read, or the next request
        // would see a stale position.
        const PanTilt now = loadPanTilt();
        c->value = c->id == V4L2_CID_PAN_ABSOLUTE ? now.pan : now.tilt;
        m_panTiltLoaded.reset();
        return 0;
    }
    c->value = control->value;
    return 0;
}

// uvc_v4l2.c, uvc_ioctl_s_try_ext_ctrls: uvc_ctrl_check_access first, then uvc_ctrl_set on each
// control, then uvc_ctrl_commit (one SET_CUR per UVC control), or a rollback on the first refusal.
int FakeKernel::VideoNode::setControls(v4l2_ext_control *items, std::uint32_t count)
{
    // Logged before any check, with the values as asked for, so refused requests appear too and
    // rounding does not.
    for (std::uint32_t i = 0; i < count; ++i)
        setLog.push_back({items[i].id, items[i].value});

    // uvc_ctrl.c, uvc_ctrl_is_accessible: a slave is written only while its master is exactly
    // master_manual, the master's last value in this same request counting before its current one.
    for (std::uint32_t i = 0; i < count; ++i) {
        const Control *c = control(items[i].id);
        if (!c || (c->flags & V4L2_CTRL_FLAG_DISABLED))
            return -EINVAL;
        if (c->flags & V4L2_CTRL_FLAG_READ_ONLY)
            return -EACCES;
        if (c->partner == 0)
            continue;
        bool inRequest = false;
        // Searching from the end finds the partner's last value in the request, wherever it stands
        // relative to this control. If the manual value is 1 and the request sets the partner to 3
        // and then to 1, the control passes whatever the partner holds now.
        for (std::uint32_t j = count; j-- > 0;) {
            if (items[j].id == c->partner) {
                if (items[j].value != c->manualValue)
                    return -EACCES;
                inRequest = true;
                break;
            }
        }
        // The partner's stored value decides only when the request does not set the partner
        // itself.
        if (!inRequest && inactive(*c))
            return -EACCES;
    }

    // New values wait here until every item has passed. If the second of two items is out of
    // range, the first one's control keeps its old value and the caller's array is unchanged.
    std::map<std::uint32_t, std::int32_t> staged;
    std::vector<std::int32_t> written(count);
    std::optional<PanTilt> panTilt;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Control &c = *control(items[i].id);
        std::int32_t v = items[i].value;
        if (c.type == V4L2_CTRL_TYPE_MENU) {
            // uvc_ctrl_rollback ends a refused request as well.
            if (v < c.minimum || v > c.maximum) {
                m_panTiltLoaded.reset();
                return -ERANGE;
            }
            if (std::find(c.menuIndices.begin(), c.menuIndices.end(), v) == c.menuIndices.end()) {
                m_panTiltLoaded.reset();
                return -EINVAL;
            }
        } else {
            // uvc_ctrl_set: rounded to the nearest step from the minimum, then clamped.
            const std::int64_t step = std::max(1, c.step);
            const std::int64_t offset = std::int64_t(v) - c.minimum;
            // With minimum 0, maximum 25 and step 10, 14 gives (14 + 5) / 10 = 1 and so 10, while
            // 15 gives 20. 27 rounds to 30 and is clamped to 25, so a result can lie off the step
            // grid. Below the minimum the distance is rounded as a positive number: -14 becomes
            // -10, then 0.
            std::int64_t rounded =
                c.minimum + (offset >= 0 ? (offset + step / 2) / step : -((-offset + step / 2) / step)) * step;
            v = static_cast<std::int32_t>(std::clamp<std::int64_t>(rounded, c.minimum, c.maximum));
        }
        written[i] = v;
        if (hasPanTilt() && (c.id == V4L2_CID_PAN_ABSOLUTE || c.id == V4L2_CID_TILT_ABSOLUTE)) {
            // uvc_ctrl_set: a mapping narrower than its UVC control loads the control's current
            // value (__uvc_ctrl_load_cur, once per request) and replaces its half.
            if (!panTilt)
                panTilt = loadPanTilt();
            (c.id == V4L2_CID_PAN_ABSOLUTE ? panTilt->pan : panTilt->tilt) = v;
        } else {
            staged[c.id] = v;
        }
    }

    for (const auto &[id, v] : staged)
        controls[id].value = v;
    // uvc_ctrl_commit_entity: the request ends; the auto-update control is loaded afresh next time.
    m_panTiltLoaded.reset();
    // Pan and tilt set in one request make a single entry and a single move. With
    // panTiltReportsWhileMoving set, the controls keep the old position until panTiltArrive() is
    // called; otherwise the move is finished at once.
    if (panTilt) {
        panTiltSetCur.push_back(*panTilt);
        m_panTiltHeading = panTilt;
        if (!panTiltReportsWhileMoving)
            panTiltArrive();
    }
    // The caller learns what was really applied, after rounding and clamping.
    for (std::uint32_t i = 0; i < count; ++i)
        items[i].value = written[i];
    return 0;
}

int FakeKernel::VideoNode::xuQuery(uvc_xu_control_query *q)
{
    // Every query is logged before it is checked, including those for unknown units. Data is kept
    // for SET_CUR only, since for the other requests the buffer is there to be filled.
    XuQuery logged;
    logged.unit = q->unit;
    logged.selector = q->selector;
    logged.query = q->query;
    logged.size = q->size;
    if (q->query == UVC_SET_CUR && q->data)
        logged.data.assign(q->data, q->data + q->size);
    xuLog.push_back(logged);

    // uvc_ctrl.c, uvc_xu_ctrl_query: an unknown unit or selector is ENOENT, an unknown request
    // EINVAL, a size other than the control's ENOBUFS, a request the control lacks EBADRQC.
    XuControl *c = xuControl(q->unit, q->selector);
    if (!c)
        return -ENOENT;
    std::vector<std::uint8_t> answer;
    switch (q->query) {
    case UVC_GET_LEN: {
        if (q->size != 2)
            return -ENOBUFS;
        const auto len = static_cast<std::uint16_t>(c->current.size());
        // The length goes out low byte first: 300 bytes is 0x012C and is answered as 0x2C, 0x01.
        answer = {static_cast<std::uint8_t>(len & 0xFF), static_cast<std::uint8_t>(len >> 8)};
        break;
    }
    case UVC_GET_INFO:
        if (q->size != 1)
            return -ENOBUFS;
        answer = {c->info};
        break;
    case UVC_GET_CUR:
    case UVC_GET_MIN:
    case UVC_GET_MAX:
    case UVC_GET_RES:
    case UVC_GET_DEF:
    case UVC_SET_CUR:
        // The size is checked before the permission bits, so a wrong size on a read-only control
        // answers -ENOBUFS. Bit 0x01 of info allows the GET requests here and bit 0x02 allows
        // SET_CUR: with info 0x01, a SET_CUR of the right size gets -EBADRQC.
        if (q->size != c->current.size())
            return -ENOBUFS;
        if (q->query == UVC_SET_CUR && !(c->info & 0x02))
            return -EBADRQC;
        if (q->query != UVC_SET_CUR && !(c->info & 0x01))
            return -EBADRQC;
        break;
    default:
        return -EINVAL;
    }
    // Scripted errors come after the checks above, so a malformed query keeps its own errno. They
    // apply to GET_LEN and GET_INFO as well, and a SET_CUR that meets one leaves the current value
    // as it was.
    if (c->error)
        return -c->error;
    if (c->requestError) {
        // uvc_video.c, uvc_query_ctrl: after a stall the driver asks the device's request error
        // code and answers with the errno it maps it to.
        switch (c->requestError) {
        case 1: return -EBUSY;
        case 2: return -EILSEQ;
        case 3: return -EREMOTE;
        case 4: return -ERANGE;
        case 5:
        case 6:
        case 7: return -EIO;
        case 8: return -EINVAL;
        default: return -EPIPE;
        }
    }
    // GET_LEN and GET_INFO already have their answer and fall to the default. SET_CUR returns from
    // inside the switch because it has nothing to copy back.
    switch (q->query) {
    case UVC_GET_CUR: answer = c->current; break;
    case UVC_GET_MIN: answer = c->minimum; break;
    case UVC_GET_MAX: answer = c->maximum; break;
    case UVC_GET_RES: answer = c->resolution; break;
    case UVC_GET_DEF: answer = c->defaultValue; break;
    case UVC_SET_CUR: c->current.assign(q->data, q->data + q->size); return 0;
    default: break;
    }
    if (!q->data)
        return -EFAULT;
    std::memcpy(q->data, answer.data(), answer.size());
    return 0;
}

// --- FakeKernel ---------------------------------------------------------------------------------

FakeKernel::FakeKernel()
    : m_real(std::make_unique<platform::SystemKernelAccess>())
{
}

FakeKernel::~FakeKernel() = default;

FakeKernel::VideoNode &FakeKernel::addVideoNode(const std::string &path, const std::string &card,
                                                std::uint32_t deviceCaps)
{
    return addNode<VideoNode>(path, card, deviceCaps);
}

void FakeKernel::addNode(std::shared_ptr<Node> node)
{
    // Path and reference are taken before the pointer is moved into the table. A node already at
    // that path is replaced, and descriptors open on the old one then answer -ENODEV. attached()
    // runs with the mutex held and the node already in the table.
    std::lock_guard lock(m_mutex);
    const std::string path = node->path();
    Node &added = *node;
    m_nodes[path] = std::move(node);
    added.attached(*this);
}

FakeKernel::Node *FakeKernel::node(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(path);
    return it == m_nodes.end() ? nullptr : it->second.get();
}

void FakeKernel::unplug(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    // Open descriptors keep the node object alive and notice through the missing entry.
    m_nodes.erase(path);
}

void FakeKernel::setFile(const std::string &path, const std::string &contents)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = contents;
}

void FakeKernel::removeFile(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    m_files.erase(path);
}

void FakeKernel::addLink(const std::string &path, const std::string &target)
{
    std::lock_guard lock(m_mutex);
    m_links[path] = target;
}

void FakeKernel::addSoundCard(SoundCard card, std::vector<MixerElement> elements)
{
    std::lock_guard lock(m_mutex);
    m_cards.push_back({std::move(card), std::move(elements)});
    // Kept in index order, so soundCards() lists the cards by index however they were added.
    std::sort(m_cards.begin(), m_cards.end(), [](const Card &a, const Card &b) { return a.card.index < b.card.index; });
}

// sound/core/init.c, snd_card_register: retrieve_id_from_card_name takes the last word that
// starts with a letter or digit, copy_valid_id_string keeps its ASCII letters and digits (a
// leading digit gets the name's first letter, or 'D', in front) up to 15 characters, and
// snd_card_set_id_no_lock puts "Default" for nothing left and then "_%X" over the end until no
// other card has the id.
std::string FakeKernel::soundCardIdFor(const std::string &name) const
{
    const auto safe = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Stays 0 when no later word qualifies, which means the whole name is used. "USB Audio Device"
    // ends with the start of "Device".
    std::size_t word = 0;
    for (std::size_t i = 0; i + 1 < name.size(); ++i) {
        if (std::isspace(static_cast<unsigned char>(name[i])) && safe(name[i + 1]))
            word = i + 1;
    }
    constexpr std::size_t kMaxId = 15;
    std::string id;
    std::size_t at = word;
    while (at < name.size() && !safe(name[at]))
        ++at;
    // In "Camera 4K" the chosen word starts with a digit, so the name's first letter goes in front
    // and the id becomes "C4K".
    if (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])))
        id += std::isalpha(static_cast<unsigned char>(name[0])) ? name[0] : 'D';
    for (; at < name.size() && id.size() < kMaxId; ++at) {
        if (safe(name[at]))
            id += name[at];
    }
    // An id that begins with "card" is replaced as well, so "cardinal" also ends as "Default".
    if (id.empty() || id.compare(0, 4, "card") == 0)
        id = "Default";

    // The lock covers only the comparison with existing cards. Nothing is reserved, so two calls
    // with no card added in between give the same id.
    std::lock_guard lock(m_mutex);
    const auto taken = [&](const std::string &candidate) {
        return std::any_of(m_cards.begin(), m_cards.end(), [&](const Card &c) { return c.card.id == candidate; });
    };
    // Each try starts again from the base, so suffixes never pile up: with "Device" taken comes
    // "Device_1", then "Device_2". A base of 15 characters is cut to 13 to make room for "_1".
    const std::string base = id;
    for (int loop = 0; taken(id); ++loop) {
        char suffix[12];
        std::snprintf(suffix, sizeof suffix, "_%X", loop + 1);
        const std::size_t length = std::min(base.size(), kMaxId - std::strlen(suffix));
        id = base.substr(0, length) + suffix;
    }
    return id;
}

void FakeKernel::removeSoundCard(int index)
{
    std::lock_guard lock(m_mutex);
    m_cards.erase(std::remove_if(m_cards.begin(), m_cards.end(), [&](const Card &c) { return c.card.index == index; }),
                  m_cards.end());
}

FakeKernel::MixerElement *FakeKernel::mixerElement(int card, const std::string &element)
{
    std::lock_guard lock(m_mutex);
    for (auto &c : m_cards) {
        if (c.card.index != card)
            continue;
        for (auto &e : c.elements) {
            if (e.name == element)
                return &e;
        }
    }
    return nullptr;
}

int FakeKernel::openDescriptors(const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    // Counts by path rather than by node, so descriptors still open on an unplugged node are
    // included along with those of a node that took its place.
    return static_cast<int>(std::count_if(m_open.begin(), m_open.end(),
                                          [&](const auto &entry) { return entry.second.node->path() == path; }));
}

std::vector<FakeKernel::Call> FakeKernel::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeKernel::clearCalls()
{
    std::lock_guard lock(m_mutex);
    m_calls.clear();
}

int FakeKernel::open(const std::string &path, int)
{
    std::lock_guard lock(m_mutex);
    auto it = m_nodes.find(path);
    // A path without a node never reaches the real system; the scripted trees answer -ENOENT and
    // other paths -ENODEV. openError is returned as it stands, so it has to be negative already.
    if (it == m_nodes.end())
        return scripted(path) ? -ENOENT : -ENODEV;
    if (it->second->openError)
        return it->second->openError;
    const int fd = m_nextFd++;
    // Set before opened() so the node can tell which descriptor is calling. A refused open uses up
    // its number but leaves no entry in m_open.
    it->second->m_caller = fd;
    if (const int refused = it->second->opened(); refused < 0)
        return refused;
    m_open[fd] = {it->second};
    return fd;
}

int FakeKernel::close(int fd)
{
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(fd);
    if (it == m_open.end())
        return -EBADF;
    // This copy keeps the node alive until closed() has run. After an unplug, the entry erased
    // next may hold the last other reference.
    const std::shared_ptr<Node> node = it->second.node;
    m_open.erase(it);
    node->m_caller = fd;
    node->closed();
    return 0;
}

int FakeKernel::ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(fd);
    if (it == m_open.end())
        return -EBADF;
    Node &node = *it->second.node;
    // Logged before the checks that follow, so calls on an unplugged node and scripted failures
    // are counted too.
    m_calls.push_back({node.path(), request});
    auto live = m_nodes.find(node.path());
    // The pointers are compared as well as the path: a new node plugged in under the same path
    // does not revive descriptors opened on the old one.
    if (live == m_nodes.end() || live->second.get() != &node)
        return -ENODEV;
    // A queued failure is used up before the hook or the node sees the request, so it leaves no
    // mark in either. Calls stopped by the unplug check above do not use one up.
    if (auto f = node.m_failures.find(request); f != node.m_failures.end() && !f->second.empty()) {
        const int error = f->second.front();
        f->second.erase(f->second.begin());
        return error;
    }
    // The hook runs with the mutex held. An empty answer means it declines, and the node's own
    // handler takes the request.
    if (node.onIoctl) {
        if (auto answer = node.onIoctl(request, arg))
            return *answer;
    }
    node.m_caller = fd;
    return node.ioctl(request, arg);
}

// Follows the same path as ioctl, except that writes are neither recorded in m_calls nor subject
// to failNext().
long FakeKernel::write(int fd, const void *data, std::size_t size)
{
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(fd);
    if (it == m_open.end())
        return -EBADF;
    Node &node = *it->second.node;
    auto live = m_nodes.find(node.path());
    if (live == m_nodes.end() || live->second.get() != &node)
        return -ENODEV;
    if (node.onWrite) {
        if (auto answer = node.onWrite(data, size))
            return *answer;
    }
    node.m_caller = fd;
    return node.write(data, size);
}

// Decides whether a path is answered from the script or from the real system. A scripted path that
// was never set up counts as missing, even if the machine running the test has it.
bool FakeKernel::scripted(const std::string &path)
{
    return under(path, "/dev") || under(path, "/sys") || under(path, "/proc") || under(path, "/lib/modules")
        || path == "/dev" || path == "/sys" || path == "/proc";
}

std::string FakeKernel::resolve(const std::string &path) const
{
    // Replaces the longest linked prefix with its target until no link is left; a few rounds are
    // enough for sysfs-like chains and stop a cycle.
    std::string p = path;
    for (int round = 0; round < 16; ++round) {
        const std::pair<const std::string, std::string> *best = nullptr;
        for (const auto &link : m_links) {
            // The longest match wins, so a link inside a linked directory takes precedence over
            // the directory's own link.
            if ((p == link.first || under(p, link.first)) && (!best || link.first.size() > best->first.size()))
                best = &link;
        }
        if (!best)
            break;
        // The target replaces the prefix as plain text, so it has to be a full path. With
        // /sys/class/cam linked to /sys/devices/usb1/cam, /sys/class/cam/name becomes
        // /sys/devices/usb1/cam/name.
        p = best->second + p.substr(best->first.size());
    }
    return p;
}

std::optional<std::string> FakeKernel::readFile(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    if (!scripted(path))
        return m_real->readFile(path);
    // The choice between script and real system was made on the path as given; the resolved path
    // is looked up in the scripted files only, wherever a link leads.
    auto it = m_files.find(resolve(path));
    if (it == m_files.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeKernel::listDirectory(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    if (!scripted(path))
        return m_real->listDirectory(path);
    const std::string dir = resolve(path);
    // Directories are not stored but inferred from the paths below them. An entry /dev/snd/pcm0
    // makes "snd" show up in /dev, and the set keeps it single and sorted however many entries
    // share it. A directory with nothing below gives an empty list.
    std::set<std::string> names;
    auto collect = [&](const std::string &entry) {
        if (under(entry, dir)) {
            const std::string rest = entry.substr(dir.size() + 1);
            names.insert(rest.substr(0, rest.find('/')));
        }
    };
    for (const auto &node : m_nodes)
        collect(node.first);
    for (const auto &file : m_files)
        collect(file.first);
    for (const auto &link : m_links)
        collect(link.first);
    return {names.begin(), names.end()};
}

std::optional<std::string> FakeKernel::canonicalPath(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    if (!scripted(path))
        return m_real->canonicalPath(path);
    const std::string p = resolve(path);
    if (m_nodes.count(p) || m_files.count(p))
        return p;
    // A path with no entry of its own still exists as a directory when a scripted file lies below
    // it.
    for (const auto &file : m_files) {
        if (under(file.first, p))
            return p;
    }
    return std::nullopt;
}

std::vector<platform::KernelAccess::SoundCard> FakeKernel::soundCards()
{
    std::lock_guard lock(m_mutex);
    std::vector<SoundCard> cards;
    for (const auto &c : m_cards)
        cards.push_back(c.card);
    return cards;
}

// An unknown card gives an empty list rather than an error. Elements scripted to fail are listed
// all the same; their error shows when they are read or set.
std::vector<std::string> FakeKernel::captureVolumeElements(int card)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> names;
    for (const auto &c : m_cards) {
        if (c.card.index == card) {
            for (const auto &e : c.elements)
                names.push_back(e.name);
        }
    }
    return names;
}

// Looks up an element for the three volume calls, which hold the mutex already. A missing card is
// -ENODEV, a missing element -ENOENT, and a scripted error, stored positive, comes back negated.
// *out is written only when the result is 0, so callers must not use it otherwise.
int FakeKernel::elementCall(int card, const std::string &element, MixerElement **out)
{
    auto it = std::find_if(m_cards.begin(), m_cards.end(), [&](const Card &c) { return c.card.index == card; });
    if (it == m_cards.end())
        return -ENODEV;
    for (auto &e : it->elements) {
        if (e.name == element) {
            if (e.error)
                return -e.error;
            *out = &e;
            return 0;
        }
    }
    return -ENOENT;
}

int FakeKernel::captureVolumeRange(int card, const std::string &element, long *min, long *max)
{
    std::lock_guard lock(m_mutex);
    MixerElement *e = nullptr;
    // Any nonzero result leaves the caller's min and max untouched.
    if (const int r = elementCall(card, element, &e))
        return r;
    *min = e->minimum;
    *max = e->maximum;
    return 0;
}

int FakeKernel::captureVolume(int card, const std::string &element, long *value)
{
    std::lock_guard lock(m_mutex);
    MixerElement *e = nullptr;
    if (const int r = elementCall(card, element, &e))
        return r;
    *value = e->value;
    return 0;
}

// A value out of range still counts as success: 140 on an element from 0 to 100 stores 100 and
// returns 0, so the caller has to read the volume back to see what was applied.
int FakeKernel::setCaptureVolume(int card, const std::string &element, long value)
{
    std::lock_guard lock(m_mutex);
    MixerElement *e = nullptr;
    if (const int r = elementCall(card, element, &e))
        return r;
    // ALSA clamps a raw value into the element's range.
    e->value = std::clamp(value, e->minimum, e->maximum);
    return 0;
}

} // namespace test
