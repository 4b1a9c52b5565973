#include "beauty/BeautyBackend.h"

// The GPU engine is compiled in once its class exists; until then the handle stays empty and
// the engine's backend pass changes nothing.
#if __has_include("beauty/BeautyFaceEngine.h")
#include "beauty/BeautyFaceEngine.h"
#define MAROVEL_BEAUTY_GPU 1
#else
#define MAROVEL_BEAUTY_GPU 0
#endif

namespace beauty {

BeautyBackend::~BeautyBackend() = default;

bool BeautyBackend::hasEngine() const { return static_cast<bool>(m_engine); }

#if MAROVEL_BEAUTY_GPU

BeautyBackend::BeautyBackend(bool withGpuEngine)
{
    if (withGpuEngine)
        m_engine.reset(new BeautyFaceEngine());
}

void BeautyBackend::EngineDeleter::operator()(BeautyFaceEngine *e) const { delete e; }

bool BeautyBackend::isAvailable() { return BeautyFaceEngine::isAvailable(); }

void BeautyBackend::setBlur(float v) { if (m_engine) m_engine->setBlur(v); }
void BeautyBackend::setWhite(float v) { if (m_engine) m_engine->setWhite(v); }
void BeautyBackend::setSlim(float v) { if (m_engine) m_engine->setSlim(v); }
void BeautyBackend::setEye(float v) { if (m_engine) m_engine->setEye(v); }
void BeautyBackend::setLipColor(int r, int g, int b) { if (m_engine) m_engine->setLipColor(r, g, b); }
void BeautyBackend::setLipStrength(float v) { if (m_engine) m_engine->setLipStrength(v); }
void BeautyBackend::setBlusherColor(int r, int g, int b) { if (m_engine) m_engine->setBlusherColor(r, g, b); }
void BeautyBackend::setBlusherStrength(float v) { if (m_engine) m_engine->setBlusherStrength(v); }
void BeautyBackend::setLowLatency(bool on) { if (m_engine) m_engine->setLowLatency(on); }
void BeautyBackend::noteFace(bool faceFound) { if (m_engine) m_engine->noteFace(faceFound); }
void BeautyBackend::setResourcePath(const QString &path) { if (m_engine) m_engine->setResourcePath(path); }
bool BeautyBackend::isEnabled() const { return m_engine && m_engine->enabled(); }

cv::Mat BeautyBackend::process(const cv::Mat &input, const QList<FaceLandmark> &landmarks)
{
    if (!m_engine)
        return input;
    return m_engine->process(input, landmarks);
}

#else

BeautyBackend::BeautyBackend(bool) {}

void BeautyBackend::EngineDeleter::operator()(BeautyFaceEngine *) const {}

bool BeautyBackend::isAvailable() { return false; }

void BeautyBackend::setBlur(float) {}
void BeautyBackend::setWhite(float) {}
void BeautyBackend::setSlim(float) {}
void BeautyBackend::setEye(float) {}
void BeautyBackend::setLipColor(int, int, int) {}
void BeautyBackend::setLipStrength(float) {}
void BeautyBackend::setBlusherColor(int, int, int) {}
void BeautyBackend::setBlusherStrength(float) {}
void BeautyBackend::setLowLatency(bool) {}
void BeautyBackend::noteFace(bool) {}
void BeautyBackend::setResourcePath(const QString &) {}
bool BeautyBackend::isEnabled() const { return false; }

cv::Mat BeautyBackend::process(const cv::Mat &input, const QList<FaceLandmark> &) { return input; }

#endif

} // namespace beauty
