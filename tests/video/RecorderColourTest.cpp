// A full-range camera's near-black and near-white survive the worker's conversion and the
// encoder: what the file holds, decoded again, is what the camera saw.
#include "ProcessorStandIns.h"
#include "RecorderFixture.h"

#include "support/YuvReference.h"
#include "video/FrameProcessorWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace videotest;

namespace {

using RecordedColour = RecorderFixture;

TEST_F(RecordedColour, FullRangeBlackAndWhiteKeepTheirLevels)
{
    standin::StandInScope standIns;
    // Vertical bands of grey: the encoder's chroma stays neutral, so a level reads off the luma.
    const int levels[] = {0, 40, 230, 255};
    const QImage source =
        test::colourBars({qRgb(0, 0, 0), qRgb(40, 40, 40), qRgb(230, 230, 230), qRgb(255, 255, 255)}, 4, QSize(160, 360));
    const QVideoFrame frame = test::yuvFrame(source, QVideoFrameFormat::Format_NV12, {false, true},
                                             QVideoFrameFormat::ColorSpace_BT601, QVideoFrameFormat::ColorRange_Full);

    FrameProcessorWorker worker;
    QImage processed;
    QObject::connect(&worker, &FrameProcessorWorker::frameProcessed, &worker,
                     [&](const QImage &image, qint64) { processed = image; });
    worker.processFrame(frame, IPortraitProcessor::None, false, false, 0);
    ASSERT_EQ(processed.size(), source.size());

    auto recorder = makeRecorder();
    ASSERT_TRUE(recorder->start());
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            m_clock.advanceUs(33'333);
        pushAccepted(*recorder, processed, i * 33'333);
    }
    const ProbedFile file = probeFile(stopAndFinish(*recorder));
    ASSERT_EQ(file.framePts.size(), 5u);
    ASSERT_EQ(file.lastFrame.size(), source.size());
    for (int band = 0; band < 4; ++band) {
        // The file is video range; back to 0..255 as a player shows it.
        const int luma = file.lastFrame.pixelColor(160 * band + 80, 180).red();
        const double shown = (luma - 16) * 255.0 / 219.0;
        EXPECT_NEAR(std::clamp(shown, 0.0, 255.0), levels[band], 4.0) << "band " << band << " luma " << luma;
    }
}

} // namespace
