// The face stage of PortraitProcessor: landmarks on a schedule with One-Euro smoothing, face
// parsing on every frame or every second one, and the hand-off to the beauty engine.

#include "app/Logger.h"
#include "beauty/BeautyEngine.h"
#include "portraitprocessor/FaceParseMasker.h"
#include "portraitprocessor/OnnxFaceLandmark.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "portraitprocessor/ParamLockers.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "portraitprocessor/PortraitSteps.h"

#include <QDebug>
#include <QMutexLocker>
#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <tuple>
#include <opencv2/imgproc.hpp>

namespace {

// Finds face landmarks and face-part masks for a frame and gives both to the beauty engine.
// applyBeauty refreshes the landmarks first, because updateFaceParse uses three of them to move
// the last masks on frames where the parser does not run. m_faceModelMutex guards the models and
// the smoothing state, m_faceParseMutex the stored masks, and m_paramLock the published landmarks.
// updateFaceLandmarks takes m_paramLock while it holds the model mutex, so code that needs both
// must take them in that order.
constexpr float kOnThreshold = 0.001f;
// Detections in a row without a face after which the next face starts unsmoothed.
constexpr int kMissesBeforeReset = 3;
// Classes published to the beauty effects; the lips and eyes move with the face between runs.
constexpr int kParsedClasses[] = {beauty::ParseSkin, beauty::ParseUpperLip, beauty::ParseLowerLip,
                                  beauty::ParseMouth, beauty::ParseLeftEye, beauty::ParseRightEye};
// Skin and mouth are published but not moved, so between runs they stay where the parser last
// found them. A class's position in this list also selects its buffer in m_movedMasks.
constexpr int kMovedClasses[] = {beauty::ParseUpperLip, beauty::ParseLowerLip, beauty::ParseLeftEye,
                                 beauty::ParseRightEye};
// Face-mesh points that anchor the move: nose tip and both face edges.
constexpr int kAnchorPoints[] = {1, 234, 454};
// Parser runs on one thread that are averaged into one performance line.
constexpr int kParseRunsPerLine = 30;

} // namespace

// Returns the frame itself when beauty is off or there is no engine. A missing face or missing
// masks do not stop the engine from running: it is given empty points or invalid masks.
cv::Mat PortraitProcessor::applyBeauty(const cv::Mat &frame, bool beautyActive)
{
    if (!beautyActive || !m_beautyEngine)
        return frame;

    // Tells whether an effect is strong enough to matter; `both` lets its second strength count
    // too.
    auto on = [this](int id, bool both) {
        const beauty::EffectParams p = m_beautyEngine->params(id);
        return p.strength > kOnThreshold || (both && p.strength2 > kOnThreshold);
    };
    // Smoothing and whitening alone do not follow the face closely; the rest draws on it.
    const bool landmarkDriven = on(beauty::Reshape, true) || on(beauty::Makeup, true) || on(beauty::Blemish, false) ||
                                on(beauty::UnderEye, false) || on(beauty::TeethWhitening, false) ||
                                on(beauty::EyeBrighten, false);
    // Effects that draw on the face ask for landmarks about thirty times a second, the others once
    // a second. Between detections the last published points stay in use.
    if (!frame.empty())
        updateFaceLandmarks(frame, landmarkDriven ? 33 : 1000);

    QList<beauty::FaceLandmark> points;
    {
        // The points are taken out under the lock, so the engine does its slow work without
        // blocking writers.
        portrait::ReadLocker lock(&m_paramLock);
        points = m_landmarks;
    }
    m_beautyEngine->noteFace(!points.isEmpty());
    if (m_faceNoted)
        m_faceNoted(!points.isEmpty());

    beauty::FaceParseMasks masks;
    updateFaceParse(frame, masks);
    return m_beautyEngine->process(frame, points, masks);
}

