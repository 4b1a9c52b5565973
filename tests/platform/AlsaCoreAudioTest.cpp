/*
 * Drives the Core Audio style endpoint interfaces over scripted ALSA cards and checks which cards
 * show up, which ids find them and where a volume change lands. Each test first fills a
 * FakeKernel, then installs services built on it, then creates the enumerator through com(). From
 * there control runs from enumerator to device to endpoint volume, and results are read back
 * either through the interface or straight from the fake's mixer elements. A separate plain test
 * covers the arithmetic between scalars and raw mixer values.
 */
#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"
#include "platform/devices/AlsaCoreAudio.h"
#include "support/FakeKernel.h"
#include "support/FakeWebcam.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;
using test::FakeKernel;

namespace {

FakeKernel::MixerElement element(const char *name, long min, long max, long value)
{
    FakeKernel::MixerElement e;
    e.name = name;
    e.minimum = min;
    e.maximum = max;
    e.value = value;
    return e;
}

class AlsaCoreAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_kernel = std::make_shared<FakeKernel>();
        m_kernel->addSoundCard({0, "PCH", "HDA Intel PCH", true},
                               {element("Capture", 0, 63, 40), element("Mic Boost", 0, 3, 1)});
        // The card that cannot capture sits between two that can, so a card's number and its place
        // in the capture list differ: Camera is card 2 but item 1.
        m_kernel->addSoundCard({1, "HDMI", "HDA ATI HDMI", false}, {});
        m_kernel->addSoundCard({2, "Camera", "Kestrova Live Camera", true},
                               {element("Auto Gain Control", 0, 1, 1), element("Mic", -2560, 1024, 0)});
        m_services.emplace(linuxDeviceServices(m_kernel));
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use m_enumerator
        // without checking it.
        ASSERT_EQ(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                         m_enumerator.putVoid()),
                  S_OK);
    }

    ComPtr<IAudioEndpointVolume> volumeOf(IMMDevice *device)
    {
        ComPtr<IAudioEndpointVolume> volume;
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. On failure the caller may get an empty pointer.
        EXPECT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.putVoid()), S_OK);
        return volume;
    }

    std::shared_ptr<FakeKernel> m_kernel;
    // Optional because the services need the kernel, which exists only once SetUp runs. Members
    // are destroyed in reverse order, so the enumerator is released before the services it came
    // from, and those before the test's hold on the kernel.
    std::optional<ScopedServices> m_services;
    ComPtr<IMMDeviceEnumerator> m_enumerator;
};

