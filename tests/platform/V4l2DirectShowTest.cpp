/*
 * Runs DirectShow-style camera calls against a simulated kernel and checks both what the caller
 * gets back and what reached the fake video node. A test plugs in fake nodes, reaches them through
 * com() by enumerating, binding and querying interfaces, then compares results, control values,
 * the extension-unit query log or the count of open descriptors. Fixture and services share one
 * FakeKernel, so a change such as an unplug takes effect between two calls. A camera has to be
 * added before its filter is bound, because binding finds it by enumeration.
 */
#include "platform/ComPtr.h"
#include "platform/KsRequests.h"
#include "platform/PlatformServices.h"
#include "support/FakeKernel.h"
#include "support/FakeWebcam.h"

#include <linux/usb/video.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace platform;
using test::FakeKernel;

namespace {

struct Listed {
    QString name;
    QString path;
};

// Lists devices the way an application would: class enumerator, then each moniker's property bag.
// An empty vector stands for an enumerator that did not answer S_OK, so a test that must tell an
// empty category from an error checks the HRESULT itself.
std::vector<Listed> listVideoInputs()
{
    std::vector<Listed> listed;
    ComPtr<ICreateDevEnum> devEnum;
    EXPECT_EQ(com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     devEnum.putVoid()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    // Compared with S_OK rather than tested with SUCCEEDED: an empty category answers S_FALSE,
    // which counts as success but leaves `monikers` null, and the loop below would dereference it.
    if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK)
        return listed;
    IMoniker *raw = nullptr;
    // One moniker is asked for at a time, so the fetched count may be null and anything but S_OK
    // ends the walk.
    while (monikers->Next(1, &raw, nullptr) == S_OK) {
        ComPtr<IMoniker> moniker(raw);
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(moniker->BindToStorage(IID_IPropertyBag, bag.putVoid()), S_OK);
        VARIANT name, path;
        EXPECT_EQ(bag->Read(QStringLiteral("FriendlyName"), &name), S_OK);
        EXPECT_EQ(bag->Read(QStringLiteral("DevicePath"), &path), S_OK);
        listed.push_back({name.bstrVal, path.bstrVal});
    }
    return listed;
}

// Binds the filter of the first video input whose path is `path`.
ComPtr<IBaseFilter> bindFilter(const QString &path, HRESULT *result = nullptr)
{
    ComPtr<ICreateDevEnum> devEnum;
    com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
    ComPtr<IEnumMoniker> monikers;
    if (devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0) != S_OK)
        return {};
    IMoniker *raw = nullptr;
    while (monikers->Next(1, &raw, nullptr) == S_OK) {
        // Wrapped before anything else happens, so that the `continue` for a device with another
        // path drops the moniker as well.
        ComPtr<IMoniker> moniker(raw);
        QString display;
        moniker->GetDisplayName(&display);
        // The display name is compared with the node path, such as /dev/video0, so a caller picks
        // a device by node and not by its friendly name.
        if (display != path)
            continue;
        ComPtr<IBaseFilter> filter;
        // `result` is written only once a device has matched; if no path matches, the caller's
        // variable keeps its old value. A failed bind still returns from here, with whatever the
        // out pointer holds, so callers check the pointer before using it.
        const HRESULT hr = moniker->BindToObject(IID_IBaseFilter, filter.putVoid());
        if (result)
            *result = hr;
        return filter;
    }
    return {};
}

// Asks the filter for another of its interfaces. The result is a further reference to the same
// object, so the filter, and the node it holds open, lives until these pointers are released too.
// A refusal is recorded with EXPECT and does not stop the test.
template <class Iface>
ComPtr<Iface> query(IBaseFilter *filter, const IID &iid)
{
    ComPtr<Iface> out;
    EXPECT_EQ(filter->QueryInterface(iid, out.putVoid()), S_OK);
    return out;
}

// GoogleTest builds a new fixture object for each test, so nodes, control values and logs do not
// carry over from one test to the next.
class V4l2DirectShowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_kernel = std::make_shared<FakeKernel>();
        // The services get the same kernel the test keeps, which is how a later unplug or injected
        // error reaches filters that are already bound.
        m_services.emplace(linuxDeviceServices(m_kernel));
    }

    std::shared_ptr<FakeKernel> m_kernel;
    // Optional because it can only be built once SetUp has made the kernel. Declared after
    // m_kernel, it is destroyed first, while the fixture still holds the kernel.
    std::optional<ScopedServices> m_services;
};

