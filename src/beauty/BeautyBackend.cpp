/*
 * Passes calls on to a GPU engine that may be absent, a choice made once in the constructor.
 * Without an engine the setters drop their values, the queries answer false and process hands the
 * input back, so callers need no test of their own.
 */
#include "beauty/BeautyBackend.h"

#include "beauty/BeautyFaceEngine.h"

#include <utility>

namespace beauty {

// The do/while makes the macro one statement, so it needs its semicolon and stays whole under an
// unbraced if.
#define FORWARD(call)       \
    do {                    \
        if (m_engine)       \
            m_engine->call; \
    } while (0)

BeautyBackend::BeautyBackend(bool withGpuEngine, std::function<qint64()> faceClock)
{
    if (withGpuEngine)
        m_engine.reset(new BeautyFaceEngine(std::move(faceClock)));
}

// Deleting needs the complete engine type, which the header only declares.
void BeautyBackend::EngineDeleter::operator()(BeautyFaceEngine *e) const { delete e; }

bool BeautyBackend::isAvailable() { return BeautyFaceEngine::isAvailable(); }

bool BeautyBackend::isEnabled() const { return m_engine && m_engine->enabled(); }

cv::Mat BeautyBackend::process(const cv::Mat &input, const QList<FaceLandmark> &landmarks, bool writeIntoInput)
{
    // The returned matrix shares its pixels with the input; nothing is copied.
    if (!m_engine)
        return input;
    return m_engine->process(input, landmarks, writeIntoInput);
}

BeautyBackend::~BeautyBackend() = default;

bool BeautyBackend::hasEngine() const { return static_cast<bool>(m_engine); }

void BeautyBackend::setBlur(float v) { FORWARD(setBlur(v)); }
void BeautyBackend::setWhite(float v) { FORWARD(setWhite(v)); }
void BeautyBackend::setSlim(float v) { FORWARD(setSlim(v)); }
void BeautyBackend::setEye(float v) { FORWARD(setEye(v)); }
void BeautyBackend::setLipColor(int r, int g, int b) { FORWARD(setLipColor(r, g, b)); }
void BeautyBackend::setLipStrength(float v) { FORWARD(setLipStrength(v)); }
void BeautyBackend::setBlusherColor(int r, int g, int b) { FORWARD(setBlusherColor(r, g, b)); }
void BeautyBackend::setBlusherStrength(float v) { FORWARD(setBlusherStrength(v)); }
void BeautyBackend::setLowLatency(bool on) { FORWARD(setLowLatency(on)); }
void BeautyBackend::noteFace(bool faceFound) { FORWARD(noteFace(faceFound)); }
void BeautyBackend::setResourcePath(const QString &path) { FORWARD(setResourcePath(path)); }

} // namespace beauty
