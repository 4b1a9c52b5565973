/*
 * Builds descriptions of simulated cameras: USB identities, control ranges and extension-unit
 * values. A camera is first made with everything it can offer, and the profile then takes parts
 * away or makes it fail now and then. What comes back is plain data that a caller may still alter
 * before a rig uses it.
 */
#include "platform/sim/SimCamera.h"

namespace platform::sim {

namespace {

// The control starts at its default. The arguments are not checked, so the caller keeps min <= def
// <= max and def on a step.
SimControl manual(LONG min, LONG max, LONG step, LONG def)
{
    SimControl c;
    c.min = min;
    c.max = max;
    c.step = step;
    c.defaultValue = def;
    c.value = def;
    c.caps = VideoProcAmp_Flags_Manual;
    c.flags = VideoProcAmp_Flags_Manual;
    return c;
}

// Starts in automatic mode while the value still holds the default; Manual stays among the
// capabilities, so a caller can switch over.
SimControl automatic(LONG min, LONG max, LONG step, LONG def)
{
    SimControl c = manual(min, max, step, def);
    c.caps = VideoProcAmp_Flags_Auto | VideoProcAmp_Flags_Manual;
    c.flags = VideoProcAmp_Flags_Auto;
    return c;
}

SimXuControl xuControl(ULONG selector, std::uint32_t def, int size)
{
    SimXuControl c;
    c.unit = kKestrovaXuGuid;
    c.node = kKestrovaXuNode;
    c.selector = selector;
    c.value = def;
    c.defaultValue = def;
    c.size = size;
    return c;
}

} // namespace

void assignUsbIdentity(SimCamera &camera, std::uint16_t vid, std::uint16_t pid, const QString &instanceId)
{
    camera.vid = vid;
    camera.pid = pid;
    camera.instanceId = instanceId;
    // Vendor and product are padded to four lowercase hex digits: 0x1d6b and 0x0102 give
    // "vid_1d6b&pid_0102". Two cameras of the same model therefore need different instance ids to
    // be told apart.
    const QString stem = QStringLiteral("\\\\?\\usb#vid_%1&pid_%2&mi_00#%3#")
                             .arg(vid, 4, 16, QLatin1Char('0'))
                             .arg(pid, 4, 16, QLatin1Char('0'))
                             .arg(instanceId);
    // The media stack names the camera by its video-camera interface, DirectShow by its
    // capture interface: two paths of one device that share vendor, product and instance.
    camera.qtId = stem + QStringLiteral("{e5323777-f976-4f5b-9b55-b94699c46e44}\\global");
    camera.devicePath = stem + QStringLiteral("{65e8773d-8f56-11d0-a3b9-00a0c9118956}\\global");
    // Built from devicePath, so it must come after it, and code that changes the path later has to
    // renew this name as well.
    camera.displayName = QStringLiteral("@device:pnp:") + camera.devicePath;
}

std::vector<SimXuControl> kestrovaXuControls()
{
    return {
        xuControl(10, 50, 2),   // Blue
        xuControl(11, 50, 2),   // Red
        xuControl(12, 10000, 4), // Km (exposure time in microseconds, 1/100 s)
        xuControl(13, 128, 2),  // Aj
        xuControl(14, 5800, 4), // AWB (colour temperature)
        xuControl(15, 100, 4),  // ISO
    };
}

SimCamera kestrovaCamera(Profile profile, const QString &instanceId)
{
    SimCamera c;
    c.friendlyName = QStringLiteral("Kestrova Live Camera");
    assignUsbIdentity(c, 0x1d6b, 0x0102, instanceId);

    c.videoProcAmp[VideoProcAmp_Brightness] = manual(-64, 64, 1, 0);
    c.videoProcAmp[VideoProcAmp_Contrast] = manual(0, 100, 1, 50);
    c.videoProcAmp[VideoProcAmp_Hue] = manual(-180, 180, 1, 0);
    c.videoProcAmp[VideoProcAmp_Saturation] = manual(0, 100, 1, 64);
    c.videoProcAmp[VideoProcAmp_Sharpness] = manual(0, 100, 1, 50);
    c.videoProcAmp[VideoProcAmp_Gamma] = manual(72, 500, 1, 100);
    c.videoProcAmp[VideoProcAmp_ColorEnable] = manual(0, 1, 1, 1);
    // White balance, exposure and focus are the controls that start out automatic. Here the
    // default lies 180 steps of 10 above the minimum: 2800 + 1800 = 4600.
    c.videoProcAmp[VideoProcAmp_WhiteBalance] = automatic(2800, 6500, 10, 4600);
    c.videoProcAmp[VideoProcAmp_BacklightCompensation] = manual(0, 2, 1, 1);
    c.videoProcAmp[VideoProcAmp_Gain] = manual(0, 255, 1, 32);
    c.videoProcAmp[VideoProcAmp_PowerLineFrequency] = manual(0, 2, 1, 1);

    // Ten steps of 3600 either way from the centre, 21 positions in all.
    c.cameraControl[CameraControl_Pan] = manual(-36000, 36000, 3600, 0);
    c.cameraControl[CameraControl_Tilt] = manual(-36000, 36000, 3600, 0);
    c.cameraControl[CameraControl_Roll] = manual(-180, 180, 90, 0);
    c.cameraControl[CameraControl_Zoom] = manual(100, 500, 1, 100);
    // DirectShow counts exposure in powers of two of a second, so -6 is 1/64 s and the range runs
    // from 1/2048 s to 1/4 s.
    c.cameraControl[CameraControl_Exposure] = automatic(-11, -2, 1, -6);
    c.cameraControl[CameraControl_Iris] = manual(0, 10, 1, 5);
    c.cameraControl[CameraControl_Focus] = automatic(0, 1023, 1, 68);

    c.xu = kestrovaXuControls();

    // Works by subtraction, so a control added above appears in every profile unless it is removed
    // here too.
    switch (profile) {
    case Profile::Full:
        break;
    case Profile::Plain:
        c.xu.clear();
        // Only the movement controls go; exposure, iris and focus stay.
        c.cameraControl.erase(CameraControl_Pan);
        c.cameraControl.erase(CameraControl_Tilt);
        c.cameraControl.erase(CameraControl_Roll);
        c.cameraControl.erase(CameraControl_Zoom);
        break;
    case Profile::ZoomOnlyPtz:
        c.cameraControl.erase(CameraControl_Pan);
        c.cameraControl.erase(CameraControl_Tilt);
        c.cameraControl.erase(CameraControl_Roll);
        break;
    case Profile::NoControlChannel:
        // Only the flags are cleared. The control maps and extension-unit list stay filled, so
        // setting a flag again brings its controls back with their defaults.
        c.hasVideoProcAmp = false;
        c.hasCameraControl = false;
        c.hasKsControl = false;
        break;
    case Profile::Flaky:
        // With 4, one device call in four fails: the 4th, the 8th and so on.
        c.flakyEvery = 4;
        break;
    }
    return c;
}

} // namespace platform::sim
