/*
 * Runs a frame through a CPU stage and then a GPU stage. Active effects that do not use the
 * backend work one after another, by default inside a private copy of the frame, each on the
 * result of the one before; the remaining effects hand their settings to the shared backend, which
 * renders them together at the end. A stage or effect that fails with a standard exception is
 * logged and the frame goes on without its result. Timings gather per thread and are averaged over
 * 60 frames.
 */
#include "beauty/BeautyEngine.h"

#include "app/Logger.h"
#include "beauty/BeautyBackend.h"
#include "beauty/BlemishEffect.h"
#include "beauty/EffectSupport.h"
#include "beauty/EyeBrightenEffect.h"
#include "beauty/MakeupEffect.h"
#include "beauty/ReshapeEffect.h"
#include "beauty/SmoothEffect.h"
#include "beauty/TeethWhiteningEffect.h"
#include "beauty/UnderEyeEffect.h"
#include "beauty/WhiteningEffect.h"
#include "beauty/SkinMaskShare.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QHash>
#include <array>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

using namespace beauty;

struct BeautyEngine::Impl {
    Impl(bool withGpuBackend, std::function<qint64()> backendClock)
        : backend(withGpuBackend, std::move(backendClock))
    {
    }

    BeautyBackend backend;
    // The working frames the CPU effects change in place, two so that the frame handed back last
    // time can still be held by the caller while the next one is made.
    std::array<cv::Mat, 2> working;
    // When off, no working copy is made and the effects are told so through the context.
    bool inPlace = true;
    std::vector<std::unique_ptr<IBeautyEffect>> effects;
    // Borrowed pointers to the objects that `effects` owns; whoever replaces or destroys an effect
    // must update both.
    QHash<int, IBeautyEffect *> effectsById;
    std::atomic<int> tier{1};
    SkinMaskShare skinShare;

    // For the log line: an id with no effect reads as 0, and `second` picks the other strength of
    // a two-part effect, such as the eye value of Reshape.
    float strength(int id, bool second = false) const
    {
        const IBeautyEffect *e = effectsById.value(id, nullptr);
        if (!e)
            return 0.0f;
        return second ? e->params().strength2 : e->params().strength;
    }
};

namespace {

struct PerfCounters {
    qint64 standaloneUs = 0;
    qint64 backendUs = 0;
    int frames = 0;
    int lastRunCount = 0;
};

// One set per thread, so engines on different threads count without locking, while engines on the
// same thread share their averages.
thread_local PerfCounters t_perf;

qint64 elapsedUs(const QElapsedTimer &timer, qint64 fromNs)
{
    // Whole microseconds, the rest cut off: from 1,000,000 ns to 2,500,900 ns gives 1500.
    return (timer.nsecsElapsed() - fromNs) / 1000;
}

void reportEffectFailure(const char *name, const char *what)
{
    // One throwing effect must not cost the whole frame; the line is rate-limited because a
    // persistent fault would otherwise write it on every frame.
    static OncePerSecond gate;
    if (gate.due())
        qWarning().nospace() << "[BeautyEngine] 美颜效果异常, 本帧跳过该效果 effect=" << name << " error=" << what;
}

} // namespace

BeautyEngine::BeautyEngine(bool withGpuBackend, std::function<qint64()> backendClock)
    : d(std::make_unique<Impl>(withGpuBackend, std::move(backendClock)))
{
    d->effects.reserve(8);
    d->tier = 1;
    auto smooth = std::make_unique<SmoothEffect>();
    auto whitening = std::make_unique<WhiteningEffect>();
    auto reshape = std::make_unique<ReshapeEffect>();
    auto makeup = std::make_unique<MakeupEffect>();
    auto blemish = std::make_unique<BlemishEffect>();
    auto underEye = std::make_unique<UnderEyeEffect>();
    auto teeth = std::make_unique<TeethWhiteningEffect>();
    auto eyes = std::make_unique<EyeBrightenEffect>();
    smooth->setStandalone(true);

    // The raw pointers are taken before the moves below empty the locals; the objects themselves
    // stay where they are on the heap.
    d->effectsById.insert(Smooth, smooth.get());
    d->effectsById.insert(Whitening, whitening.get());
    d->effectsById.insert(Reshape, reshape.get());
    d->effectsById.insert(Makeup, makeup.get());
    d->effectsById.insert(Blemish, blemish.get());
    d->effectsById.insert(UnderEye, underEye.get());
    d->effectsById.insert(TeethWhitening, teeth.get());
    d->effectsById.insert(EyeBrighten, eyes.get());

    // The order of these calls is the order in which process runs the effects, so moving a line
    // changes what each effect gets as input.
    d->effects.push_back(std::move(blemish));
    d->effects.push_back(std::move(underEye));
    d->effects.push_back(std::move(smooth));
    d->effects.push_back(std::move(whitening));
    d->effects.push_back(std::move(reshape));
    d->effects.push_back(std::move(makeup));
    d->effects.push_back(std::move(teeth));
    d->effects.push_back(std::move(eyes));
}