TEST_F(AlsaCoreAudioTest, CardsThatCaptureAreTheActiveCaptureEndpoints)
{
    ComPtr<IMMDeviceCollection> active;
    ASSERT_EQ(m_enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, active.put()), S_OK);
    UINT count = 0;
    ASSERT_EQ(active->GetCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    const QString expected[2][2] = {{QStringLiteral("hw:CARD=PCH"), QStringLiteral("Microphone (HDA Intel PCH)")},
                                    {QStringLiteral("hw:CARD=Camera"), QStringLiteral("Microphone (Kestrova Live Camera)")}};
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        ASSERT_EQ(active->Item(i, device.put()), S_OK);
        QString id;
        ASSERT_EQ(device->GetId(&id), S_OK);
        EXPECT_EQ(id, expected[i][0]);
        ComPtr<IPropertyStore> store;
        ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.put()), S_OK);
        PROPVARIANT name;
        ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &name), S_OK);
        EXPECT_EQ(name.vt, VT_LPWSTR);
        // The text is read from bstrVal although the variant is tagged VT_LPWSTR; code that fills
        // or reads this property has to keep to that pairing.
        EXPECT_EQ(name.bstrVal, expected[i][1]);
    }
    ComPtr<IMMDevice> none;
    // Valid indices are 0 and 1 here, so 2 is the first one past the end.
    EXPECT_EQ(active->Item(2, none.put()), E_INVALIDARG);

    ComPtr<IMMDeviceCollection> render;
    ASSERT_EQ(m_enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, render.put()), S_OK);
    ASSERT_EQ(render->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // The HDMI card must not turn up here either: a card that cannot capture is no capture
    // endpoint in any state, rather than an unplugged one.
    ComPtr<IMMDeviceCollection> unplugged;
    ASSERT_EQ(m_enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_UNPLUGGED, unplugged.put()), S_OK);
    ASSERT_EQ(unplugged->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

struct IdCase {
    const char *id;
    int card; // -1: not found
};

class EndpointIdTest : public AlsaCoreAudioTest, public ::testing::WithParamInterface<IdCase> {};

TEST_P(EndpointIdTest, MicrophoneIdsFindTheirCard)
{
    ComPtr<IMMDevice> device;
    const HRESULT hr = m_enumerator->GetDevice(QString::fromUtf8(GetParam().id), device.put());
    if (GetParam().card < 0) {
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
        EXPECT_FALSE(device);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    QString id;
    device->GetId(&id);
    // Only cards 0 and 2 can be expected: any other non-negative number is compared with the
    // Camera id. Whichever form the lookup used, such as plughw or a sound server name, the device
    // reports the short hw:CARD= form.
    EXPECT_EQ(id, GetParam().card == 0 ? QStringLiteral("hw:CARD=PCH") : QStringLiteral("hw:CARD=Camera"));
}

// "hw:CARD=Cam" guards against prefix matching, since it is the start of "Camera". The PCI source
// name carries nothing of its card's name, so it must find no card instead of falling back to some
// default.
INSTANTIATE_TEST_SUITE_P(
    Ids, EndpointIdTest,
    ::testing::Values(IdCase{"hw:CARD=Camera", 2}, IdCase{"hw:CARD=Camera,DEV=0", 2},
                      IdCase{"plughw:CARD=PCH,DEV=0", 0}, IdCase{"hw:CARD=Cam", -1},
                      // The sound server's name of an ALSA card's source carries the card's name.
                      IdCase{"alsa_input.usb-Kestrova_Kestrova_Live_Camera_0001-02.mono-fallback", 2},
                      IdCase{"alsa_input.pci-0000_00_1f.3.analog-stereo", -1},
                      IdCase{"hw:CARD=HDMI", -1}, // plays only
                      IdCase{"", -1}));

// Two cameras of one model on ports 1.2 and 1.3: usb-audio names both cards after the product,
// and only the ids differ. Each camera's microphone, as the sound server names it, must move its
// own card's volume and leave the other's alone.
struct TwinCase {
    // Becomes the suffix of the gtest test name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char *name;
    bool serials; // the cameras have serial numbers (A1B2C3D4 and E5F6A7B8)
    const char *id;
    int card; // 1 or 2; -1: none
};

void PrintTo(const TwinCase &c, std::ostream *os)
{
    *os << c.name;
}

class IdenticalCamerasTest : public ::testing::TestWithParam<TwinCase> {};

TEST_P(IdenticalCamerasTest, EachMicrophoneReachesItsOwnCard)
{
    const TwinCase &c = GetParam();
    auto kernel = std::make_shared<FakeKernel>();
    for (int i = 0; i < 2; ++i) {
        test::FakeWebcamOptions camera;
        // Each camera takes two consecutive nodes: video0 and video1 for the first, video2 and
        // video3 for the second.
        camera.node = "/dev/video" + std::to_string(2 * i);
        camera.metadataNode = "/dev/video" + std::to_string(2 * i + 1);
        camera.card = "HD Pro Webcam C920";
        camera.usbName = i == 0 ? "1-1.2" : "1-1.3";
        camera.vendor = 0x046d;
        camera.product = 0x082d;
        camera.serial = c.serials ? (i == 0 ? "A1B2C3D4" : "E5F6A7B8") : "";
        // Sound cards are numbered from 1 here, so cards[0] below is card 1, matching the
        // numbering of TwinCase::card.
        camera.soundCard = i + 1;
        test::addFakeWebcam(*kernel, camera);
    }
    const auto cards = kernel->soundCards();
    // These checks hold the setup to its premise of equal names and different ids. If the fake
    // named the cards apart, the cases below could pass without telling twins apart at all.
    ASSERT_EQ(cards.size(), 2u);
    ASSERT_EQ(cards[0].id, "C920");
    ASSERT_EQ(cards[1].id, "C920_1");
    ASSERT_EQ(cards[0].name, cards[1].name);

    ScopedServices services(linuxDeviceServices(kernel));
    ComPtr<IMMDeviceEnumerator> enumerator;
    ASSERT_EQ(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     enumerator.putVoid()),
              S_OK);
    ComPtr<IMMDevice> device;
    const HRESULT found = enumerator->GetDevice(QString::fromUtf8(c.id), device.put());
    if (c.card < 0) {
        EXPECT_EQ(found, HRESULT_FROM_WIN32(ERROR_NOT_FOUND)) << "a card that may be the other camera's";
        return;
    }
    ASSERT_EQ(found, S_OK);
    ComPtr<IAudioEndpointVolume> volume;
    ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.putVoid()), S_OK);
    ASSERT_EQ(volume->SetMasterVolumeLevelScalar(0.25f, nullptr), S_OK);
    // Both microphones start at 60, so a write to the wrong card shows twice: the target is not at
    // 25 and the other has left 60.
    const int other = c.card == 1 ? 2 : 1;
    EXPECT_EQ(kernel->mixerElement(c.card, "Mic")->value, 25);
    EXPECT_EQ(kernel->mixerElement(other, "Mic")->value, 60) << "the other camera's microphone moved";
}

