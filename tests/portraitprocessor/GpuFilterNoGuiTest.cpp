#include "portraitprocessor/GpuFilterProcessor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QVideoFrame>
#include <QVideoFrameFormat>

namespace {

// This executable's application object is a plain QCoreApplication: an OpenGL context cannot be
// made there, and trying must not take the process down.
TEST(GpuFilterWithoutGuiApplication, RefusesEveryCallWithoutCrashing)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    ASSERT_EQ(qobject_cast<QGuiApplication *>(QCoreApplication::instance()), nullptr);
    GpuFilterProcessor gpu;
    GpuFilterParams params;
    params.preset = 3;
    params.presetIntensity = 1.0f;
    QImage image(32, 32, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    for (int i = 0; i < 2; ++i) { // a failed start is tried again, and fails again
        EXPECT_FALSE(gpu.apply(image, params, nullptr));
        EXPECT_EQ(image.pixelColor(3, 3), QColor(Qt::red));
    }
    QVideoFrame frame(QVideoFrameFormat(QSize(32, 32), QVideoFrameFormat::Format_BGRA8888));
    QImage out;
    EXPECT_FALSE(gpu.applyFrame(frame, params, nullptr, out));
    EXPECT_TRUE(out.isNull());
}

} // namespace