void PortraitProcessor::updateFaceLandmarks(const cv::Mat &frame, int intervalMs)
{
    QMutexLocker model(&m_faceModelMutex);
    const qint64 now = nowMs();
    // A negative time means that no detection has been tried yet. With an interval of 33 and a
    // last try at 1000, a call at 1032 returns and one at 1033 detects.
    if (m_lastLandmarkMs >= 0 && now - m_lastLandmarkMs < std::max(intervalMs, 1))
        return;
    // Stamped before the model is checked or run, so a detector that is missing or throws is tried
    // again at the next interval, not on every frame.
    m_lastLandmarkMs = now;
    if (!m_detectForTesting && !m_faceLandmark->isLoaded())
        return;

    FaceLandmarkResult result;
    try {
        // A test detector, when set, replaces the model and needs none loaded. If either throws,
        // the landmarks published earlier remain.
        result = m_detectForTesting ? m_detectForTesting(frame) : m_faceLandmark->detect(frame);
    } catch (const std::exception &e) {
        qWarning() << "[PortraitProcessor] face landmark exception:" << e.what();
        return;
    }

    QList<beauty::FaceLandmark> points = result.landmarks;
    const int n = int(points.size());
    if (n > 0) {
        m_landmarkMisses = 0;
        // Each point has its own filter for x and for y. Another number of points makes the old
        // histories meaningless, so all filters start anew.
        if (int(m_filterX.size()) != n || int(m_filterY.size()) != n) {
            m_filterX.assign(size_t(n), OneEuroFilter());
            m_filterY.assign(size_t(n), OneEuroFilter());
        }
        for (int i = 0; i < n; ++i) {
            beauty::FaceLandmark &pt = points[i];
            // Adding 0.5 before the cut to int rounds a position to the nearest pixel: 120.6
            // becomes 121. Only px and py are smoothed; the other fields stay as detected.
            pt.px = int(m_filterX[size_t(i)].filter(float(pt.px)) + 0.5f);
            pt.py = int(m_filterY[size_t(i)].filter(float(pt.py)) + 0.5f);
        }
    } else if (++m_landmarkMisses > kMissesBeforeReset) {
        // Reached from the fourth miss in a row. After up to three, the filters still remember the
        // face and smooth its return; later, the old position would drag a new face towards it.
        for (OneEuroFilter &f : m_filterX)
            f.reset();
        for (OneEuroFilter &f : m_filterY)
            f.reset();
    }

    // An empty result is published too, so one miss removes the points at once although the
    // filters keep their history.
    portrait::WriteLocker lock(&m_paramLock);
    m_landmarks = points;
    m_faceRect = result.faceRect;
}

