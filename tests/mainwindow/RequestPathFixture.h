#pragma once

#include "WindowFixture.h"

#include "platform/sim/SimRig.h"

#include <QByteArray>


#include <functional>
#include <initializer_list>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace requesttest {

// One extension-unit write as the camera received it.
struct XuWrite {
    quint16 selector = 0;
    QByteArray data;
    std::thread::id thread;
};

// The window on the simulated camera with its extension unit configured, waited on until the
// camera is ready; the tests read what reached the device from the rig's logs.
class RequestPathFixture : public windowtest::WindowFixture {
protected:
    // Builds the window and waits until the camera is ready; the device logs start empty.
    MainWindow *startWindow();

    // Makes a live scene of these controls the current one.
    void useScene(std::initializer_list<std::pair<const char *, int>> controls);
    int sceneValue(const char *proc) const;

    std::vector<platform::sim::SetRecord> setsOf(platform::sim::ControlInterface iface,
                                                 platform::LONG property) const;
    std::vector<XuWrite> xuWrites(quint16 selector) const;

    static bool waitUntil(const std::function<bool()> &condition, int ms = 5000);
};

} // namespace requesttest
