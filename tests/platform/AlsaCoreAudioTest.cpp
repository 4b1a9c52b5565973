#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"
#include "platform/devices/AlsaCoreAudio.h"
#include "support/FakeKernel.h"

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
        m_kernel->addSoundCard({1, "HDMI", "HDA ATI HDMI", false}, {});
        m_kernel->addSoundCard({2, "Camera", "Kestrova Live Camera", true},
                               {element("Auto Gain Control", 0, 1, 1), element("Mic", -2560, 1024, 0)});
        m_services.emplace(linuxDeviceServices(m_kernel));
        ASSERT_EQ(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                         m_enumerator.putVoid()),
                  S_OK);
    }

    ComPtr<IAudioEndpointVolume> volumeOf(IMMDevice *device)
    {
        ComPtr<IAudioEndpointVolume> volume;
        EXPECT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.putVoid()), S_OK);
        return volume;
    }

    std::shared_ptr<FakeKernel> m_kernel;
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
        EXPECT_EQ(name.bstrVal, expected[i][1]);
    }
    ComPtr<IMMDevice> none;
    EXPECT_EQ(active->Item(2, none.put()), E_INVALIDARG);

    ComPtr<IMMDeviceCollection> render;
    ASSERT_EQ(m_enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, render.put()), S_OK);
    ASSERT_EQ(render->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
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
    EXPECT_EQ(id, GetParam().card == 0 ? QStringLiteral("hw:CARD=PCH") : QStringLiteral("hw:CARD=Camera"));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, EndpointIdTest,
    ::testing::Values(IdCase{"hw:CARD=Camera", 2}, IdCase{"hw:CARD=Camera,DEV=0", 2},
                      IdCase{"plughw:CARD=PCH,DEV=0", 0}, IdCase{"hw:CARD=Cam", -1},
                      // The sound server's name of an ALSA card's source carries the card's name.
                      IdCase{"alsa_input.usb-Kestrova_Kestrova_Live_Camera_0001-02.mono-fallback", 2},
                      IdCase{"alsa_input.pci-0000_00_1f.3.analog-stereo", -1},
                      IdCase{"hw:CARD=HDMI", -1}, // plays only
                      IdCase{"", -1}));

TEST_F(AlsaCoreAudioTest, ScalarSpreadsOverTheElementsRawRange)
{
    ComPtr<IMMDevice> camera;
    ASSERT_EQ(m_enumerator->GetDevice(QStringLiteral("hw:CARD=Camera"), camera.put()), S_OK);
    ComPtr<IAudioEndpointVolume> volume = volumeOf(camera.get());
    FakeKernel::MixerElement *mic = m_kernel->mixerElement(2, "Mic");

    // -2560..1024: the microphone's own element, not the card's first one.
    struct Step {
        float scalar;
        long raw;
    };
    for (const Step &s : {Step{0.0f, -2560}, Step{1.0f, 1024}, Step{0.5f, -768}, Step{0.25f, -1664}}) {
        ASSERT_EQ(volume->SetMasterVolumeLevelScalar(s.scalar, nullptr), S_OK);
        EXPECT_EQ(mic->value, s.raw) << s.scalar;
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
    m_kernel->removeSoundCard(2);
    EXPECT_EQ(volume->SetMasterVolumeLevelScalar(0.5f, nullptr), HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED));
}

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
    m_kernel->addSoundCard({3, "Line", "Line In", true}, {});
    ComPtr<IMMDevice> line;
    ASSERT_EQ(m_enumerator->GetDevice(QStringLiteral("hw:CARD=Line"), line.put()), S_OK);
    ComPtr<IAudioEndpointVolume> volume;
    EXPECT_EQ(line->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.putVoid()),
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_FALSE(volume);
}

} // namespace
