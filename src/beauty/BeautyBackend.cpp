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

#if MAROVEL_BEAUTY_GPU
#define FORWARD(call)       \
    do {                    \
        if (m_engine)       \
            m_engine->call; \
    } while (0)

BeautyBackend::BeautyBackend(bool withGpuEngine)
{
    if (withGpuEngine)
        m_engine.reset(new BeautyFaceEngine());
}

void BeautyBackend::EngineDeleter::operator()(BeautyFaceEngine *e) const { delete e; }

bool BeautyBackend::isAvailable() { return BeautyFaceEngine::isAvailable(); }

bool BeautyBackend::isEnabled() const { return m_engine && m_engine->enabled(); }

cv::Mat BeautyBackend::process(const cv::Mat &input, const QList<FaceLandmark> &landmarks)
{
    if (!m_engine)
        return input;
    return m_engine->process(input, landmarks);
}
#else
#define FORWARD(call) \
    do {              \
    } while (0)

BeautyBackend::BeautyBackend(bool) {}

void BeautyBackend::EngineDeleter::operator()(BeautyFaceEngine *) const {}

bool BeautyBackend::isAvailable() { return false; }

bool BeautyBackend::isEnabled() const { return false; }

cv::Mat BeautyBackend::process(const cv::Mat &input, const QList<FaceLandmark> &)
{
    return input;
}
#endif

BeautyBackend::~BeautyBackend() = default;

bool BeautyBackend::hasEngine() const { return static_cast<bool>(m_engine); }

void BeautyBackend::setBlur(float v) { FORWARD(setBlur(v)); (void)v; }
void BeautyBackend::setWhite(float v) { FORWARD(setWhite(v)); (void)v; }
void BeautyBackend::setSlim(float v) { FORWARD(setSlim(v)); (void)v; }
void BeautyBackend::setEye(float v) { FORWARD(setEye(v)); (void)v; }
void BeautyBackend::setLipColor(int r, int g, int b) { FORWARD(setLipColor(r, g, b)); (void)r, (void)g, (void)b; }
void BeautyBackend::setLipStrength(float v) { FORWARD(setLipStrength(v)); (void)v; }
void BeautyBackend::setBlusherColor(int r, int g, int b) { FORWARD(setBlusherColor(r, g, b)); (void)r, (void)g, (void)b; }
void BeautyBackend::setBlusherStrength(float v) { FORWARD(setBlusherStrength(v)); (void)v; }
void BeautyBackend::setLowLatency(bool on) { FORWARD(setLowLatency(on)); (void)on; }
void BeautyBackend::noteFace(bool faceFound) { FORWARD(noteFace(faceFound)); (void)faceFound; }
void BeautyBackend::setResourcePath(const QString &path) { FORWARD(setResourcePath(path)); (void)path; }

} // namespace beauty