TEST_F(V4l2DirectShowTest, ListsTheCaptureNodesInNodeOrderAndLeavesOthersOut)
{
    // The higher-numbered camera is added first, so a listing that merely followed the order of
    // insertion would fail the checks below.
    test::FakeWebcamOptions second;
    second.node = "/dev/video10";
    second.metadataNode = "/dev/video11";
    second.card = "USB Camera";
    second.usbName = "1-4";
    second.soundCard = -1;
    test::addFakeWebcam(*m_kernel, second);
    // video0 and its metadata node video1: uvcvideo gives both nodes the camera's capture
    // capability in `capabilities`; only device_caps tells the metadata node apart.
    test::addFakeWebcam(*m_kernel);
    // A loopback device's feeding side, and one that offers both directions at once.
    m_kernel->addVideoNode("/dev/video2", "Virtual Camera", V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING);
    // Having the capture capability is not enough to be listed: this node has it together with
    // output and is still expected to be left out.
    m_kernel->addVideoNode("/dev/video3", "Loopback", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT);
    // A node this user may not open is not listed; nor is what only looks like a video node.
    m_kernel->addVideoNode("/dev/video4", "Locked Camera", V4L2_CAP_VIDEO_CAPTURE).openError = -EACCES;
    // Both of these claim capture, so only their names can exclude them: one has no number after
    // "video", the other lacks the prefix.
    m_kernel->addVideoNode("/dev/videoX", "Not A Node", V4L2_CAP_VIDEO_CAPTURE);
    m_kernel->addVideoNode("/dev/media0", "Media", V4L2_CAP_VIDEO_CAPTURE);

    const std::vector<Listed> listed = listVideoInputs();
    // ASSERT, not EXPECT, because the lines below index both entries.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, QStringLiteral("Kestrova Live Camera"));
    EXPECT_EQ(listed[0].path, QStringLiteral("/dev/video0"));
    EXPECT_EQ(listed[1].name, QStringLiteral("USB Camera"));
    EXPECT_EQ(listed[1].path, QStringLiteral("/dev/video10"));
    // Rejected nodes are checked along with listed ones, since a descriptor could leak on either
    // path. /dev/video4 is absent because opening it fails.
    for (const char *node : {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3", "/dev/video10"})
        EXPECT_EQ(m_kernel->openDescriptors(node), 0) << node << " left open by the listing";
}

TEST_F(V4l2DirectShowTest, NoCameraAnswersAsAnEmptyCategory)
{
    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     devEnum.putVoid()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    // The kernel has no nodes unless a test adds them. S_FALSE alone would not show that the out
    // pointer stayed null, so that is checked next.
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0), S_FALSE);
    EXPECT_FALSE(monikers);
}

TEST_F(V4l2DirectShowTest, FilterKeepsTheNodeOpenAndAnUnplugBetweenTwoCallsIsSeenAsGone)
{
    auto &node = test::addFakeWebcam(*m_kernel);
    ComPtr<IBaseFilter> filter = bindFilter(QStringLiteral("/dev/video0"));
    ASSERT_TRUE(filter);
    auto amp = query<IAMVideoProcAmp>(filter.get(), IID_IAMVideoProcAmp);
    auto control = query<IAMCameraControl>(filter.get(), IID_IAMCameraControl);
    // Three interface pointers are held by now, yet one descriptor is expected: they share the
    // filter's descriptor instead of opening the node again.
    EXPECT_EQ(m_kernel->openDescriptors("/dev/video0"), 1);

    LONG value = 0, flags = 0;
    // Both calls succeed before the unplug, so the failures after it can only come from the device
    // having gone.
    ASSERT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
    ASSERT_EQ(control->Set(CameraControl_Zoom, 300, CameraControl_Flags_Manual), S_OK);
    EXPECT_EQ(node.control(V4L2_CID_ZOOM_ABSOLUTE)->value, 300);

    m_kernel->unplug("/dev/video0");
    // The expected value is a failure HRESULT wrapping the Win32 code: 1167 is 0x48F, which gives
    // 0x8007048F. Reading and writing must both report it, through two different interfaces.
    EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(control->Set(CameraControl_Zoom, 200, CameraControl_Flags_Manual),
              HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    // A camera plugged in again under the same node name is a new device, not this filter's.
    test::addFakeWebcam(*m_kernel);
    EXPECT_EQ(amp->Get(VideoProcAmp_Brightness, &value, &flags), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));

    // All three references go before the count is read; any one left would keep the filter alive.
    amp.reset();
    control.reset();
    filter.reset();
    EXPECT_EQ(m_kernel->openDescriptors("/dev/video0"), 0);
}

