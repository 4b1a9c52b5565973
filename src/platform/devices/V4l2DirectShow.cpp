/*
 * Presents V4L2 video nodes through DirectShow's COM interfaces. The device enumerator lists the
 * capture nodes and hands out one moniker per node; binding a moniker to a filter opens the node,
 * and the control interfaces queried from that filter share the one open camera. Range, get and
 * set calls pass straight to V4l2Camera, while kernel-streaming requests are unpacked and
 * size-checked here first. A newly created object goes out without an AddRef, its first reference
 * being the caller's, whereas handing out an existing object again takes one.
 */
#include "platform/devices/V4l2DirectShow.h"

#include "platform/KsRequests.h"
#include "platform/devices/ComObject.h"
#include "platform/devices/V4l2Camera.h"

#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace platform {

namespace {

constexpr HRESULT kSetNotFound = HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
constexpr HRESULT kBufferTooSmall = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
constexpr HRESULT kNotSupported = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

// "video" followed by the node number; anything else under /dev is not a video node.
int nodeNumber(const std::string &name)
{
    // At least one character must follow the prefix, so a bare "video" is refused rather than read
    // as node 0.
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0)
        return -1;
    int n = 0;
    for (std::size_t i = 5; i < name.size(); ++i) {
        // The bound is tested before the multiplication, so n stays at or below 1000009 and cannot
        // overflow an int, however many digits the name has.
        if (name[i] < '0' || name[i] > '9' || n > 100000)
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// One template serves both control interfaces, whose calls have the same shape; Kind tells the
// camera which property numbering the call uses, since the same number means different controls in
// each.
template <class Iface, V4l2Camera::Interface Kind>
class ControlInterface : public ComObject<Iface> {
public:
    explicit ControlInterface(std::shared_ptr<V4l2Camera> camera) : m_camera(std::move(camera)) {}

    HRESULT GetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *def, LONG *caps) override
    {
        return m_camera->getRange(Kind, property, min, max, step, def, caps);
    }
    HRESULT Set(LONG property, LONG value, LONG flags) override { return m_camera->set(Kind, property, value, flags); }
    HRESULT Get(LONG property, LONG *value, LONG *flags) override { return m_camera->get(Kind, property, value, flags); }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != (Kind == V4l2Camera::Interface::VideoProcAmp ? IID_IAMVideoProcAmp : IID_IAMCameraControl))
            return E_NOINTERFACE;
        // The base class depends on a template parameter, so AddRef is found only through this->.
        this->AddRef();
        *out = static_cast<Iface *>(this);
        return S_OK;
    }

private:
    std::shared_ptr<V4l2Camera> m_camera;
};

using VideoProcAmp = ControlInterface<IAMVideoProcAmp, V4l2Camera::Interface::VideoProcAmp>;
using CameraControl = ControlInterface<IAMCameraControl, V4l2Camera::Interface::CameraControl>;

// Kernel-streaming requests arrive as untyped buffers. Two kinds are served: the power-line
// frequency, and extension-unit controls addressed by the unit's GUID.
class KsControl : public ComObject<IKsControl> {
public:
    explicit KsControl(std::shared_ptr<V4l2Camera> camera) : m_camera(std::move(camera)) {}

    HRESULT KsProperty(void *property, ULONG propertyLength, void *data, ULONG dataLength,
                       ULONG *bytesReturned) override
    {
        // bytesReturned is required even for a set, because it is zeroed before the request is
        // looked at; every failure after that reports no bytes.
        if (!property || propertyLength < sizeof(KSPROPERTY) || !bytesReturned)
            return E_POINTER;
        *bytesReturned = 0;
        KSPROPERTY head;
        // Only the common head is copied, which also avoids relying on the alignment of the
        // caller's buffer.
        std::memcpy(&head, property, sizeof head);
        // With the topology flag set, the same property set is not taken here but goes on to be
        // looked up as an extension unit's GUID.
        if (head.Set == PROPSETID_VIDCAP_VIDEOPROCAMP && !(head.Flags & KSPROPERTY_TYPE_TOPOLOGY))
            return videoProcAmp(head, data, dataLength, bytesReturned);
        // An extension-unit request is a node request, whatever node it names.
        if (!(head.Flags & KSPROPERTY_TYPE_TOPOLOGY) || propertyLength < sizeof(KSP_NODE))
            return kSetNotFound;
        return extensionUnit(head, static_cast<std::uint8_t *>(data), dataLength, bytesReturned);
    }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != IID_IKsControl)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IKsControl *>(this);
        return S_OK;
    }

