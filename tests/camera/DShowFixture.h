#pragma once

#include "camera/UvcDShowCamera.h"
#include "platform/PlatformServices.h"
#include "platform/sim/SimRig.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <memory>

namespace camtest {

using namespace platform;
using namespace platform::sim;

// A rig with one Kestrova camera installed as the process's services, a log capture, and a
// control channel on top. Tear-down checks that nothing leaked and nothing was used after release.
class DShowFixture : public ::testing::Test {
protected:
    std::shared_ptr<SimRig> rig = SimRig::create();
    int cam = rig->addCamera(kestrovaCamera(Profile::Full));
    std::unique_ptr<ScopedServices> guard = std::make_unique<ScopedServices>(rig->services());
    test::MessageCapture log;
    std::unique_ptr<UvcDShowCamera> dshow;

    void SetUp() override { dshow = std::make_unique<UvcDShowCamera>(); }

    void TearDown() override
    {
        dshow.reset();
        EXPECT_EQ(rig->liveObjects(), 0);
        EXPECT_EQ(rig->usesAfterRelease(), 0);
        EXPECT_EQ(rig->apartment().outstanding(), 0);
    }

    bool open(int index = 0)
    {
        const SimCamera c = rig->camera(index);
        return dshow->openCamera(c.friendlyName, c.qtId);
    }

    SimControl &edit(SimCamera &c, ControlInterface iface, LONG property)
    {
        return iface == ControlInterface::VideoProcAmp ? c.videoProcAmp[property] : c.cameraControl[property];
    }

    void changeControl(ControlInterface iface, LONG property, const std::function<void(SimControl &)> &change,
                       int index = 0)
    {
        rig->updateCamera(index, [&](SimCamera &c) { change(edit(c, iface, property)); });
    }
};

} // namespace camtest
