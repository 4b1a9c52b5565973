#pragma once

#include "WindowFixture.h"

#include <QByteArray>

class CustomAdjustCameraCard;

#include <functional>
#include <optional>
#include <vector>

namespace paneltest {

// The camera set-ups of the property-panel tests, all Kestrova cameras with the settings naming
// the extension unit.
enum class CameraSetup {
    Full,      // every control; pan -175..175 and tilt -30..30
    Plain,     // image controls only: the unit the settings name is missing
    ZoomOnly,  // as Full, but of pan, tilt and zoom only zoom
    NoChannel, // no control interface at all
    Flaky,     // as Full, but brightness unreadable, a slow extension-unit read and an exposure
               // that accepts automatic mode yet stays manual
};

// One extension-unit request as the rig received it.
struct XuRequest {
    unsigned selector = 0;
    unsigned flags = 0; // without the topology bit
    QByteArray data;
    int sequence = 0;
};

// One control write of either kind, in arrival order.
struct DeviceWrite {
    enum Kind { VideoProcAmp, CameraControl, Xu } kind = VideoProcAmp;
    int property = 0; // the selector for Xu
    int value = 0;    // Xu: bytes 0-3 little-endian
    bool autoMode = false;
    int sequence = 0;
};

class PanelFixture : public windowtest::WindowFixture {
protected:
    // Shapes camera 0 before the window is built.
    void prepare(CameraSetup setup);
    // Builds the window and waits until the camera is ready and its control channel is bound
    // again after the stream start.
    MainWindow *startWindow();

    // Shows the window active at the picture page, scrolled to `card`, for the user's clicks and
    // keys; false if the window never became active.
    bool showCard(MainWindow *window, CustomAdjustCameraCard *card) const;

    SceneData probe() const { return access().call(MainWindowTestAccess::queryUvcAndXu); }
    void show(const SceneData &scene) const { access().call(MainWindowTestAccess::updateUIFromSceneData, scene); }

    // Extension-unit requests since the rig's logs were last cleared.
    std::vector<XuRequest> xuRequests() const;
    std::vector<unsigned> xuSelectorsRead() const;
    // Every control write (VideoProcAmp, CameraControl and extension-unit sets) in arrival order.
    std::vector<DeviceWrite> writes() const;
    // Waits until `count` writes have arrived; false on time-out.
    bool waitForWrites(std::size_t count, int ms = 10000) const;

    static bool waitUntil(const std::function<bool()> &condition, int ms = 5000);
};

} // namespace paneltest