BeautyEngine::~BeautyEngine()
{
    if (!d)
        return;
    // The borrowed pointers go first, so that none outlives its effect.
    d->effectsById.clear();
    d->effects.clear();
}

bool BeautyEngine::isAvailable()
{
    return BeautyBackend::isAvailable();
}

EffectParams BeautyEngine::params(int id) const
{
    if (!d)
        return {};
    const IBeautyEffect *e = d->effectsById.value(id, nullptr);
    // An unknown id gives default parameters, and setParams ignores one.
    return e ? e->params() : EffectParams{};
}

void BeautyEngine::setParams(int id, const EffectParams &params)
{
    if (!d)
        return;
    if (IBeautyEffect *e = d->effectsById.value(id, nullptr))
        e->setParams(params);
}

bool BeautyEngine::hasActiveEffect() const
{
    if (!d)
        return false;
    // Counts CPU and GPU effects alike; when none is active, process returns before either stage.
    for (const auto &e : d->effects) {
        if (e->isActive())
            return true;
    }
    return false;
}

int BeautyEngine::tier() const { return d ? d->tier.load(std::memory_order_relaxed) : 1; }

void BeautyEngine::setTier(int tier)
{
    if (!d)
        return;
    // Relaxed order is enough because no other data is published along with the tier.
    d->tier.store(tier, std::memory_order_relaxed);
    if (d->backend.hasEngine())
        d->backend.setLowLatency(tier == 0);
}

void BeautyEngine::noteFace(bool faceFound)
{
    if (d)
        d->backend.noteFace(faceFound);
}

void BeautyEngine::setResourcePath(const QString &base)
{
    if (d)
        d->backend.setResourcePath(base);
}

void BeautyEngine::replaceEffectForTesting(std::unique_ptr<IBeautyEffect> effect)
{
    if (!d || !effect)
        return;
    for (auto &slot : d->effects) {
        if (slot->id() == effect->id()) {
            // The map takes the new pointer before the move empties `effect`; the assignment then
            // destroys the old effect. An effect whose id matches no slot is discarded on return.
            d->effectsById.insert(effect->id(), effect.get());
            slot = std::move(effect);
            return;
        }
    }
}

void BeautyEngine::resetPerformanceCountersForTesting() { t_perf = PerfCounters(); }

void BeautyEngine::setInPlaceForTesting(bool on)
{
    if (d)
        d->inPlace = on;
}

