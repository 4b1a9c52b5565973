/*
 * Replaces the portrait and GPU filter processors with ones that do no real image analysis: they
 * log calls with their thread and answer from a script. A test holds a StandInScope, whose
 * factories give every processor they make the same log and script, so the test can steer answers
 * and read calls while the code under test owns the processors. The script is read at the time of
 * each call, so a change takes effect on processors already made. Some setters write back to the
 * script; the others only leave a line in the log.
 */
#include "ProcessorStandIns.h"

#include <QColor>
#include <QMutexLocker>
#include <QVideoFrame>

#include <opencv2/core.hpp>

namespace standin {

// Takes the lock because calls may come from several threads; their order in the log is the order
// in which they got it.
void CallLog::add(Call call)
{
    QMutexLocker lock(&m_mutex);
    m_calls.push_back(std::move(call));
}

// Returns a copy made under the lock, so a caller can walk through it while other threads go on
// adding.
std::vector<Call> CallLog::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

// Filters a copy and keeps its order. The lock is taken and released inside calls(), so it must
// not be held here as well. An empty list of names gives no calls.
std::vector<Call> CallLog::only(const QStringList &names) const
{
    std::vector<Call> out;
    for (const Call &c : calls())
        if (names.contains(c.name))
            out.push_back(c);
    return out;
}

int CallLog::count(const QString &name) const
{
    return int(only({name}).size());
}

// Gives each call as text for comparing with expected lines: three numbers read
// "setBeautyLipstickColor(1, 2, 3)", no arguments "create()". Thread and frame are left out.
QStringList CallLog::lines(const QStringList &names) const
{
    QStringList out;
    for (const Call &c : only(names)) {
        QStringList args;
        for (const QVariant &a : c.args)
            args << a.toString();
        // Both arguments go in with one arg() call, so a percent sign and digit inside the first
        // is not taken for a place marker.
        out << QStringLiteral("%1(%2)").arg(c.name, args.join(QStringLiteral(", ")));
    }
    return out;
}

void CallLog::clear()
{
    QMutexLocker lock(&m_mutex);
    m_calls.clear();
}

// A change that is easy to recognize and to undo: an 8-bit 10 becomes 245, and inverting again
// gives 10. The result has its own pixels, so the input stays as it was.
cv::Mat inverted(const cv::Mat &bgr)
{
    cv::Mat out;
    cv::bitwise_not(bgr, out);
    return out;
}

RecordingProcessor::RecordingProcessor(std::shared_ptr<CallLog> log, std::shared_ptr<PortraitScript> script)
    : m_log(std::move(log)), m_script(std::move(script))
{
    record("create");
}

// The log and the script are still held while this body runs, so the last call is logged even if
// the scope has already gone.
RecordingProcessor::~RecordingProcessor()
{
    record("destroy");
}

// Logs first and calls the hook afterwards, with the log's lock released, so the hook finds its
// own call in the log and may read it. The hook runs on the caller's thread and holds up the
// caller until it returns.
void RecordingProcessor::record(const char *name, QVariantList args) const
{
    Call call;
    call.name = QString::fromLatin1(name);
    call.args = std::move(args);
    call.thread = QThread::currentThreadId();
    m_log->add(std::move(call));
    if (m_script->onCall)
        m_script->onCall(QString::fromLatin1(name));
}

// The index is a fixed slot in the script's strengths and is not checked; the name serves only the
// log.
float RecordingProcessor::strength(int index, const char *name) const
{
    record(name);
    return m_script->strengths[std::size_t(index)].load();
}

bool RecordingProcessor::needsProcessing() const
{
    record("needsProcessing");
    return m_script->needsProcessing.load();
}

bool RecordingProcessor::isColorFilterActive() const
{
    record("isColorFilterActive");
    return m_script->colorFilterActive.load();
}

// These slot numbers are what a test uses to script a strength: slot 3 is what beautyBigEye()
// returns. Changing one here changes the meaning of the scripts.
float RecordingProcessor::beautySmooth() const { return strength(0, "beautySmooth"); }
float RecordingProcessor::beautyWhitening() const { return strength(1, "beautyWhitening"); }
float RecordingProcessor::beautySlimFace() const { return strength(2, "beautySlimFace"); }
float RecordingProcessor::beautyBigEye() const { return strength(3, "beautyBigEye"); }
float RecordingProcessor::beautyLipstickStrength() const { return strength(4, "beautyLipstickStrength"); }
float RecordingProcessor::beautyBlusherStrength() const { return strength(5, "beautyBlusherStrength"); }
float RecordingProcessor::beautyBlemish() const { return strength(6, "beautyBlemish"); }
float RecordingProcessor::beautyUnderEye() const { return strength(7, "beautyUnderEye"); }
float RecordingProcessor::beautyTeethWhite() const { return strength(8, "beautyTeethWhite"); }
float RecordingProcessor::beautyEyeBrighten() const { return strength(9, "beautyEyeBrighten"); }

void RecordingProcessor::setBeautifyMode(int mode) { record("setBeautifyMode", {mode}); }

// Builds its log entry itself instead of using record(), because this one carries the frame.
cv::Mat RecordingProcessor::applyEffect(const cv::Mat &frame)
{
    Call call;
    call.name = QStringLiteral("applyEffect");
    call.thread = QThread::currentThreadId();
    // Copying a cv::Mat shares its pixels; the clone keeps the logged frame as it was on entry
    // even if the caller reuses the buffer.
    call.frame = frame.clone();
    m_log->add(std::move(call));
    if (m_script->onCall)
        m_script->onCall(QStringLiteral("applyEffect"));
    if (m_script->blockApply.load() || m_script->applyDelayMs.load() > 0) {
        // Tells a waiting test that the call is now inside. It is released only when the call will
        // be held or slowed, so ordinary calls leave no count behind.
        m_script->entered.release();
        if (m_script->applyDelayMs.load() > 0)
            QThread::msleep(unsigned(m_script->applyDelayMs.load()));
        // Read again after the sleep, so blocking can be turned on or off during the delay. Each
        // held call needs one release of the gate.
        if (m_script->blockApply.load())
            m_script->gate.acquire();
    }
    // The outcome is chosen after the wait, so a test can still change it while the call is held.
    // Failure, shown by an empty image, goes before passing through.
    if (m_script->applyFails.load())
        return cv::Mat();
    if (m_script->passThrough.load())
        return frame.clone();
    return inverted(frame);
}

IPortraitProcessor::Effect RecordingProcessor::effect() const
{
    record("effect");
    return Effect(m_script->effect.load());
}

void RecordingProcessor::setEffect(Effect newEffect)
{
    record("setEffect", {int(newEffect)});
    // Written to the script, so effect() reports it from here on, for every processor sharing that
    // script.
    m_script->effect.store(newEffect);
}

bool RecordingProcessor::gpuFilterParams(GpuFilterParams &out) const
{
    record("gpuFilterParams");
    // On false, `out` is left untouched.
    if (!m_script->gpuParamsAvailable.load())
        return false;
    out.preset = 3;
    out.presetIntensity = 0.5f;
    out.lutSize = m_script->lutSize.load();
    // The table counts at full strength if the script gives it a size, and not at all with size 0.
    out.lutIntensity = out.lutSize > 0 ? 1.0f : 0.0f;
    out.lutVersion = m_script->lutVersionValue.load();
    return true;
}

void RecordingProcessor::copyLutData(std::vector<cv::Vec3f> &out) const
{
    // Logs the version, so a test can tell which table was fetched and how often.
    record("copyLutData", {m_script->lutVersionValue.load()});
    const int n = m_script->lutSize.load();
    // A cube of n entries a side in one colour: size 2 gives 8 entries, size 0 empties the vector.
    // Widening before multiplying keeps the product out of int range limits.
    out.assign(std::size_t(n) * std::size_t(n) * std::size_t(n), cv::Vec3f(0.25f, 0.5f, 0.75f));
}

bool RecordingProcessor::isResizeOptimizationEnabled() const
{
    record("isResizeOptimizationEnabled");
    return m_script->resizeOptimization.load();
}

int RecordingProcessor::maxProcessingWidth() const
{
    record("maxProcessingWidth");
    return m_script->maxWidth.load();
}

int RecordingProcessor::maxProcessingHeight() const
{
    record("maxProcessingHeight");
    return m_script->maxHeight.load();
}

bool RecordingProcessor::isLowLatencyMode() const
{
    record("isLowLatencyMode");
    return m_script->lowLatency.load();
}

bool RecordingProcessor::loadModels(const QString &modelFolder)
{
    record("loadModels", {modelFolder});
    return m_script->loadModelsResult.load();
}

bool RecordingProcessor::runStartupSelfTest()
{
    record("runStartupSelfTest");
    return true;
}

bool RecordingProcessor::loadLut(const QString &path)
{
    record("loadLut", {path});
    return true;
}

void RecordingProcessor::clearLut() { record("clearLut"); }
void RecordingProcessor::setBackgroundImage(const QImage &image)
{
    // Only the size is logged, so a null image reads "0x0".
    record("setBackgroundImage", {QStringLiteral("%1x%2").arg(image.width()).arg(image.height())});
}
void RecordingProcessor::setBlurIntensity(int size) { record("setBlurIntensity", {size}); }
void RecordingProcessor::setChromaKeyPresetColor(int preset) { record("setChromaKeyPresetColor", {preset}); }
void RecordingProcessor::setChromaKeyTolerance(int tolerance) { record("setChromaKeyTolerance", {tolerance}); }
void RecordingProcessor::setChromaKeyFeatherRadius(int radius) { record("setChromaKeyFeatherRadius", {radius}); }
void RecordingProcessor::setChromaKeySpillSuppression(float v) { record("setChromaKeySpillSuppression", {v}); }
void RecordingProcessor::setFilterPreset(int preset) { record("setFilterPreset", {preset}); }
void RecordingProcessor::setFilterPresetIntensity(float v) { record("setFilterPresetIntensity", {v}); }
void RecordingProcessor::setFilterLutIntensity(float v) { record("setFilterLutIntensity", {v}); }
// The strength setters only log: beautySmooth() goes on returning its scripted slot whatever is
// set here.
void RecordingProcessor::setBeautySmooth(float v) { record("setBeautySmooth", {v}); }
void RecordingProcessor::setBeautyWhitening(float v) { record("setBeautyWhitening", {v}); }
void RecordingProcessor::setBeautySlimFace(float v) { record("setBeautySlimFace", {v}); }
void RecordingProcessor::setBeautyBigEye(float v) { record("setBeautyBigEye", {v}); }
void RecordingProcessor::setBeautyBlemish(float v) { record("setBeautyBlemish", {v}); }
void RecordingProcessor::setBeautyUnderEye(float v) { record("setBeautyUnderEye", {v}); }
void RecordingProcessor::setBeautyTeethWhite(float v) { record("setBeautyTeethWhite", {v}); }
void RecordingProcessor::setBeautyEyeBrighten(float v) { record("setBeautyEyeBrighten", {v}); }
void RecordingProcessor::setBeautyLipstickStrength(float v) { record("setBeautyLipstickStrength", {v}); }
void RecordingProcessor::setBeautyBlusherStrength(float v) { record("setBeautyBlusherStrength", {v}); }
void RecordingProcessor::setBeautyLipstickColor(int r, int g, int b) { record("setBeautyLipstickColor", {r, g, b}); }
void RecordingProcessor::setBeautyBlusherColor(int r, int g, int b) { record("setBeautyBlusherColor", {r, g, b}); }
void RecordingProcessor::setLowLatencyMode(bool on)
{
    record("setLowLatencyMode", {on});
    // Stored as well as logged, so isLowLatencyMode() gives back what was set.
    m_script->lowLatency.store(on);
}
void RecordingProcessor::setFastBackgroundMode(bool on) { record("setFastBackgroundMode", {on}); }
void RecordingProcessor::setFeatherDownscale(int factor) { record("setFeatherDownscale", {factor}); }
void RecordingProcessor::setMaxProcessingSize(int width, int height)
{
    record("setMaxProcessingSize", {width, height});
    // The two getters read these back, one after the other, as separate values.
    m_script->maxWidth.store(width);
    m_script->maxHeight.store(height);
}
// Logged only; isResizeOptimizationEnabled() keeps answering from the script.
void RecordingProcessor::setResizeOptimizationEnabled(bool on) { record("setResizeOptimizationEnabled", {on}); }

ScriptedGpuFilter::ScriptedGpuFilter(std::shared_ptr<CallLog> log, std::shared_ptr<GpuScript> script)
    : m_log(std::move(log)), m_script(std::move(script))
{
}

// Logs the size and table version, and whether a table was passed but not its contents. On failure
// the image keeps its pixels; on success one flat colour replaces them all, which a test can look
// for.
bool ScriptedGpuFilter::apply(QImage &image, const GpuFilterParams &params, const float *lutData)
{
    Call call;
    call.name = QStringLiteral("apply");
    call.args = {QStringLiteral("%1x%2").arg(image.width()).arg(image.height()), params.lutVersion};
    call.thread = QThread::currentThreadId();
    call.lut = lutData != nullptr;
    m_log->add(std::move(call));
    if (!m_script->applySucceeds.load())
        return false;
    image.fill(QColor::fromRgba(kFilled));
    return true;
}

bool ScriptedGpuFilter::applyFrame(const QVideoFrame &frame, const GpuFilterParams &params, const float *lutData,
                                   QImage &out)
{
    Call call;
    call.name = QStringLiteral("applyFrame");
    call.args = {QStringLiteral("%1x%2").arg(frame.width()).arg(frame.height()), params.lutVersion};
    call.thread = QThread::currentThreadId();
    call.lut = lutData != nullptr;
    m_log->add(std::move(call));
    if (!m_script->applyFrameSucceeds.load())
        return false;
    // Made anew at the frame's size, so whatever `out` held does not matter. The frame's own
    // pixels are not read.
    out = QImage(frame.size(), QImage::Format_RGBA8888);
    out.fill(QColor::fromRgba(kFilled));
    return true;
}

StandInScope::StandInScope()
{
    // The factories capture copies of the shared pointers, not the scope itself, so processors
    // made from them may outlive it.
    auto l = log;
    auto p = portrait;
    auto g = gpu;
    IPortraitProcessor::setFactory([l, p] { return std::make_unique<RecordingProcessor>(l, p); });
    IGpuFilterProcessor::setFactory([l, g] { return std::make_unique<ScriptedGpuFilter>(l, g); });
}

StandInScope::~StandInScope()
{
    // Leaves no factory set, rather than the one found at the start: scopes do not nest, and the
    // end of an inner one would take the outer one's factories away.
    IPortraitProcessor::setFactory({});
    IGpuFilterProcessor::setFactory({});
}

} // namespace standin
