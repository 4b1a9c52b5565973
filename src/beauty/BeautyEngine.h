#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

namespace beauty {
class IBeautyEffect;
class BeautyBackend;
} // namespace beauty

// Beautifies the face in one frame at a time: eight effects in a fixed order, on the CPU or
// through the GPU backend. Everything but isAvailable and setTier runs on the frame worker thread.
class BeautyEngine {
public:
    // `withGpuBackend` false builds the engine with an empty backend handle (CPU effects only).
    // `backendClock` (monotonic milliseconds) times the backend's teardown after a spell without
    // faces; empty, the real clock. Tests pass their own so that a slow machine cannot tear it down.
    explicit BeautyEngine(bool withGpuBackend = true, std::function<qint64()> backendClock = {});
    ~BeautyEngine();
    BeautyEngine(const BeautyEngine &) = delete;
    BeautyEngine &operator=(const BeautyEngine &) = delete;

    static bool isAvailable();

    beauty::EffectParams params(int id) const;
    void setParams(int id, const beauty::EffectParams &params);
    bool hasActiveEffect() const;
    int tier() const;
    // May be called from the GUI thread while a frame is in progress.
    void setTier(int tier);
    void noteFace(bool faceFound);
    void setResourcePath(const QString &base);
    cv::Mat process(const cv::Mat &frame, const QList<beauty::FaceLandmark> &landmarks,
                    const beauty::FaceParseMasks &parse);

    // Test seam: the calling thread's performance averages start again from zero frames.
    static void resetPerformanceCountersForTesting();
    // Test seam: off gives every CPU effect a copy of its input to write into, as each effect
    // would make on its own, to compare the in-place chain against.
    void setInPlaceForTesting(bool on);
    // Test seam: puts `effect` in the place of the effect with the same id, keeping the order.
    void replaceEffectForTesting(std::unique_ptr<beauty::IBeautyEffect> effect);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
