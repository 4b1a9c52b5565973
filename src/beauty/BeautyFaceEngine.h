#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace beauty {

// The GPU half of the beauty engine: runs source -> beauty-face -> face reshape -> lipstick ->
// blusher -> sink on the filter graph's render thread over one BGR frame at a time; the
// beauty-face group and each makeup filter are left out while they could not change a pixel. The
// chain is built on demand and dropped after a spell without faces. Frame worker thread only, except
// setLowLatency.
class BeautyFaceEngine {
public:
    // Monotonic milliseconds; the face clock of the idle teardown and of the build retries.
    using Clock = std::function<qint64()>;

    BeautyFaceEngine();
    explicit BeautyFaceEngine(Clock faceClock);
    ~BeautyFaceEngine();
    BeautyFaceEngine(const BeautyFaceEngine &) = delete;
    BeautyFaceEngine &operator=(const BeautyFaceEngine &) = delete;

    static bool isAvailable();
    bool enabled() const;

    void setBlur(float v);
    void setWhite(float v);
    void setSlim(float v);
    void setEye(float v);
    void setLipColor(int r, int g, int b);
    void setLipStrength(float v);
    void setBlusherColor(int r, int g, int b);
    void setBlusherStrength(float v);
    // May come from the GUI thread while a frame is in progress.
    void setLowLatency(bool on);
    void noteFace(bool faceFound);
    void setResourcePath(const QString &path);

    // Returns a header sharing `in`, or a BGR image of the same size from the engine's own two,
    // which it writes again only once the caller has let go of it. With `writeIntoInput` the caller
    // hands over `in`'s pixels (a frame no one else reads): a frame that goes through only the
    // face's region is then changed in place and returned, without a whole-frame copy.
    cv::Mat process(const cv::Mat &in, const QList<FaceLandmark> &landmarks, bool writeIntoInput = false);

    float blur() const { return m_blur; }
    float white() const { return m_white; }
    float slim() const { return m_slim; }
    float eye() const { return m_eye; }
    float lipStrength() const { return m_lip; }
    float blusherStrength() const { return m_blusher; }
    Rgb lipColor() const { return m_lipColor; }
    Rgb blusherColor() const { return m_blusherColor; }
    bool lowLatency() const { return m_lowLatency.load(std::memory_order_relaxed); }

    // Inspection for tests and benchmarks.
    bool hasPipeline() const;
    const std::vector<float> &reshapePoints() const;
    const std::vector<float> &makeupPoints() const;
    cv::Size lastRenderSize() const;
    // Where the last rendered frame's time went, in nanoseconds.
    struct StageTimes {
        qint64 toRgbaNs = 0;
        qint64 renderNs = 0;
        qint64 readBackNs = 0;
        qint64 toBgrNs = 0;
    };
    StageTimes lastStageTimes() const;
    // Whether the last rendered frame went through the beauty-face group.
    bool beautyFaceRendered() const;
    // Off makes the beauty-face group render at zero strengths too, to compare against.
    void setBypassIdleBeautyFace(bool on);
    // Whether the last rendered frame went through the lipstick and the blusher filter.
    bool lipstickRendered() const;
    bool blusherRendered() const;
    // Off makes the makeup filters render at zero strength too, to compare against.
    void setBypassIdleMakeup(bool on);
    // With the face reshape the only filter in the chain, only the part of the frame its warps can
    // reach is uploaded, drawn and read back, and the rest of the frame stays the input. Off makes
    // every frame go through whole, to compare against.
    void setFaceRegionOnly(bool on);
    // The box around the bands of the frame the last frame was read back from (the bands, read
    // back alone, cover less of it); the whole frame when it went through whole.
    cv::Rect lastReadRegion() const;
    // Makes the middle of the chain (the face reshape filter) fail on every frame until set back
    // to None: by throwing on the render thread, or by stopping the push there.
    enum class ChainFault { None, MiddleThrows, MiddleStops };
    void setChainFaultForTesting(ChainFault fault);

private:
    struct Impl;

    qint64 now() const;

    float m_blur = 0.0f;
    float m_white = 0.0f;
    float m_slim = 0.0f;
    float m_eye = 0.0f;
    Rgb m_lipColor{200, 80, 95};
    float m_lip = 0.0f;
    Rgb m_blusherColor{235, 130, 125};
    float m_blusher = 0.0f;
    std::atomic<bool> m_lowLatency{false};
    qint64 m_lastFaceMs = -1;
    std::unique_ptr<Impl> impl;
    Clock m_clock;
};

} // namespace beauty