void PortraitProcessor::updateFaceParse(const cv::Mat &frame, beauty::FaceParseMasks &masks)
{
    // Cleared first, so the early returns below leave the caller with invalid masks rather than
    // old ones.
    masks = beauty::FaceParseMasks();
    if (frame.empty() || !m_faceParser)
        return;
    {
        QMutexLocker model(&m_faceModelMutex);
        if (!m_faceParser->isLoaded())
            return;
    }

    // Tier 0 parses every second frame and moves the masks in between; other tiers, or no engine,
    // parse every frame.
    const int tier = m_beautyEngine ? m_beautyEngine->tier() : 1;
    const int interval = tier == 0 ? 2 : 1;
    const cv::Size size = frame.size();

    bool runNow = false;
    {
        QMutexLocker lock(&m_faceParseMutex);
        // Stored masks and averages belong to one frame size. After a change they are dropped, and
        // the counter restarts so that this frame is parsed.
        if (size != m_faceParseSize) {
            m_faceParseMasks = beauty::FaceParseMasks();
            for (cv::Mat &average : m_faceParseAverages)
                average.release();
            m_faceParseCounter = 0;
            m_faceParseSize = size;
        }
        // With an interval of 2, counts 0, 2 and 4 run the parser while 1 and 3 reuse its masks.
        // Without valid masks there is nothing to reuse, so the parser runs whatever the count.
        runNow = m_faceParseCounter % interval == 0 || !m_faceParseMasks.valid;
        ++m_faceParseCounter;
    }

    bool haveAnchors = false;
    std::array<cv::Point2f, 3> anchors;
    {
        portrait::ReadLocker lock(&m_paramLock);
        // The highest anchor index is 454, so at least 455 points are needed. With fewer, stored
        // masks are reused without being moved.
        if (m_landmarks.size() >= 455) {
            for (int i = 0; i < 3; ++i) {
                const beauty::FaceLandmark &pt = m_landmarks[kAnchorPoints[i]];
                anchors[size_t(i)] = cv::Point2f(float(pt.px), float(pt.py));
            }
            haveAnchors = true;
        }
    }

    if (!runNow) {
        std::array<cv::Point2f, 3> stored;
        bool storedValid = false;
        {
            QMutexLocker lock(&m_faceParseMutex);
            // Taken from the last parser run, not from the last moved masks. Each move therefore
            // starts at the parsed position, and errors do not add up over frames.
            masks = m_faceParseMasks;
            stored = m_faceParseAnchors;
            storedValid = m_faceParseAnchorsValid;
        }
        // A return here, or on an empty transform below, hands out the stored masks where they
        // were.
        if (!masks.valid || !haveAnchors || !storedValid)
            return;
        const std::vector<cv::Point2f> from(stored.begin(), stored.end());
        const std::vector<cv::Point2f> to(anchors.begin(), anchors.end());
        const cv::Mat transform = portrait::anchorTransform(from, to);
        if (transform.empty())
            return;
        static_assert(std::size(kMovedClasses) == std::tuple_size<decltype(m_movedMasks)>::value);
        QMutexLocker lock(&m_faceParseMutex);
        for (size_t i = 0; i < std::size(kMovedClasses); ++i) {
            cv::Mat &mask = masks.masks[size_t(kMovedClasses[i])];
            if (mask.empty())
                continue;
            cv::Mat &moved = m_movedMasks[i];
            // A moved mask a receiver still holds is left to it.
            portrait::releaseIfShared(moved);
            portrait::moveMask(mask, transform, moved);
            // Only the caller's set points to the moved mask; the stored set keeps the parsed one
            // for the next move.
            mask = moved;
        }
        return;
    }

    QElapsedTimer timer;
    timer.start();
    cv::Mat labels;
    bool parserOnGpu = false;
    cv::Size parserInput;
    {
        // Held through the inference, so landmark detection and parsing do not run at the same
        // time. The timer is already running, and any wait for this mutex counts as inference
        // time.
        QMutexLocker model(&m_faceModelMutex);
        parserOnGpu = m_faceParser->usesGpu();
        parserInput = cv::Size(m_faceParser->inputWidth, m_faceParser->inputHeight);
        try {
            if (m_parserFault)
                m_parserFault();
            labels = m_faceParser->parseAtModelSize(frame);
        } catch (const std::exception &e) {
            qWarning() << "[PortraitProcessor] face parser exception:" << e.what();
            labels = cv::Mat();
        }
    }
    const qint64 inferUs = timer.nsecsElapsed() / 1000;

    QMutexLocker lock(&m_faceParseMutex);
    // A failed run gives the caller the last published masks, unmoved. If those are invalid too,
    // the next frame tries the parser again.
    if (labels.empty()) {
        masks = m_faceParseMasks;
        return;
    }
    // Anchors are stored with the masks they belong to. A run without landmarks marks them
    // invalid, or the next move would start from the face position of an older run.
    m_faceParseAnchorsValid = haveAnchors;
    if (haveAnchors)
        m_faceParseAnchors = anchors;

    // The published masks are given up first, so that the masker may rewrite their buffers when
    // no frame holds them any more.
    m_faceParseMasks = beauty::FaceParseMasks();
    if (!m_faceParseMasker)
        m_faceParseMasker = std::make_unique<portrait::FaceParseMasker>();
    constexpr int kClasses = int(std::size(kParsedClasses));
    std::array<cv::Mat, kClasses> averages;
    std::array<cv::Mat, kClasses> fitted;
    // The masker works on lists in the order of kParsedClasses, while the members are indexed by
    // class number. This loop and the one after the update translate between the two.
    for (int k = 0; k < kClasses; ++k)
        averages[size_t(k)] = m_faceParseAverages[size_t(kParsedClasses[k])];
    m_faceParseMasker->update(labels, kParsedClasses, kClasses, averages.data(), fitted.data(), size);
    beauty::FaceParseMasks fresh;
    for (int k = 0; k < kClasses; ++k) {
        const int c = kParsedClasses[k];
        // The averages go back to the member because the next run continues from them.
        m_faceParseAverages[size_t(c)] = averages[size_t(k)];
        fresh.masks[size_t(c)] = fitted[size_t(k)];
    }
    fresh.valid = true;
    m_faceParseMasks = fresh;
    // The caller shares these pixels with the stored set. While a frame still holds them, the
    // masker must not rewrite them.
    masks = fresh;

    // One line a second for the whole process is enough to see what the parser finds. The gate
    // is shared but each processor reads its own clock: a time before the last line comes from a
    // younger processor's clock and opens the gate rather than closing it until that clock
    // catches up.
    static std::atomic<qint64> lastDiagMs{-1};
    const qint64 now = nowMs();
    qint64 last = lastDiagMs.load();
    // With the last line at 5000, a time of 5400 is held back, while 6000 opens the gate. If
    // several threads get this far together, the exchange lets one of them write, and only that
    // one pays for counting the pixels.
    if ((last < 0 || now < last || now - last >= 1000) && lastDiagMs.compare_exchange_strong(last, now)) {
        qDebug().noquote().nospace() << "[FaceParseDiag]"
                                     << " skin=" << cv::countNonZero(fresh.masks[beauty::ParseSkin])
                                     << " upperLip=" << cv::countNonZero(fresh.masks[beauty::ParseUpperLip])
                                     << " lowerLip=" << cv::countNonZero(fresh.masks[beauty::ParseLowerLip])
                                     << " mouth=" << cv::countNonZero(fresh.masks[beauty::ParseMouth])
                                     << " leftEye=" << cv::countNonZero(fresh.masks[beauty::ParseLeftEye])
                                     << " rightEye=" << cv::countNonZero(fresh.masks[beauty::ParseRightEye])
                                     << " inputSize=" << size.width << "x" << size.height;
    }

    // Kept per thread, so no lock is needed; processors that share a thread share these totals.
    thread_local qint64 inferTotalUs = 0;
    thread_local qint64 runTotalUs = 0;
    thread_local qint64 runMaxUs = 0;
    thread_local int runs = 0;
    // Measured from before the inference, so it also covers the mask update and, when one was
    // written, the diagnostic line.
    const qint64 runUs = timer.nsecsElapsed() / 1000;
    inferTotalUs += inferUs;
    runTotalUs += runUs;
    runMaxUs = std::max(runMaxUs, runUs);
    if (++runs >= kParseRunsPerLine) {
        if (isPerfEnabled())
            qInfo().noquote().nospace() << "[Perf faceParse] tier=" << tier << " interval=" << interval
                                        << " avgInfer=" << QString::number(inferTotalUs / 1000.0 / runs, 'f', 2) << "ms"
                                        << " avgTotal=" << QString::number(runTotalUs / 1000.0 / runs, 'f', 2) << "ms"
                                        << " maxTotal=" << QString::number(runMaxUs / 1000.0, 'f', 2) << "ms"
                                        << " gpu=" << parserOnGpu << " inputSize=" << parserInput.width << "x"
                                        << parserInput.height;
        // Reset even when performance logging is off, so the first line after it is switched on
        // does not average over a long past. A total of 240000 microseconds over 30 runs is
        // printed as 8.00 ms.
        inferTotalUs = 0;
        runTotalUs = 0;
        runMaxUs = 0;
        runs = 0;
    }
}
