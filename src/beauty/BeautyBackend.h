#pragma once

#include "beauty/BeautyTypes.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

namespace beauty {

class BeautyFaceEngine;

// The engine's handle on the GPU beauty backend. Every call does nothing while no GPU engine is
// held, so the CPU effects work the same in a build (or a test) without one.
class BeautyBackend {
public:
    // `withGpuEngine` false keeps the handle empty even where the GPU backend is built in.
    // `faceClock` (monotonic milliseconds) times the GPU engine's idle teardown; empty, the real clock.
    explicit BeautyBackend(bool withGpuEngine = true, std::function<qint64()> faceClock = {});
    ~BeautyBackend();
    BeautyBackend(const BeautyBackend &) = delete;
    BeautyBackend &operator=(const BeautyBackend &) = delete;

    // Whether this build has a GPU backend at all.
    static bool isAvailable();
    bool hasEngine() const;

    void setBlur(float v);
    void setWhite(float v);
    void setSlim(float v);
    void setEye(float v);
    void setLipColor(int r, int g, int b);
    void setLipStrength(float v);
    void setBlusherColor(int r, int g, int b);
    void setBlusherStrength(float v);
    void setLowLatency(bool on);
    void noteFace(bool faceFound);
    void setResourcePath(const QString &path);
    bool isEnabled() const;
    // `writeIntoInput`: the caller's own frame, which the backend may change in place.
    cv::Mat process(const cv::Mat &input, const QList<FaceLandmark> &landmarks, bool writeIntoInput = false);

private:
    struct EngineDeleter {
        void operator()(BeautyFaceEngine *e) const;
    };
    std::unique_ptr<BeautyFaceEngine, EngineDeleter> m_engine;
};

} // namespace beauty
