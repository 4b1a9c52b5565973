/*
 * Carries pictures to a Softcam camera through two threads, so that pushFrame() only swaps in a
 * picture and returns. The send loop takes that picture, paces it, converts it and copies it into
 * the ring; the submit loop passes on the newest slot and skips older ones. frameMutex guards the
 * picture handed over and cameraMutex the camera handle, while the ring relies on two counters
 * instead of a lock. start() fixes size and rate before the threads exist and they stay as they
 * are while the loops run, which is why the loops read them unlocked.
 */
#include "video/VirtualCameraOutput.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// Three bytes per pixel: the row sizes below are computed as width * 3 and have to change with
// this format.
constexpr QImage::Format kCameraFormat = QImage::Format_BGR888;
// Pictures that may wait in the ring at once; one slot more is always the one being sent.
constexpr int kMaxWaiting = 5;
// A converted picture is queued again for the same source within this window.
constexpr std::int64_t kReuseWindowUs = 80'000;

QString sizeAndRate(int width, int height, int fps)
{
    return QStringLiteral("%1x%2@%3").arg(width).arg(height).arg(fps);
}
} // namespace

// Up to 8 threads give "low", 9 to 12 "mid" and 13 or more "high", which caps no size. The default
// 1920x1080 at 30 thus becomes 1280x720 at 24 on 8 threads. A level only lowers the rate, so a
// request of 10 fps stays at 10 on each of them.
VirtualCameraOutput::AdaptiveLevel VirtualCameraOutput::chooseAdaptiveLevel(int width, int height, int fps,
                                                                            int processorThreads)
{
    AdaptiveLevel level;
    level.width = std::max(width, 320);
    level.height = std::max(height, 240);
    level.fps = std::clamp(fps, 8, 60);
    const int threads = processorThreads < 2 ? 1 : processorThreads;
    const qint64 area = qint64(level.width) * level.height;
    if (threads > 12) {
        level.name = QStringLiteral("high");
    } else if (threads >= 9) {
        level.name = QStringLiteral("mid");
        // The cap compares areas, not sides: 1080x1920 has just the permitted area and stays
        // upright, while 1440x2560 exceeds it and becomes a landscape 1920x1080.
        if (area > 1920 * 1080) {
            level.width = 1920;
            level.height = 1080;
        }
        level.fps = std::min(level.fps, 30);
    } else {
        level.name = QStringLiteral("low");
        if (area > 1280 * 720) {
            level.width = 1280;
            level.height = 720;
        }
        level.fps = std::min(level.fps, 24);
    }
    return level;
}

QImage VirtualCameraOutput::toCameraPicture(const QImage &picture, QSize size)
{
    if (picture.isNull() || size.isEmpty())
        return QImage();
    QImage fitted = picture;
    if (fitted.size() != size)
        fitted = fitted.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (fitted.format() != kCameraFormat)
        fitted = fitted.convertToFormat(kCameraFormat);
    if (fitted.size() == size || fitted.isNull())
        return fitted;
    // A picture of another shape (turned by 90°, or a capped size of another aspect ratio) keeps
    // its shape: other programs would show it squashed otherwise.
    QImage framed(size, kCameraFormat);
    framed.fill(Qt::black);
    // A 1080x1920 picture for a 1280x720 camera was scaled to 405x720, so x is 437 and y is 0.
    // Rows are copied singly because the two images differ in stride.
    const int x = (size.width() - fitted.width()) / 2;
    const int y = (size.height() - fitted.height()) / 2;
    const std::size_t rowBytes = std::size_t(fitted.width()) * 3;
    for (int row = 0; row < fitted.height(); ++row)
        std::memcpy(framed.scanLine(y + row) + std::size_t(x) * 3, fitted.constScanLine(row), rowBytes);
    return framed;
}

VirtualCameraOutput::VirtualCameraOutput(QObject *parent) : QObject(parent) {}

// The threads use the mutexes, conditions and ring of this object, so they have to end before the
// members are destroyed. An output that is still active emits stopped() from here.
VirtualCameraOutput::~VirtualCameraOutput()
{
    stop();
}

void VirtualCameraOutput::setResolution(int width, int height)
{
    if (active) {
        qWarning().noquote() << QStringLiteral("[虚拟摄像头] 摄像头激活状态下无法修改分辨率");
        return;
    }
    requestedWidth = width;
    requestedHeight = height;
}