TEST_F(V4l2DirectShowTest, BindingANodeThatVanishedAfterTheListingFails)
{
    test::addFakeWebcam(*m_kernel);
    ComPtr<ICreateDevEnum> devEnum;
    com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, devEnum.putVoid());
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0), S_OK);
    // The unplug falls between creating the enumerator and calling Next. Next still hands out the
    // moniker, so the enumerator works from the list made earlier, and the loss shows only when
    // the moniker is bound.
    m_kernel->unplug("/dev/video0");
    IMoniker *raw = nullptr;
    ASSERT_EQ(monikers->Next(1, &raw, nullptr), S_OK);
    ComPtr<IMoniker> moniker(raw);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(moniker->BindToObject(IID_IBaseFilter, filter.putVoid()), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_FALSE(filter);
}

// Has to equal the GUID of the fake camera's unit kFakeWebcamXuUnit. The first three fields are
// stored little-endian in a USB descriptor, so 0x4A3F8C21 appears there as the bytes 21 8C 3F 4A.
// The failure table derives its near misses from this value: one differs in the last byte, one has
// those fields byte-swapped.
const GUID kVendorUnit = makeGuid(0x4A3F8C21, 0x6B7D, 0x4E59, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F, 0x9A, 0x0B);

// Builds an extension-unit request. `kind` says what to do (get, set, defaults, size), and the
// topology flag marks the request as addressed to a node, which is what gives NodeId a meaning.
KSP_NODE xuRequest(ULONG kind, ULONG selector, const GUID &unit = kVendorUnit, ULONG node = test::kFakeWebcamXuNode)
{
    KSP_NODE r;
    r.Property.Set = unit;
    r.Property.Id = selector;
    r.Property.Flags = kind | KSPROPERTY_TYPE_TOPOLOGY;
    r.NodeId = node;
    return r;
}

