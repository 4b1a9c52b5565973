#pragma once

#include "platform/SoftcamSystem.h"
#include "video/IVirtualCameraSink.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class QThread;

// Offers the processed picture to other programs as a virtual camera. Pictures pushed on the GUI
// thread are taken newest-first by the "VCamSend" thread, scaled and converted to the camera's
// size in 24-bit BGR and queued in a six-slot ring; the "VCamSubmit" thread hands the newest
// queued picture to the filter at most once per frame interval. The camera's size and rate are
// chosen at every start from the request and the machine's processor count.
class VirtualCameraOutput : public QObject, public IVirtualCameraSink {
    Q_OBJECT
public:
    struct AdaptiveLevel {
        int width = 0;
        int height = 0;
        int fps = 0;
        QString name; // "high", "mid" or "low"
    };

    // `processorThreads` is the machine's processor-thread count.
    static AdaptiveLevel chooseAdaptiveLevel(int width, int height, int fps, int processorThreads);

    // The picture as the camera takes it: `size` exactly in 24-bit BGR, the picture fitted whole
    // with its aspect ratio kept (fast nearest-pixel scaling) and centred on black. Shares the
    // picture when it already is one.
    static QImage toCameraPicture(const QImage &picture, QSize size);

    // How the send thread limits the rate. DueTime (the default) accepts a picture up to a quarter
    // interval before its due time, so a producer at the camera's own rate loses nothing to
    // jitter. SinceLastAccepted drops whatever comes sooner than a whole interval in milliseconds
    // after the last accepted picture; kept only to measure against.
    enum class SendPacing { DueTime, SinceLastAccepted };

    // Counters since construction, for tests and measurements.
    struct Statistics {
        std::uint64_t conversions = 0;   // pictures scaled and/or converted (or taken as they were)
        std::uint64_t reuses = 0;        // pictures queued from the last conversion
        std::uint64_t pacingDrops = 0;   // pictures the send thread dropped for coming too soon
        std::uint64_t fullRingDrops = 0; // pictures dropped because five were waiting
        std::uint64_t submissions = 0;   // pictures handed to the filter
    };

    // A monotonic clock in microseconds.
    using Clock = std::function<std::int64_t()>;

    explicit VirtualCameraOutput(QObject *parent = nullptr);
    ~VirtualCameraOutput() override;

    // Both are refused while active; the limits of the adaptive level apply at the next start.
    void setResolution(int width, int height);
    void setFps(int fps);

    bool start();
    void stop();
    bool isActive() const override { return active; }

    // GUI thread. Only the newest picture not yet taken by the send thread is kept.
    void pushFrame(const QImage &image) override;

    QSize requestedSize() const { return {requestedWidth, requestedHeight}; }
    int requestedRate() const { return requestedFps; }
    // What the running camera uses; recomputed at every start.
    QSize appliedSize() const { return {appliedWidth, appliedHeight}; }
    int appliedRate() const { return appliedFps; }

    // Seams for tests and measurements; to be set while inactive. A thread count of 0 asks the
    // system; a null clock is the steady clock.
    void setProcessorThreadCount(int threads);
    void setClock(Clock clock);
    void setSendPacing(SendPacing pacing);

    Statistics statistics() const;
    int queuedCount() const { return writeCount.load(); }
    int consumedCount() const { return readCount.load(); }

signals:
    void started();
    void stopped();
    // A start that failed, on the thread that called start().
    void errorOccurred(const QString &error);
    // The system refused the running camera's pictures, with its reason in the log's words; once
    // per start, on the submit thread.
    void sendRefused(const QString &reason);

private:
    static constexpr int kRingSize = 6;

    void startSendThread();
    void stopThreads();
    void sendLoop();
    void submitLoop();
    bool enqueueFrame(const QImage &picture);
    std::int64_t nowUs() const;
    // The frame interval of the applied rate in whole milliseconds, at least 1.
    int intervalMs() const;

    SoftcamSystem::Camera camera = nullptr;
    int requestedWidth = 1920;
    int requestedHeight = 1080;
    int requestedFps = 30;
    int appliedWidth = 1920;
    int appliedHeight = 1080;
    int appliedFps = 30;
    bool active = false;
    // The locks are the standard library's: their hand-overs are visible to the thread sanitizer,
    // while Qt's wait conditions on this system are not.
    std::mutex cameraMutex;

    QThread *sendThread = nullptr;
    QImage latestImage;
    std::mutex frameMutex;
    std::condition_variable frameCondition;
    std::atomic<bool> sendStop{false};

    QThread *submitThread = nullptr;
    std::array<QImage, kRingSize> ring;
    std::atomic<int> writeCount{0};
    std::atomic<int> readCount{0};
    std::mutex ringMutex;
    std::condition_variable ringCondition;
    std::atomic<bool> submitStop{false};
    // Set by each thread as its last act and read after it has been waited for, so that what the
    // thread did is ordered before what follows the wait.
    std::atomic<bool> sendDone{false};
    std::atomic<bool> submitDone{false};

    int processorThreads = 0;
    Clock clock;
    SendPacing sendPacing = SendPacing::DueTime;

    std::atomic<std::uint64_t> conversions{0};
    std::atomic<std::uint64_t> reuses{0};
    std::atomic<std::uint64_t> pacingDrops{0};
    std::atomic<std::uint64_t> fullRingDrops{0};
    std::atomic<std::uint64_t> submissions{0};
};