// The request is kept within 1 to 120, but start() narrows it further: 120 is remembered as such
// and runs at 60 at most, and 5 runs at 8.
void VirtualCameraOutput::setFps(int fps)
{
    if (active) {
        qWarning().noquote() << QStringLiteral("[虚拟摄像头] 摄像头激活状态下无法修改帧率");
        return;
    }
    requestedFps = std::clamp(fps, 1, 120);
}

void VirtualCameraOutput::setProcessorThreadCount(int threads)
{
    processorThreads = threads;
}

void VirtualCameraOutput::setClock(Clock replacement)
{
    clock = std::move(replacement);
}

void VirtualCameraOutput::setSendPacing(SendPacing pacing)
{
    sendPacing = pacing;
}

// Each counter is read by itself, so a snapshot taken while the threads run may mix slightly
// different moments.
VirtualCameraOutput::Statistics VirtualCameraOutput::statistics() const
{
    Statistics s;
    s.conversions = conversions.load();
    s.reuses = reuses.load();
    s.pacingDrops = pacingDrops.load();
    s.fullRingDrops = fullRingDrops.load();
    s.submissions = submissions.load();
    return s;
}

// Both threads call this, so a replacement clock must bear being called from two threads at once.
std::int64_t VirtualCameraOutput::nowUs() const
{
    if (clock)
        return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int VirtualCameraOutput::intervalMs() const
{
    return std::max(1000 / appliedFps, 1);
}

// Returns true without a second started() when already active. After a failure active stays false,
// so start() can be tried again, while appliedSize() and appliedRate() already show the values of
// the failed attempt.
bool VirtualCameraOutput::start()
{
    QString failure;
    {
        std::lock_guard<std::mutex> lock(cameraMutex);
        if (active) {
            qWarning().noquote() << QStringLiteral("[虚拟摄像头] 已处于激活状态");
            return true;
        }

        const int threads = processorThreads > 0 ? processorThreads : QThread::idealThreadCount();
        const AdaptiveLevel level = chooseAdaptiveLevel(requestedWidth, requestedHeight, requestedFps, threads);
        appliedWidth = level.width;
        appliedHeight = level.height;
        appliedFps = level.fps;
        if (appliedWidth != requestedWidth || appliedHeight != requestedHeight || appliedFps != requestedFps) {
            qDebug().noquote() << QStringLiteral("[虚拟摄像头] 自适应档位启用 level=") + level.name
                               << QStringLiteral("requested=") + sizeAndRate(requestedWidth, requestedHeight, requestedFps)
                               << QStringLiteral("applied=") + sizeAndRate(appliedWidth, appliedHeight, appliedFps);
        }

        camera = softcamSystem()->scCreateCamera(appliedWidth, appliedHeight, float(appliedFps));
        if (camera) {
            // Set before the threads start, since the submit loop sends only while active is true.
            // That loop also needs cameraMutex, held here, so no picture is sent before this block
            // ends.
            active = true;
            startSendThread();
            qDebug().noquote() << QStringLiteral("[虚拟摄像头] 启动成功:")
                               << sizeAndRate(appliedWidth, appliedHeight, appliedFps) + QStringLiteral("fps");
        } else {
            failure = tr("创建 Softcam 虚拟摄像头失败");
            qWarning().noquote() << QStringLiteral("[虚拟摄像头]") << failure;
        }
    }
    // Signalled outside the lock so that a receiver may stop or restart the output at once.
    if (!failure.isEmpty()) {
        emit errorOccurred(failure);
        return false;
    }
    emit started();
    return true;
}

// Calling it again is harmless to receivers: with no threads and no active camera it returns
// without emitting stopped().
void VirtualCameraOutput::stop()
{
    // The submit thread takes cameraMutex for every send, so it must be gone before the lock is
    // taken to delete the camera it sends to.
    stopThreads();
    {
        std::lock_guard<std::mutex> lock(cameraMutex);
        if (!active)
            return;
        if (camera)
            softcamSystem()->scDeleteCamera(camera);
        camera = nullptr;
        active = false;
        qDebug().noquote() << QStringLiteral("[虚拟摄像头] 已停止");
    }
    emit stopped();
}

void VirtualCameraOutput::pushFrame(const QImage &image)
{
    if (!active || image.isNull())
        return;
    {
        // The assignment shares the pixels instead of copying them, so the lock is held only
        // briefly. A picture still waiting here is replaced and is not counted as a drop.
        std::lock_guard<std::mutex> lock(frameMutex);
        latestImage = image;
    }
    frameCondition.notify_one();
}

void VirtualCameraOutput::startSendThread()
{
    if (sendThread)
        return;
    sendStop = false;
    submitStop = false;
    sendDone = false;
    submitDone = false;
    writeCount = 0;
    readCount = 0;
    // Allocated up front in the applied size, so that enqueueFrame() normally just copies rows
    // into existing memory.
    for (QImage &slot : ring)
        slot = QImage(appliedWidth, appliedHeight, kCameraFormat);

    sendThread = QThread::create([this] {
        sendLoop();
        sendDone.store(true, std::memory_order_release);
    });
    sendThread->setObjectName(QStringLiteral("VCamSend"));
    sendThread->start();
    submitThread = QThread::create([this] {
        submitLoop();
        submitDone.store(true, std::memory_order_release);
    });
    submitThread->setObjectName(QStringLiteral("VCamSubmit"));
    submitThread->start();
}

void VirtualCameraOutput::stopThreads()
{
    if (!sendThread && !submitThread)
        return;
    // Both flags are raised before either thread is waited for, so the two wind down at the same
    // time.
    sendStop = true;
    submitStop = true;
    frameCondition.notify_all();
    ringCondition.notify_all();

    const auto finish = [](QThread *&thread, const std::atomic<bool> &done, const QString &warning) {
        if (!thread)
            return;
        if (!thread->wait(QDeadlineTimer(3000))) {
            qWarning().noquote() << warning;
            thread->terminate();
            thread->wait(QDeadlineTimer(500));
        }
        done.load(std::memory_order_acquire);
        delete thread;
        thread = nullptr;
    };
    finish(sendThread, sendDone, QStringLiteral("[虚拟摄像头] 预处理线程未在 3 秒内退出"));
    finish(submitThread, submitDone, QStringLiteral("[虚拟摄像头] 提交线程未在 3 秒内退出"));

    {
        // Without this the next start would begin with a picture left over from the previous run.
        std::lock_guard<std::mutex> lock(frameMutex);
        latestImage = QImage();
    }
    for (QImage &slot : ring)
        slot = QImage();
    writeCount = 0;
    readCount = 0;
}

void VirtualCameraOutput::sendLoop()
{
    qDebug().noquote() << QStringLiteral("[虚拟摄像头] 发送线程启动");
    const QSize appliedSize(appliedWidth, appliedHeight);
    const std::int64_t startUs = nowUs();

    // Pacing. SinceLastAccepted times whole milliseconds from the last accepted picture; DueTime
    // keeps a schedule one interval apart, so that a picture that comes a little early is not
    // lost and the next one is not pushed back by its earliness.
    const std::int64_t intervalUs = 1'000'000 / appliedFps;
    std::int64_t lastAcceptedUs = startUs;
    std::int64_t dueUs = startUs + intervalUs;

    QImage lastConverted;
    qint64 lastSourceKey = 0;
    QSize lastConvertedFor;
    std::int64_t lastConvertedUs = startUs;

    while (!sendStop) {
        QImage picture;
        {
            std::unique_lock<std::mutex> lock(frameMutex);
            // stopThreads() raises sendStop without holding frameMutex, so its wake-up can fall
            // between this test and the wait; the timeout makes the loop look again after 100 ms
            // at the latest.
            while (latestImage.isNull() && !sendStop)
                frameCondition.wait_for(lock, std::chrono::milliseconds(100));
            if (sendStop)
                break;
            picture = std::move(latestImage);
            latestImage = QImage();
        }

        const std::int64_t now = nowUs();
        if (sendPacing == SendPacing::SinceLastAccepted) {
            if ((now - lastAcceptedUs) / 1000 < intervalMs()) {
                ++pacingDrops;
                continue;
            }
            lastAcceptedUs = now;
        } else {
            // At 30 fps the interval is 33333 us, so a picture due at 33333 is accepted from 25000
            // on.
            if (now < dueUs - intervalUs / 4) {
                ++pacingDrops;
                continue;
            }
            // Accepted at 26000, the picture above moves the due time to 66666, on schedule. After
            // a gap, one at 100000 moves it to 124999 instead, so missed intervals are not made up
            // with a burst.
            dueUs = std::max(dueUs + intervalUs, now + intervalUs * 3 / 4);
        }

        // The cache key stays the same while the same unmodified image is pushed again. A reuse
        // does not renew lastConvertedUs, so a still picture at 30 fps is queued from its
        // conversion at about 33 and 67 ms and converted anew at 100 ms.
        if (!lastConverted.isNull() && picture.cacheKey() == lastSourceKey && lastConvertedFor == appliedSize
            && lastConverted.format() == kCameraFormat && now - lastConvertedUs <= kReuseWindowUs) {
            ++reuses;
            enqueueFrame(lastConverted);
            continue;
        }

        const QImage converted = toCameraPicture(picture, appliedSize);
        ++conversions;
        if (converted.isNull() || converted.bytesPerLine() < qsizetype(appliedWidth) * 3)
            continue;
        lastConverted = converted;
        lastSourceKey = picture.cacheKey();
        lastConvertedFor = appliedSize;
        lastConvertedUs = now;
        enqueueFrame(converted);
    }
    qDebug().noquote() << QStringLiteral("[虚拟摄像头] 发送线程退出");
}

bool VirtualCameraOutput::enqueueFrame(const QImage &picture)
{
    if (picture.isNull())
        return false;
    const int queued = writeCount.load();
    // With writeCount 7 and readCount 2, five pictures wait and the new one is dropped, not an
    // older one. With writeCount 6 it would become number 7 and go into slot 1.
    if (queued - readCount.load() >= kMaxWaiting) {
        ++fullRingDrops;
        return false;
    }

    // By the ring rule this slot is neither the one being sent nor one the submit thread can
    // reach before writeCount moves on, so it is written without a lock.
    QImage &slot = ring[std::size_t((queued + 1) % kRingSize)];
    const QSize appliedSize(appliedWidth, appliedHeight);
    if (slot.isNull() || slot.size() != appliedSize || slot.format() != kCameraFormat) {
        slot = QImage(appliedSize, kCameraFormat);
        if (slot.isNull())
            return false;
    }
    const qsizetype rowBytes = qsizetype(appliedWidth) * 3;
    if (picture.size() != slot.size() || picture.format() != kCameraFormat || picture.bytesPerLine() < rowBytes
        || slot.bytesPerLine() < rowBytes)
        return false;

    uchar *target = slot.bits();
    const qsizetype targetStride = slot.bytesPerLine();
    for (int y = 0; y < appliedHeight; ++y)
        std::memcpy(target + y * targetStride, picture.constScanLine(y), std::size_t(rowBytes));
    // Moved on only after the last row is copied, since this store is what shows the slot to the
    // submit thread; earlier, it could send a half-written picture.
    writeCount.store(queued + 1);
    ringCondition.notify_one();
    return true;
}

void VirtualCameraOutput::submitLoop()
{
    qDebug().noquote() << QStringLiteral("[虚拟摄像头] 提交线程启动");
    // Counting from the thread's start makes the first picture wait a full interval too.
    std::int64_t lastSubmitUs = nowUs();
    int lastSeen = 0;

    while (!submitStop) {
        const int queued = writeCount.load();
        if (queued == lastSeen) {
            std::unique_lock<std::mutex> lock(ringMutex);
            // enqueueFrame() notifies without taking ringMutex, so a wake-up can be missed; the
            // timeout limits the delay to about 30 ms.
            ringCondition.wait_for(lock, std::chrono::milliseconds(30));
            continue;
        }

        // constBits() never detaches, so the slot's pixels stay the ones the send thread wrote.
        const QImage &slot = ring[std::size_t(queued % kRingSize)];
        if (!slot.isNull()) {
            const std::int64_t now = nowUs();
            if ((now - lastSubmitUs) / 1000 < intervalMs()) {
                // Nothing is consumed, so the next pass takes whatever is newest by then.
                QThread::msleep(1);
                continue;
            }
            lastSubmitUs = now;
            QString refused;
            {
                std::lock_guard<std::mutex> lock(cameraMutex);
                const uchar *pixels = slot.constBits();
                if (active && camera && pixels) {
                    softcamSystem()->scSendFrame(camera, pixels);
                    ++submissions;
                    // Fetched under the lock while the camera surely exists, but emitted after it
                    // is released, so receivers do not run with cameraMutex held.
                    refused = softcamSystem()->scTakeSendFailure(camera);
                }
            }
            // The system gives a refusal once, so the window hears of it once per start.
            if (!refused.isEmpty())
                emit sendRefused(refused);
        }
        // Counts skipped pictures as consumed too: going from 2 to 5 sends number 5 alone and
        // frees the places of 3 and 4 as well.
        readCount.store(queued);
        lastSeen = queued;
    }
    qDebug().noquote() << QStringLiteral("[虚拟摄像头] 提交线程退出");
}