struct XuCase {
    const char *name;
    ULONG kind;
    std::uint8_t query; // the request after the length query; 0 for none
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter; otherwise it would dump the struct's raw bytes.
void PrintTo(const XuCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExtensionUnitRequestTest : public V4l2DirectShowTest, public ::testing::WithParamInterface<XuCase> {};

TEST_P(ExtensionUnitRequestTest, BecomesTheUvcQueriesWithTheBytesUnchanged)
{
    auto &node = test::addFakeWebcam(*m_kernel);
    auto *xu = node.xuControl(test::kFakeWebcamXuUnit, 14);
    // Current and default values differ, so a default request answered from the current value
    // would be noticed.
    xu->current = {0xA8, 0x16, 0x00, 0x00};
    xu->defaultValue = {0x10, 0x20, 0x30, 0x40};
    ComPtr<IBaseFilter> filter = bindFilter(QStringLiteral("/dev/video0"));
    auto ks = query<IKsControl>(filter.get(), IID_IKsControl);

    KSP_NODE request = xuRequest(GetParam().kind, 14);
    // A buffer larger than the control, as the callers pass.
    std::uint8_t buffer[60];
    // The filler makes stray writes visible: the Get case expects a fifth byte of 0xEE behind the
    // control's four.
    std::memset(buffer, 0xEE, sizeof buffer);
    const std::uint8_t written[4] = {0x01, 0x02, 0x03, 0x04};
    if (GetParam().kind == KSPROPERTY_TYPE_SET)
        std::memcpy(buffer, written, 4);
    // Starts at a value no case expects, so the 0 checked for Set has to be written by the call.
    ULONG returned = 99;
    // Drops whatever binding logged, so the entries counted below belong to this request alone.
    node.xuLog.clear();
    ASSERT_EQ(ks->KsProperty(&request, sizeof request, buffer, sizeof buffer, &returned), S_OK);

    // Get, Set and Default send the length query and then their own, so two; Size is answered from
    // the length alone, so one.
    const std::size_t expectedQueries = GetParam().query ? 2 : 1;
    ASSERT_EQ(node.xuLog.size(), expectedQueries);
    EXPECT_EQ(node.xuLog[0].unit, test::kFakeWebcamXuUnit);
    EXPECT_EQ(node.xuLog[0].selector, 14);
    EXPECT_EQ(node.xuLog[0].query, UVC_GET_LEN);
    // The answer to a length query is itself a two-byte number, whatever the control's length.
    EXPECT_EQ(node.xuLog[0].size, 2);
    if (GetParam().query) {
        const FakeKernel::XuQuery &q = node.xuLog[1];
        EXPECT_EQ(q.unit, test::kFakeWebcamXuUnit);
        EXPECT_EQ(q.selector, 14);
        EXPECT_EQ(q.query, GetParam().query);
        EXPECT_EQ(q.size, 4) << "uvcvideo takes the control's own length, not the caller's buffer";
    }
    switch (GetParam().kind) {
    case KSPROPERTY_TYPE_GET:
        EXPECT_EQ(returned, 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 5), (std::vector<std::uint8_t>{0xA8, 0x16, 0, 0, 0xEE}));
        break;
    case KSPROPERTY_TYPE_DEFAULTVALUES:
        EXPECT_EQ(returned, 4u);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), xu->defaultValue);
        break;
    case KSPROPERTY_TYPE_SET:
        EXPECT_EQ(returned, 0u);
        EXPECT_EQ(node.xuLog[1].data, std::vector<std::uint8_t>(written, written + 4));
        EXPECT_EQ(xu->current, std::vector<std::uint8_t>(written, written + 4));
        EXPECT_EQ(node.xuControl(test::kFakeWebcamOtherXuUnit, 14)->current, (std::vector<std::uint8_t>(4, 0)))
            << "the unit numbered as the settings' node id is another vendor's";
        break;
    case KSPROPERTY_TYPE_BASICSUPPORT:
        EXPECT_EQ(returned, 4u);
        // The control's length of 4 comes back as a 32-bit little-endian number, hence 4 followed
        // by three zero bytes.
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{4, 0, 0, 0}));
        break;
    }

    // The length is asked once: the same request again is the request alone.
    node.xuLog.clear();
    ASSERT_EQ(ks->KsProperty(&request, sizeof request, buffer, sizeof buffer, &returned), S_OK);
    // Get, Set and Default drop from two queries to one. Size drops from one to none, which is why
    // entry 0 is read only when a query is expected.
    ASSERT_EQ(node.xuLog.size(), expectedQueries - 1);
    if (GetParam().query) {
        EXPECT_EQ(node.xuLog[0].query, GetParam().query);
    }
}

