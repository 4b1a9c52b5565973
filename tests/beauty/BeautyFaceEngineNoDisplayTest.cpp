// The GPU beauty backend on a machine without a display: the graph has no GL context.
#include "beauty/BeautyFaceEngine.h"
#include "support/MessageCapture.h"
#include "support/SyntheticFace.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Initialising a namespace-scope constant runs this before main starts the tests, so the variables
// are gone before an engine can look for a display.
const bool displayRemoved = [] {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return true;
}();

TEST(BackendWithoutDisplay, FramesPassUnchangedAndTheFailureIsWarned)
{
    ASSERT_TRUE(displayRemoved);
    qint64 clockMs = 0;
    beauty::BeautyFaceEngine engine([&] { return clockMs; });
    engine.setSlim(0.5f);
    engine.setEye(0.5f);
    const test::SyntheticFace face = test::makeSyntheticFace();
    test::MessageCapture capture;
    // Fifteen frames at 0 to 1400 ms: the warnings fall at 0 and 1000 ms, hence two.
    for (; clockMs < 1500; clockMs += 100) {
        engine.noteFace(true);
        const cv::Mat out = engine.process(face.image, face.landmarks);
        // Equal data pointers mean the caller's own buffer came back, not a copy.
        ASSERT_EQ(out.data, face.image.data);
    }
    EXPECT_EQ(capture.count("[BeautyFaceEngine] failed to create glgraph pipeline"), 2);
    EXPECT_FALSE(engine.hasPipeline());
}

} // namespace