// In the port cases the last "1.2" is the USB configuration and interface, not the port.
// "usb-0_1.3_1.2" therefore means port 1.3, the second camera, though a search for "1.2" anywhere
// would pick the first. Where the name or serial fits neither camera, no device is the right
// answer, because a guess could move the wrong microphone.
INSTANTIATE_TEST_SUITE_P(
    Ids, IdenticalCamerasTest,
    ::testing::Values(
        // udev's ID_SERIAL (vendor, product, serial) and the interface number.
        TwinCase{"FirstBySerial", true, "alsa_input.usb-046d_HD_Pro_Webcam_C920_A1B2C3D4-02.analog-stereo", 1},
        TwinCase{"SecondBySerial", true, "alsa_input.usb-046d_HD_Pro_Webcam_C920_E5F6A7B8-02.analog-stereo", 2},
        // udev's ID_PATH, where the sound server has no serial to go by.
        TwinCase{"SecondByPort", false, "alsa_input.pci-0000_00_14.0-usb-0_1.3_1.2.analog-stereo", 2},
        TwinCase{"FirstByPort", false, "alsa_input.pci-0000_00_14.0-usb-0_1.2_1.2.mono-fallback", 1},
        TwinCase{"SecondByAlsaName", true, "hw:CARD=C920_1,DEV=0", 2},
        TwinCase{"NameAloneTellsNeither", false, "alsa_input.usb-046d_HD_Pro_Webcam_C920-02.analog-stereo", -1},
        TwinCase{"SerialOfNeither", true, "alsa_input.usb-046d_HD_Pro_Webcam_C920_00000000-02.analog-stereo",
                 -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AlsaCoreAudioTest, ScalarSpreadsOverTheElementsRawRange)
{
    ComPtr<IMMDevice> camera;
    ASSERT_EQ(m_enumerator->GetDevice(QStringLiteral("hw:CARD=Camera"), camera.put()), S_OK);
    ComPtr<IAudioEndpointVolume> volume = volumeOf(camera.get());
    // Points into the fake's own state, so raw values are seen without going through the interface
    // under test. It must not be used once the card is removed below.
    FakeKernel::MixerElement *mic = m_kernel->mixerElement(2, "Mic");

    // -2560..1024: the microphone's own element, not the card's first one.
    struct Step {
        float scalar;
        long raw;
    };
    // The range spans 3584 steps, so 0.5 gives -2560 + 1792 = -768 and 0.25 gives -2560 + 896 =
    // -1664. The 0.25 step has to stay last, because the rejected writes below are checked against
    // the value it leaves.
    for (const Step &s : {Step{0.0f, -2560}, Step{1.0f, 1024}, Step{0.5f, -768}, Step{0.25f, -1664}}) {
        ASSERT_EQ(volume->SetMasterVolumeLevelScalar(s.scalar, nullptr), S_OK);
        EXPECT_EQ(mic->value, s.raw) << s.scalar;
        // Starts outside 0..1 so that a call that reports success without storing a level fails,
        // even for the 0.0 step.
        float level = -1;
        ASSERT_EQ(volume->GetMasterVolumeLevelScalar(&level), S_OK);
        EXPECT_NEAR(level, s.scalar, 1e-6);
    }
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(-0.1f, nullptr), E_INVALIDARG);
    EXPECT_EQ(mic->value, -1664);

    mic->error = EBUSY;
    float level = 0;
    EXPECT_EQ(volume->GetMasterVolumeLevelScalar(&level), HRESULT_FROM_WIN32(ERROR_BUSY));
    // The volume object outlives its card. The missing card must be reported, not the EBUSY set on
    // the element just before.
    m_kernel->removeSoundCard(2);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.5f, nullptr), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

// Over 0..31, 0.5 falls on 15.5 and goes up to 16, while 0.49 falls on 15.19 and goes down to 15.
// With equal ends a plain division by the range would be 0/0, hence the fixed results for 5..5.
TEST(AlsaVolumeMappingTest, ScalarAndRawValuesRoundToTheNearerStep)
{
    EXPECT_EQ(rawVolumeOfScalar(0.0f, 0, 31), 0);
    EXPECT_EQ(rawVolumeOfScalar(1.0f, 0, 31), 31);
    EXPECT_EQ(rawVolumeOfScalar(0.5f, 0, 31), 16);
    EXPECT_EQ(rawVolumeOfScalar(0.49f, 0, 31), 15);
    EXPECT_FLOAT_EQ(scalarOfRawVolume(16, 0, 31), 16.0f / 31.0f);
    EXPECT_FLOAT_EQ(scalarOfRawVolume(99, 0, 31), 1.0f) << "a raw value past the range reads as its end";
    // A fixed element (no range) is always full.
    EXPECT_FLOAT_EQ(scalarOfRawVolume(5, 5, 5), 1.0f);
    EXPECT_EQ(rawVolumeOfScalar(0.3f, 5, 5), 5);
}

TEST_F(AlsaCoreAudioTest, CardWithoutACaptureVolumeHasNoEndpointVolume)
{
    // Added after the enumerator was created, so the lookup below also shows that cards are not
    // frozen at creation. The card captures but has no mixer elements: it is still an endpoint,
    // and only activating its volume fails.
    m_kernel->addSoundCard({3, "Line", "Line In", true}, {});
    ComPtr<IMMDevice> line;
    ASSERT_EQ(m_enumerator->GetDevice(QStringLiteral("hw:CARD=Line"), line.put()), S_OK);
    ComPtr<IAudioEndpointVolume> volume;
    EXPECT_EQ(line->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.putVoid()),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_FALSE(volume);
}

} // namespace