private:
    // The power-line frequency is the one VideoProcAmp property asked for through kernel streaming.
    HRESULT videoProcAmp(const KSPROPERTY &head, void *data, ULONG dataLength, ULONG *bytesReturned)
    {
        if (head.Id != KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY)
            return kSetNotFound;
        if (!data || dataLength < sizeof(KSPROPERTY_VIDEOPROCAMP_S))
            return kBufferTooSmall;
        // The structure is worked on as a local copy and written back only on success, so a failed
        // get leaves the caller's buffer as it was.
        KSPROPERTY_VIDEOPROCAMP_S s;
        std::memcpy(&s, data, sizeof s);
        using I = V4l2Camera::Interface;
        // Flags are compared whole, so a request that combines get or set with another flag ends
        // at kNotSupported.
        if (head.Flags == KSPROPERTY_TYPE_GET) {
            LONG min, max, step, def, caps, value, flags;
            // Only caps is used from the range; the get call does not supply the capabilities that
            // the reply must carry.
            HRESULT r = m_camera->getRange(I::VideoProcAmp, LONG(head.Id), &min, &max, &step, &def, &caps);
            if (SUCCEEDED(r))
                r = m_camera->get(I::VideoProcAmp, LONG(head.Id), &value, &flags);
            if (FAILED(r))
                return r;
            s.Property = head;
            s.Value = value;
            s.Flags = ULONG(flags);
            s.Capabilities = ULONG(caps);
            std::memcpy(data, &s, sizeof s);
            *bytesReturned = sizeof s;
            return S_OK;
        }
        // Just the value is taken from the caller's structure. Its Flags field is ignored and the
        // control is set as manual. bytesReturned stays 0.
        if (head.Flags == KSPROPERTY_TYPE_SET)
            return m_camera->set(I::VideoProcAmp, LONG(head.Id), s.Value, LONG(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));
        return kNotSupported;
    }

    // The property set (the unit's GUID) picks the unit and the property id its control
    // selector. The node id is left aside: it numbers Windows' kernel-streaming topology, which
    // is not how the camera numbers its units, and uvcvideo knows them only by the camera's ids.
    HRESULT extensionUnit(const KSPROPERTY &head, std::uint8_t *data, ULONG dataLength, ULONG *bytesReturned)
    {
        // A selector is a single byte. Without this check the cast below would turn id 0x101 into
        // selector 1 and address another control.
        if (head.Id > 0xFF)
            return kSetNotFound;
        std::uint8_t unit = 0;
        HRESULT r = m_camera->extensionUnitId(head.Set, &unit);
        if (FAILED(r))
            return r;
        const auto selector = std::uint8_t(head.Id);
        // uvcvideo wants the control's exact length, where kernel streaming takes any buffer big enough.
        std::uint16_t length = 0;
        // The length is needed on each path below: as the answer to a support query, as the least
        // buffer size, and as the exact size of the transfer.
        r = m_camera->extensionUnitLength(unit, selector, &length);
        if (FAILED(r))
            return r;

        // The topology flag only marks a node request and was checked by the caller. With it
        // removed, get plus topology matches the plain get case.
        const ULONG kind = head.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
        // Basic support answers with the control's length as a 32-bit number, so a caller can
        // learn what buffer size to bring. No control data is transferred.
        if (kind == KSPROPERTY_TYPE_BASICSUPPORT) {
            if (!data || dataLength < 4)
                return kBufferTooSmall;
            const std::uint32_t size = length;
            std::memcpy(data, &size, 4);
            *bytesReturned = 4;
            return S_OK;
        }
        std::uint8_t query;
        switch (kind) {
        case KSPROPERTY_TYPE_GET: query = UVC_GET_CUR; break;
        case KSPROPERTY_TYPE_SET: query = UVC_SET_CUR; break;
        case KSPROPERTY_TYPE_DEFAULTVALUES: query = UVC_GET_DEF; break;
        default: return kNotSupported;
        }
        // A larger buffer is fine, and only the first length bytes are used: for a 4-byte control
        // and a 16-byte buffer, 4 bytes cross and a get reports 4.
        if (!data || dataLength < length)
            return kBufferTooSmall;
        r = m_camera->extensionUnit(unit, selector, query, data, length);
        if (SUCCEEDED(r) && query != UVC_SET_CUR)
            *bytesReturned = length;
        return r;
    }

    std::shared_ptr<V4l2Camera> m_camera;
};