cv::Mat BeautyEngine::process(const cv::Mat &frame, const QList<FaceLandmark> &landmarks,
                              const FaceParseMasks &parse)
{
    // The matrix handed back here is the input itself, sharing its pixels.
    if (!d || frame.empty() || frame.type() != CV_8UC3 || !hasActiveEffect())
        return frame;

    static OncePerSecond tick;
    if (tick.due()) {
        qDebug().nospace() << "[BeautyEngine] tick tier=" << d->tier.load(std::memory_order_relaxed)
                           << " smooth=" << d->strength(Smooth) << " white=" << d->strength(Whitening)
                           << " slim=" << d->strength(Reshape) << " eye=" << d->strength(Reshape, true)
                           << " lip=" << d->strength(Makeup) << " blusher=" << d->strength(Makeup, true)
                           << " blemish=" << d->strength(Blemish) << " underEye=" << d->strength(UnderEye)
                           << " teeth=" << d->strength(TeethWhitening) << " eyeBrighten=" << d->strength(EyeBrighten)
                           << " landmarks=" << landmarks.size() << " parseMasks=" << (parse.valid ? "valid" : "invalid")
                           << " size=" << frame.cols << "x" << frame.rows;
    }

    cv::Mat current = frame;
    EffectContext ctx;
    ctx.frame = current;
    ctx.landmarks = landmarks;
    ctx.frameSize = frame.size();
    // Read once, so that every CPU effect of this frame sees the same tier even if setTier runs
    // meanwhile.
    ctx.tier = d->tier.load(std::memory_order_relaxed);
    ctx.backend = &d->backend;
    ctx.parse = parse;
    // The share lives as long as the engine, so it is cleared before each frame's effects can use
    // it.
    d->skinShare.forget();
    ctx.skinShare = &d->skinShare;

    QElapsedTimer timer;
    timer.start();
    // With no CPU effect to run, the copy below would be wasted.
    bool anyStandalone = false;
    for (const auto &effect : d->effects)
        anyStandalone = anyStandalone || (!effect->usesBackend() && effect->isActive());
    // The working frame this call copied the input into, which the GPU backend may change in place.
    const uchar *ownFrame = nullptr;
    if (anyStandalone && d->inPlace) {
        // One copy of the frame, which every effect then changes inside its own region, instead
        // of a whole-frame copy per effect. A working frame the caller still holds is left alone.
        cv::Mat *free = unheldBuffer(d->working.data(), d->working.size());
        // Used when the caller still holds both working frames; its pixels live on through
        // `current` after this block.
        cv::Mat spare;
        cv::Mat &target = free ? *free : spare;
        copyIntoReusable(frame, target, target);
        current = target;
        ownFrame = target.data;
        ctx.inPlace = true;
    }
    qint64 standaloneUs = 0;
    int runCount = 0;
    cv::Mat out;
    for (const auto &effect : d->effects) {
        if (effect->usesBackend() || !effect->isActive())
            continue;
        // An earlier effect may have replaced `current`, so the context is brought up to date each
        // time.
        ctx.frame = current;
        const qint64 startNs = timer.nsecsElapsed();
        bool ok = false;
        try {
            ok = effect->process(ctx, current, out);
        } catch (const std::exception &e) {
            ok = false;
            reportEffectFailure(effect->name(), e.what());
        } catch (...) {
            ok = false;
            reportEffectFailure(effect->name(), "unknown");
        }
        // An empty result or one of another type is dropped, so the next effect still gets a
        // three-channel 8-bit frame.
        if (ok && !out.empty() && out.type() == CV_8UC3)
            current = out;
        // `out` may now share its pixels with `current`. Kept, a matching size and type would let
        // the next effect reuse that store and write over its own input.
        out = cv::Mat();
        standaloneUs += elapsedUs(timer, startNs);
        ++runCount;
    }

    bool anyBackendActive = false;
    for (const auto &effect : d->effects) {
        if (!effect->usesBackend())
            continue;
        // Inactive effects are passed on as well: the engine keeps the last value it was given, so
        // a skipped one could go on rendering at its old strength.
        effect->applyToBackend(d->backend);
        anyBackendActive = anyBackendActive || effect->isActive();
    }
    qint64 backendUs = 0;
    // The second test covers an engine that still holds a strength above its threshold although no
    // effect reports itself active.
    if (anyBackendActive || d->backend.isEnabled()) {
        const qint64 startNs = timer.nsecsElapsed();
        try {
            // The backend may write in place only while `current` is still the copy made above. If
            // an effect returned a matrix of its own, or no copy was made, the pointers differ or
            // `ownFrame` is null and the input stays untouched.
            cv::Mat result = d->backend.process(current, landmarks, ownFrame && current.data == ownFrame);
            if (!result.empty() && result.type() == CV_8UC3)
                current = result;
        } catch (const std::exception &e) {
            reportEffectFailure("GpuBackend", e.what());
        }
        backendUs = elapsedUs(timer, startNs);
    }

    PerfCounters &perf = t_perf;
    // The count of the latest frame, not an average; effects that failed are included.
    perf.lastRunCount = runCount;
    perf.standaloneUs += standaloneUs;
    perf.backendUs += backendUs;
    ++perf.frames;
    // True on the 60th frame. A CPU total of 300,000 us then prints as 300000 / 1000 / 60 = 5.00
    // ms. Frames returned early at the top are not counted.
    if (perf.frames > 59) {
        const double frames = perf.frames;
        // The averages restart either way; whether anyone wants the line is asked only when one is due.
        if (isPerfEnabled())
            qInfo().nospace() << "[Perf BeautyEngine] tier=" << ctx.tier << " avgStandalone="
                              << QString::number(double(perf.standaloneUs) / 1000.0 / frames, 'f', 2)
                              << "ms avgBackend=" << QString::number(double(perf.backendUs) / 1000.0 / frames, 'f', 2)
                              << "ms standEffects=" << perf.lastRunCount << " parseMasks=" << (parse.valid ? 1 : 0);
        perf.standaloneUs = 0;
        perf.backendUs = 0;
        perf.frames = 0;
    }
    return current;
}
