/*
 * Checks the default platform services, how another set is swapped in, and how one is chosen from
 * the environment. The accessors com(), setupApi() and services() answer from whichever set is
 * installed, so the defaults tests put a ScopedServices guard in place first and let its
 * destructor bring the previous set back. The last test goes through the process environment
 * instead and has to leave the variable unset.
 */
#include "platform/ComPtr.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(LinuxDefaultsTest, AnswerAsAPcWithoutCameraOrMicrophone)
{
    ScopedServices guard(defaultServices());

    ComPtr<ICreateDevEnum> devEnum;
    ASSERT_EQ(com().CoCreateInstance(CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     devEnum.putVoid()),
              S_OK);
    ComPtr<IEnumMoniker> monikers;
    // S_FALSE is a success code that means the category is empty. The enumerator stays null, so a
    // SUCCEEDED check alone would not protect a caller that goes on to Next().
    EXPECT_EQ(devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.put(), 0), S_FALSE);
    EXPECT_FALSE(monikers);

    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(com().CoCreateInstance(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.putVoid()),
              E_NOTIMPL);

    ComPtr<IMMDeviceEnumerator> endpoints;
    ASSERT_EQ(com().CoCreateInstance(CLSID_MMDeviceEnumerator, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     endpoints.putVoid()),
              S_OK);
    ComPtr<IMMDeviceCollection> active;
    ASSERT_EQ(endpoints->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, active.put()), S_OK);
    // Starts at 99 so that the zero below must have been written by GetCount.
    UINT count = 99;
    EXPECT_EQ(active->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ComPtr<IMMDevice> device;
    EXPECT_TRUE(FAILED(endpoints->GetDevice(QStringLiteral("{0.0.1.00000000}.{x}"), device.put())));

    HDEVINFO set = setupApi().SetupDiGetClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data;
    EXPECT_FALSE(setupApi().SetupDiEnumDeviceInterfaces(set, GUID_DEVINTERFACE_USB_DEVICE, 0, &data));
    // The empty set ends in ERROR_NO_MORE_ITEMS. The code is read straight after the failing call,
    // before another call can replace it.
    EXPECT_EQ(setupApi().GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(setupApi().SetupDiDestroyDeviceInfoList(set));
}

TEST(LinuxDefaultsTest, ApartmentIsCountedPerThread)
{
    ScopedServices guard(defaultServices());
    EXPECT_EQ(com().CoInitializeEx(COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_EQ(com().CoInitializeEx(COINIT_APARTMENTTHREADED), S_FALSE);
    // The S_FALSE call still counts and needs its own CoUninitialize, while the refused mode
    // change adds nothing. The three calls are therefore balanced by two CoUninitialize calls
    // below.
    EXPECT_EQ(com().CoInitializeEx(COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // A new thread has no apartment yet, so the mode refused above is accepted here.
    std::thread other([] { EXPECT_EQ(com().CoInitializeEx(COINIT_MULTITHREADED), S_OK); com().CoUninitialize(); });
    other.join();
    com().CoUninitialize();
    com().CoUninitialize();
    // Balanced: the next call is a first call again.
    EXPECT_EQ(com().CoInitializeEx(COINIT_MULTITHREADED), S_OK);
    com().CoUninitialize();
}

TEST(ScopedServicesTest, SwapsAndRestoresNested)
{
    ComRuntime *original = &com();
    auto outerRig = sim::SimRig::create();
    {
        ScopedServices outer(outerRig->services());
        EXPECT_EQ(services().rig, outerRig);
        auto innerRig = sim::SimRig::create();
        {
            ScopedServices inner(innerRig->services());
            EXPECT_EQ(services().rig, innerRig);
        }
        EXPECT_EQ(services().rig, outerRig);
    }
    EXPECT_EQ(&com(), original);
    EXPECT_EQ(services().rig, nullptr);
}

TEST(ServicesFromEnvironmentTest, SimulatedCameraOnRequest)
{
    qputenv("MAROVEL_SIMULATED_CAMERA", "1");
    Services s = servicesFromEnvironment();
    ASSERT_TRUE(s.rig);
    const auto cameras = s.rig->cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].friendlyName, QStringLiteral("Kestrova Live Camera"));
    EXPECT_EQ(cameras[0].vid, 0x1d6b);
    EXPECT_EQ(cameras[0].pid, 0x0102);
    EXPECT_EQ(cameras[0].xu.size(), 6u);
    EXPECT_EQ(s.rig->audioEndpoints().size(), 1u);
    EXPECT_EQ(s.rig->usbInterfaces().size(), 1u);

    // The variable is read again on each call, and "0" yields no rig.
    qputenv("MAROVEL_SIMULATED_CAMERA", "0");
    EXPECT_FALSE(servicesFromEnvironment().rig);
    // Unset before installing, so that neither the checks below nor later tests in this process
    // see a simulated camera.
    qunsetenv("MAROVEL_SIMULATED_CAMERA");
    EXPECT_FALSE(installServicesFromEnvironment());
    EXPECT_FALSE(services().rig);
}