// Each query for a control interface creates a new object around the same camera. Those objects
// hold the camera themselves, so the node stays open until the filter and all of them are
// released.
class Filter : public ComObject<IBaseFilter> {
public:
    explicit Filter(std::shared_ptr<V4l2Camera> camera) : m_camera(std::move(camera)) {}

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid == IID_IBaseFilter) {
            AddRef();
            *out = static_cast<IBaseFilter *>(this);
        } else if (iid == IID_IAMVideoProcAmp) {
            *out = static_cast<IAMVideoProcAmp *>(new VideoProcAmp(m_camera));
        } else if (iid == IID_IAMCameraControl) {
            *out = static_cast<IAMCameraControl *>(new CameraControl(m_camera));
        } else if (iid == IID_IKsControl) {
            *out = static_cast<IKsControl *>(new KsControl(m_camera));
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }

private:
    std::shared_ptr<V4l2Camera> m_camera;
};

class PropertyBag : public ComObject<IPropertyBag> {
public:
    explicit PropertyBag(VideoNodeInfo node) : m_node(std::move(node)) {}

    HRESULT Read(const QString &name, VARIANT *value) override
    {
        if (!value)
            return E_POINTER;
        *value = VARIANT{};
        if (name == QLatin1String("FriendlyName")) {
            value->vt = VT_BSTR;
            value->bstrVal = m_node.card;
            return S_OK;
        }
        if (name == QLatin1String("DevicePath")) {
            // The node path is also the id the media stack gives the camera.
            value->vt = VT_BSTR;
            value->bstrVal = QString::fromStdString(m_node.path);
            return S_OK;
        }
        // An unknown name still leaves the caller's variant cleared by the reset above.
        return E_INVALIDARG;
    }

private:
    VideoNodeInfo m_node;
};

// Carries what is needed to open a node later. Reading the name or path from its property bag does
// not open the device.
class Moniker : public ComObject<IMoniker> {
public:
    Moniker(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot, VideoNodeInfo node)
        : m_kernel(std::move(kernel))
        , m_sysfsRoot(std::move(sysfsRoot))
        , m_node(std::move(node))
    {
    }

    HRESULT BindToStorage(const IID &iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IPropertyBag)
            return E_NOINTERFACE;
        *out = static_cast<IPropertyBag *>(new PropertyBag(m_node));
        return S_OK;
    }

    HRESULT BindToObject(const IID &iid, void **out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid != IID_IBaseFilter)
            return E_NOINTERFACE;
        // Every bind opens the node anew, with a V4l2Camera of its own. If the open fails, the
        // camera is dropped here and its result code goes to the caller with a null pointer.
        auto camera = std::make_shared<V4l2Camera>(m_kernel, m_node.path, m_sysfsRoot);
        if (!camera->isOpen())
            return camera->openResult();
        *out = static_cast<IBaseFilter *>(new Filter(std::move(camera)));
        return S_OK;
    }

    HRESULT GetDisplayName(QString *name) override
    {
        if (!name)
            return E_POINTER;
        *name = QString::fromStdString(m_node.path);
        return S_OK;
    }

private:
    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_sysfsRoot;
    VideoNodeInfo m_node;
};

class EnumMoniker : public ComObject<IEnumMoniker> {
public:
    EnumMoniker(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot, std::vector<VideoNodeInfo> nodes)
        : m_kernel(std::move(kernel))
        , m_sysfsRoot(std::move(sysfsRoot))
        , m_nodes(std::move(nodes))
    {
    }

    HRESULT Next(ULONG count, IMoniker **monikers, ULONG *fetched) override
    {
        if (!monikers)
            return E_POINTER;
        ULONG n = 0;
        // Each moniker goes to the caller with its reference. With three nodes and count 2, the
        // first call gives two and S_OK, the second gives one and S_FALSE.
        while (n < count && m_next < m_nodes.size())
            monikers[n++] = new Moniker(m_kernel, m_sysfsRoot, m_nodes[m_next++]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }

private:
    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_sysfsRoot;
    std::vector<VideoNodeInfo> m_nodes;
    // Index of the next node to hand out; it only moves forward.
    std::size_t m_next = 0;
};

class DeviceEnum : public ComObject<ICreateDevEnum> {
public:
    DeviceEnum(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
        : m_kernel(std::move(kernel))
        , m_sysfsRoot(std::move(sysfsRoot))
    {
    }

    HRESULT CreateClassEnumerator(const CLSID &category, IEnumMoniker **out, DWORD) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // S_FALSE counts as success for SUCCEEDED, so callers must test for S_OK or a non-null
        // pointer before using the enumerator.
        if (category != CLSID_VideoInputDeviceCategory)
            return S_FALSE;
        // The nodes are listed afresh on each call and then fixed in the enumerator, so a camera
        // plugged in later appears only in a new one.
        std::vector<VideoNodeInfo> nodes = captureVideoNodes(*m_kernel);
        if (nodes.empty())
            return S_FALSE;
        *out = new EnumMoniker(m_kernel, m_sysfsRoot, std::move(nodes));
        return S_OK;
    }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != IID_ICreateDevEnum)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<ICreateDevEnum *>(this);
        return S_OK;
    }