// The lambda turns each case's name into the last part of the test name, so names must be unique
// and made of characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Requests, ExtensionUnitRequestTest,
                         ::testing::Values(XuCase{"Get", KSPROPERTY_TYPE_GET, UVC_GET_CUR},
                                           XuCase{"Set", KSPROPERTY_TYPE_SET, UVC_SET_CUR},
                                           XuCase{"Default", KSPROPERTY_TYPE_DEFAULTVALUES, UVC_GET_DEF},
                                           XuCase{"Size", KSPROPERTY_TYPE_BASICSUPPORT, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(V4l2DirectShowTest, ExtensionUnitIsTheCamerasUnitOfThatGuidWhateverTheNodeId)
{
    auto &node = test::addFakeWebcam(*m_kernel);
    ComPtr<IBaseFilter> filter = bindFilter(QStringLiteral("/dev/video0"));
    auto ks = query<IKsControl>(filter.get(), IID_IKsControl);
    std::uint8_t buffer[60] = {0x11, 0x22};
    ULONG returned = 0;
    // The node ids are the expected one, the unit's own number, zero and one far outside the
    // others. All four must reach the same unit, because the GUID decides.
    for (ULONG nodeId : {ULONG(test::kFakeWebcamXuNode), ULONG(test::kFakeWebcamXuUnit), ULONG(0), ULONG(200)}) {
        KSP_NODE request = xuRequest(KSPROPERTY_TYPE_SET, 10, kVendorUnit, nodeId);
        ASSERT_EQ(ks->KsProperty(&request, sizeof request, buffer, sizeof buffer, &returned), S_OK) << nodeId;
        // The last log entry is read because the first pass may put a length query ahead of the
        // set.
        EXPECT_EQ(node.xuLog.back().unit, test::kFakeWebcamXuUnit) << nodeId;
    }
    // This control is two bytes long, so only 0x11 and 0x22 of the 60-byte buffer arrive. The
    // other unit has the same selector and must still hold zeros.
    EXPECT_EQ(node.xuControl(test::kFakeWebcamXuUnit, 10)->current, (std::vector<std::uint8_t>{0x11, 0x22}));
    EXPECT_EQ(node.xuControl(test::kFakeWebcamOtherXuUnit, 10)->current, (std::vector<std::uint8_t>{0, 0}));

    // The other unit by its own GUID.
    KSP_NODE request = xuRequest(KSPROPERTY_TYPE_SET, 10, test::kFakeWebcamOtherXuGuid, test::kFakeWebcamXuNode);
    // Only the first byte changes, so the other unit should receive 0x33 followed by the old 0x22.
    buffer[0] = 0x33;
    ASSERT_EQ(ks->KsProperty(&request, sizeof request, buffer, sizeof buffer, &returned), S_OK);
    EXPECT_EQ(node.xuControl(test::kFakeWebcamOtherXuUnit, 10)->current, (std::vector<std::uint8_t>{0x33, 0x22}));
}

struct XuFailure {
    const char *name;
    // Runs after the filter is bound and before the request is sent, so it can break a device that
    // is already in use.
    std::function<void(FakeKernel &, FakeKernel::VideoNode &)> arrange;
    ULONG selector;
    GUID unit;
    ULONG bufferSize;
    HRESULT result;
};

void PrintTo(const XuFailure &c, std::ostream *os)
{
    *os << c.name;
}

class ExtensionUnitFailureTest : public V4l2DirectShowTest, public ::testing::WithParamInterface<XuFailure> {};

TEST_P(ExtensionUnitFailureTest, AnswersWithTheFailureTheCallersLog)
{
    auto &node = test::addFakeWebcam(*m_kernel);
    ComPtr<IBaseFilter> filter = bindFilter(QStringLiteral("/dev/video0"));
    auto ks = query<IKsControl>(filter.get(), IID_IKsControl);
    // The order matters for NoDescriptors: the file is removed after binding and the request still
    // finds no unit, which holds only while the descriptors are read at the request and not at
    // bind time.
    GetParam().arrange(*m_kernel, node);
    KSP_NODE request = xuRequest(KSPROPERTY_TYPE_GET, GetParam().selector, GetParam().unit);
    std::uint8_t buffer[60] = {};
    ULONG returned = 99;
    EXPECT_EQ(ks->KsProperty(&request, sizeof request, buffer, GetParam().bufferSize, &returned), GetParam().result);
    // A failed call must also reset the count, here from 99 to 0, so a caller that looks only at
    // the count does not read the buffer as an answer.
    EXPECT_EQ(returned, 0u);
}

// Injected errors sit on unit 6, selector 12, the control the request reaches through kVendorUnit.
// Stall, timeout and out-of-range all become ERROR_GEN_FAILURE, while a missing unit or selector
// becomes ERROR_SET_NOT_FOUND, so callers can tell a refusing device from an absent control.
// BufferTooSmall offers 2 bytes, fewer than the control's length.
INSTANTIATE_TEST_SUITE_P(
    Failures, ExtensionUnitFailureTest,
    ::testing::Values(
        XuFailure{"Stalled", [](FakeKernel &, FakeKernel::VideoNode &n) { n.xuControl(6, 12)->error = EPIPE; }, 12,
                  kVendorUnit, 60, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
        XuFailure{"TimedOut", [](FakeKernel &, FakeKernel::VideoNode &n) { n.xuControl(6, 12)->error = EIO; }, 12,
                  kVendorUnit, 60, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
        XuFailure{"OutOfRange", [](FakeKernel &, FakeKernel::VideoNode &n) { n.xuControl(6, 12)->requestError = 4; },
                  12, kVendorUnit, 60, HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)},
        // The device's "invalid value within range" is not a control the camera lacks.
        XuFailure{"InvalidValue", [](FakeKernel &, FakeKernel::VideoNode &n) { n.xuControl(6, 12)->requestError = 8; },
                  12, kVendorUnit, 60, E_INVALIDARG},
        XuFailure{"UnknownSelector", [](FakeKernel &, FakeKernel::VideoNode &) {}, 40, kVendorUnit, 60,
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
        XuFailure{"NoUnitOfThatGuid", [](FakeKernel &, FakeKernel::VideoNode &) {}, 12,
                  makeGuid(0x4A3F8C21, 0x6B7D, 0x4E59, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F, 0x9A, 0x0C), 60,
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
        // The GUID's first fields read big-endian from the descriptor: no unit matches.
        XuFailure{"GuidFieldsSwapped", [](FakeKernel &, FakeKernel::VideoNode &) {}, 12,
                  makeGuid(0x218C3F4A, 0x7D6B, 0x594E, 0x9A, 0x12, 0x3C, 0x5D, 0x7E, 0x8F, 0x9A, 0x0B), 60,
                  HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
        XuFailure{"NoDescriptors",
                  [](FakeKernel &k, FakeKernel::VideoNode &) {
                      // Only the USB descriptors go; the video node stays plugged in. The expected
                      // answer is therefore that no unit was found, not that the device is
                      // disconnected.
                      k.removeFile("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/descriptors");
                  },
                  12, kVendorUnit, 60, HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND)},
        XuFailure{"BufferTooSmall", [](FakeKernel &, FakeKernel::VideoNode &) {}, 12, kVendorUnit, 2,
                  HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
        XuFailure{"Unplugged", [](FakeKernel &k, FakeKernel::VideoNode &) { k.unplug("/dev/video0"); }, 12,
                  kVendorUnit, 60, HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(V4l2DirectShowTest, PowerLineFrequencyThroughKernelStreaming)
{
    auto &node = test::addFakeWebcam(*m_kernel);
    ComPtr<IBaseFilter> filter = bindFilter(QStringLiteral("/dev/video0"));
    auto ks = query<IKsControl>(filter.get(), IID_IKsControl);

    KSPROPERTY_VIDEOPROCAMP_S s;
    s.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    s.Property.Id = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;
    s.Property.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    // One struct serves as request and as buffer. It begins with the KSPROPERTY header, so the
    // request length covers just that header while the buffer length covers the whole struct, and
    // the answer lands in the fields behind it.
    ASSERT_EQ(ks->KsProperty(&s, sizeof(KSPROPERTY), &s, sizeof s, &returned), S_OK);
    EXPECT_EQ(returned, sizeof s);
    EXPECT_EQ(s.Value, 1);
    EXPECT_EQ(s.Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    EXPECT_EQ(s.Capabilities, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);

    s.Property.Flags = KSPROPERTY_TYPE_SET;
    s.Value = 2;
    // The header still names the property from the first call; only the type and the value
    // changed.
    ASSERT_EQ(ks->KsProperty(&s, sizeof(KSPROPERTY), &s, sizeof s, &returned), S_OK);
    EXPECT_EQ(node.control(V4L2_CID_POWER_LINE_FREQUENCY)->value, 2);

    // A value the menu does not have is the device refusing it.
    s.Value = 7;
    EXPECT_EQ(ks->KsProperty(&s, sizeof(KSPROPERTY), &s, sizeof s, &returned), HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    // Value is still 7, so getting ERROR_SET_NOT_FOUND instead of the previous error shows that
    // the property id is looked up before the value is tried.
    s.Property.Id = 3;
    EXPECT_EQ(ks->KsProperty(&s, sizeof(KSPROPERTY), &s, sizeof s, &returned), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
}

TEST_F(V4l2DirectShowTest, CaptureGraphHoldsTheFilterForItsKernelStreamingRequests)
{
    test::addFakeWebcam(*m_kernel);
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(com().CoCreateInstance(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()), S_OK);
    ASSERT_EQ(com().CoCreateInstance(CLSID_CaptureGraphBuilder2, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                     builder.putVoid()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    ComPtr<IBaseFilter> filter = bindFilter(QStringLiteral("/dev/video0"));
    ASSERT_EQ(graph->AddFilter(filter.get(), QStringLiteral("Capture Filter")), S_OK);
    // With the test's own reference gone, the open descriptor can only be kept by the graph that
    // took the filter.
    filter.reset();
    EXPECT_EQ(m_kernel->openDescriptors("/dev/video0"), 1) << "the graph keeps its filter";
    // The builder was given the graph, so both are released before the node is expected to be
    // closed.
    builder.reset();
    graph.reset();
    EXPECT_EQ(m_kernel->openDescriptors("/dev/video0"), 0);
}

} // namespace
