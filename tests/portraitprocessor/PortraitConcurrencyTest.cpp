// The processor between the frame worker and the GUI thread, set up the way the video pipeline
// drives it: frames and setters are queued to the worker thread (setters under the worker's
// mutex), while the GUI thread reads the getters under that mutex and changes the quality mode
// without it. Meant to run under ThreadSanitizer as well; the worker's queue is a plain
// mutex-and-condition queue because Qt's event queue is invisible to an uninstrumented Qt.
#include "PortraitProcessorTestAccess.h"
#include "support/BuildPaths.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <opencv2/core/utility.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using Access = PortraitProcessorTest;

#if defined(__SANITIZE_THREAD__)
// ONNX Runtime's thread pool lives in a library built without the sanitizer: it cannot see the
// pool hand a task over, so every task looks like a race with the thread that queued it.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libonnxruntime.so\n";
}
#endif

namespace {

cv::Mat personFrame(cv::Size size)
{
    cv::Mat m(size, CV_8UC3, cv::Scalar(30, 80, 20));
    m(cv::Rect(size.width / 3, size.height / 6, size.width / 3, size.height * 2 / 3)).setTo(cv::Scalar(60, 90, 230));
    // A pure red square: the stand-in detector's face.
    m(cv::Rect(128, 64, 64, 64)).setTo(cv::Scalar(0, 0, 255));
    return m;
}

// A thread that runs queued calls in order, like the frame worker's event loop.
class Worker {
public:
    Worker() : m_thread([this] { run(); }) {}
    ~Worker()
    {
        post({});
        m_thread.join();
    }
    void post(std::function<void()> call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(call));
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_queue.empty(); });
                call = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!call)
                return;
            call();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    std::thread m_thread;
};

TEST(Concurrency, WorkerFramesAndGuiCallsDoNotRace)
{
    test::MessageCapture quiet;
    PortraitProcessor processor;
    // OpenCV's own worker pool (TBB) is not under test and is invisible to ThreadSanitizer; with
    // one OpenCV thread its loops run on the calling thread.
    cv::setNumThreads(1);
    // The start-up self-test, which setEffect runs first, is spent while nothing is loaded: its
    // picture conversion runs on Qt's own thread pool, whose hand-offs the sanitizer cannot see.
    processor.runStartupSelfTest();
    const QString models = QString::fromUtf8(buildpaths::testModels) + QStringLiteral("/models_init/");
    ASSERT_TRUE(Access::loadSegmenter(processor, models + "selfie_segmentation.onnx"));
    ASSERT_TRUE(Access::loadLandmarks(processor, models + "face_detection_yunet_2023mar.onnx", models + "face_landmark.onnx"));
    ASSERT_TRUE(Access::loadParser(processor, models + "face_parsing_bisenet_512.onnx"));

    QMutex workerMutex;
    std::atomic<int> framesDone{0};
    std::atomic<int> badFrames{0};
    auto worker = std::make_unique<Worker>();
    auto post = [&](std::function<void()> call) { worker->post(std::move(call)); };

    const cv::Mat frame = personFrame({320, 240});
    constexpr int kFrames = 40;
    // The frames wait for the GUI thread's first round: on a busy machine the worker could
    // otherwise be through all of them before this thread is scheduled again.
    std::atomic<int> rounds{0};
    post([&] {
        while (rounds.load() == 0)
            std::this_thread::yield();
    });
    post([&] { processor.setEffect(PortraitProcessor::BackgroundBlur); });
    post([&] {
        QMutexLocker lock(&workerMutex);
        processor.setBeautySmooth(0.6f);
        processor.setBeautyEyeBrighten(0.5f);
        QImage background(64, 48, QImage::Format_RGB888);
        background.fill(QColor(20, 200, 90));
        processor.setBackgroundImage(background);
    });
    for (int i = 0; i < kFrames; ++i) {
        post([&] {
            const cv::Mat out = processor.applyEffect(frame);
            if (out.size() != frame.size() || out.type() != CV_8UC3)
                ++badFrames;
            ++framesDone;
        });
        post([&, i] {
            QMutexLocker lock(&workerMutex);
            processor.setBlurIntensity(5 + 2 * i);
            processor.setMaxProcessingSize(i % 2 ? 160 : 0, i % 2 ? 120 : 0);
            processor.setFeatherDownscale(1 + i % 3);
            processor.setLowLatencyMode(i % 4 == 0);
            processor.setBeautySmooth(0.1f * float(i % 10));
            processor.setBeautyBlemish(i % 5 == 0 ? 0.4f : 0.0f);
            processor.setFilterPreset(i % 3);
            processor.setChromaKeyTolerance(i);
        });
        if (i == kFrames / 3)
            post([&] { processor.setEffect(PortraitProcessor::BackgroundReplace); });
        if (i == 2 * kFrames / 3)
            post([&] { processor.setEffect(PortraitProcessor::ChromaKey); });
    }

    float sink = 0.0f;
    do {
        {
            QMutexLocker lock(&workerMutex);
            sink += processor.beautySmooth() + processor.beautyWhitening() + processor.beautyBlemish() +
                    processor.beautySlimFace() + processor.beautyBigEye() + processor.beautyEyeBrighten();
            sink += processor.needsProcessing() ? 1.0f : 0.0f;
            sink += processor.isColorFilterActive() ? 1.0f : 0.0f;
            sink += float(processor.maxProcessingWidth() + int(processor.effect()));
            sink += processor.isLowLatencyMode() ? 1.0f : 0.0f;
        }
        processor.setBeautifyMode(rounds.fetch_add(1) % 3);
        QThread::yieldCurrentThread();
    } while (framesDone.load() < kFrames);
    worker.reset();
    EXPECT_EQ(badFrames.load(), 0);
    EXPECT_GT(rounds.load(), 0);
    EXPECT_GE(sink, 0.0f);
}

} // namespace