private:
    std::shared_ptr<KernelAccess> m_kernel;
    std::string m_sysfsRoot;
};

// The capture graph only gathers the filter whose kernel-streaming interface the extension-unit
// requests use; nothing streams through it, the media stack does the capture.
class Graph : public ComObject<IGraphBuilder> {
public:
    ~Graph() override
    {
        // Gives back the references taken in AddFilter, one per entry; a filter added twice is
        // listed and released twice.
        for (IBaseFilter *f : m_filters)
            f->Release();
    }

    HRESULT AddFilter(IBaseFilter *filter, const QString &) override
    {
        if (!filter)
            return E_POINTER;
        filter->AddRef();
        m_filters.push_back(filter);
        return S_OK;
    }

protected:
    HRESULT queryOther(const IID &iid, void **out) override
    {
        if (iid != IID_IGraphBuilder)
            return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IGraphBuilder *>(this);
        return S_OK;
    }

private:
    std::vector<IBaseFilter *> m_filters;
};

class CaptureBuilder : public ComObject<ICaptureGraphBuilder2> {
public:
    ~CaptureBuilder() override
    {
        if (m_graph)
            m_graph->Release();
    }

    HRESULT SetFiltergraph(IGraphBuilder *graph) override
    {
        if (!graph)
            return E_POINTER;
        // The new graph is referenced before the old one is released, so setting the same graph
        // again cannot destroy it in between.
        graph->AddRef();
        if (m_graph)
            m_graph->Release();
        m_graph = graph;
        return S_OK;
    }

private:
    IGraphBuilder *m_graph = nullptr;
};

} // namespace

std::vector<VideoNodeInfo> captureVideoNodes(KernelAccess &kernel)
{
    std::vector<std::pair<int, std::string>> numbered;
    for (const std::string &name : kernel.listDirectory("/dev")) {
        const int n = nodeNumber(name);
        if (n >= 0)
            numbered.emplace_back(n, "/dev/" + name);
    }
    // Sorting by the parsed number puts video2 before video10, which sorting by name would not.
    std::sort(numbered.begin(), numbered.end());

    std::vector<VideoNodeInfo> nodes;
    for (const auto &[number, path] : numbered) {
        const int fd = kernel.open(path, O_RDWR | O_NONBLOCK);
        if (fd < 0)
            continue; // gone since the listing, or not ours to open
        v4l2_capability cap{};
        const int r = kernel.ioctl(fd, VIDIOC_QUERYCAP, &cap);
        // Closed before the result is checked, so a failed query leaks no descriptor.
        kernel.close(fd);
        if (r < 0)
            continue;
        // capabilities describes the whole device, device_caps just this node. Without the choice,
        // a camera's metadata node would pass as a capture node because its sibling captures.
        const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        const bool captures = caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
        const bool outputs = caps & (V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_VIDEO_OUTPUT_MPLANE);
        if (!captures || outputs)
            continue;
        const char *card = reinterpret_cast<const char *>(cap.card);
        // The length is bounded by the array, so a name that fills it without a terminator is not
        // read past its end.
        nodes.push_back({path, QString::fromUtf8(card, int(strnlen(card, sizeof cap.card)))});
    }
    return nodes;
}

ICreateDevEnum *newV4l2DeviceEnum(std::shared_ptr<KernelAccess> kernel, std::string sysfsRoot)
{
    // The enumerator dereferences kernel when it lists nodes, so it must not be null. The caller
    // owns the returned reference.
    return new DeviceEnum(std::move(kernel), std::move(sysfsRoot));
}

IGraphBuilder *newV4l2Graph()
{
    return new Graph;
}

ICaptureGraphBuilder2 *newV4l2CaptureBuilder()
{
    return new CaptureBuilder;
}

} // namespace platform
