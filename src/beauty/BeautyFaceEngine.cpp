#include "beauty/BeautyFaceEngine.h"

#include "beauty/EffectSupport.h"
#include "beauty/FaceLandmarkLayouts.h"
#include "gpufilter/BeautyFaceFilter.h"
#include "gpufilter/BlusherFilter.h"
#include "gpufilter/FaceReshapeFilter.h"
#include "gpufilter/GlGraph.h"
#include "gpufilter/GlGraphContext.h"
#include "gpufilter/LipstickFilter.h"
#include "gpufilter/SinkRawData.h"
#include "gpufilter/SourceRawData.h"

#include <QDebug>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace beauty {

namespace {

constexpr float kActive = 0.001f;
constexpr qint64 kIdleTeardownMs = 3000;
// A failed build compiles shaders and decodes images; repeating it every frame would stall the
// worker and flood the log.
constexpr qint64 kBuildRetryMs = 1000;
constexpr int kLowLatencyMaxSide = 1280;

float clampStrength(float v)
{
    return v < 0.0f ? 0.0f : std::min(1.0f, v);
}

Rgb clampRgb(int r, int g, int b)
{
    return {std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)};
}

glgraph::GlGraphContext *usableContext()
{
    glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
    return context && context->IsUsable() ? context : nullptr;
}

// Follows one layout across frames: blended with the previous frame's set while sets keep
// coming, started afresh after any frame without one.
void smoothLayout(std::vector<float> &next, std::vector<float> &previous, bool &valid,
                  float previousWeight, float nextWeight)
{
    if (next.empty()) {
        previous.clear();
        valid = false;
        return;
    }
    if (valid && previous.size() == next.size()) {
        for (size_t i = 0; i < next.size(); ++i)
            next[i] = previousWeight * previous[i] + nextWeight * next[i];
    }
    previous = next;
    valid = true;
}

// Where the face reshape's warps can change the frame and where they read it, in pixels of a
// width x height frame, from the points and strengths its shader gets. Each warp moves only the
// pixels inside its circle, and moves them to positions within the circle grown by the strength
// (the face warps) or within it (the eyes); a pixel outside every circle reads itself. `changed`
// covers the circles, `read` also their reach, both with two pixels for the linear filter and
// the shader's float rounding at a circle's rim. False for a layout of another size or a negative
// strength, whose warps reach everywhere.
bool reshapeReach(const std::vector<float> &points, float slim, float eye, int width, int height, cv::Rect &changed,
                  cv::Rect &read)
{
    changed = read = cv::Rect();
    if (points.size() != 212 || slim < 0.0f || eye < 0.0f || width <= 0 || height <= 0)
        return false;
    const double w = width, h = height;
    auto at = [&](int i) { return cv::Point2d(double(points[size_t(2 * i)]) * w, double(points[size_t(2 * i + 1)]) * h); };
    cv::Rect2d changedArea, readArea;
    auto add = [&](const cv::Point2d &centre, double radius, double reach) {
        const cv::Rect2d circle(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
        const cv::Rect2d grown(centre.x - reach, centre.y - reach, 2 * reach, 2 * reach);
        changedArea = changedArea.area() > 0 ? (changedArea | circle) : circle;
        readArea = readArea.area() > 0 ? (readArea | grown) : grown;
    };
    constexpr int kFaceWarps[][2] = {{3, 44}, {29, 44}, {7, 45}, {25, 45}, {10, 46}, {22, 46}, {14, 49}, {18, 49}, {16, 49}};
    constexpr int kEyeWarps[][2] = {{74, 72}, {77, 75}};
    if (slim > 0.0f) {
        for (const auto &warp : kFaceWarps) {
            const double radius = cv::norm(at(warp[1]) - at(warp[0]));
            add(at(warp[0]), radius, radius * (1.0 + double(slim)));
        }
    }
    if (eye > 0.0f) {
        for (const auto &warp : kEyeWarps) {
            const double radius = 5.0 * cv::norm(at(warp[1]) - at(warp[0]));
            add(at(warp[0]), radius, radius);
        }
    }
    if (changedArea.area() <= 0)
        return false;
    const cv::Rect frame(0, 0, width, height);
    auto pixels = [&](const cv::Rect2d &r, int margin) {
        const int x0 = int(std::floor(r.x)) - margin, y0 = int(std::floor(r.y)) - margin;
        const int x1 = int(std::ceil(r.x + r.width)) + margin, y1 = int(std::ceil(r.y + r.height)) + margin;
        return cv::Rect(x0, y0, x1 - x0, y1 - y0) & frame;
    };
    changed = pixels(changedArea, 2);
    read = pixels(readArea, 3) | changed;
    return !changed.empty();
}

} // namespace

struct BeautyFaceEngine::Impl {
    std::shared_ptr<glgraph::SourceRawData> source;
    std::shared_ptr<glgraph::BeautyFaceFilter> beauty;
    std::shared_ptr<glgraph::FaceReshapeFilter> reshape;
    std::shared_ptr<glgraph::LipstickFilter> lipstick;
    std::shared_ptr<glgraph::BlusherFilter> blusher;
    std::shared_ptr<glgraph::SinkRawData> sink;
    QString resourcePath;
    bool resourcePathSet = false;
    cv::Mat rgba;
    std::vector<float> reshapePoints;
    bool reshapeValid = false;
    std::vector<float> makeupPoints;
    bool makeupValid = false;

    qint64 lastBuildFailureMs = -1;
    // At zero smoothing and whitening the beauty-face group hands the frame on unchanged, yet its
    // six full-frame passes cost twice the rest of the chain; the source then feeds the reshape
    // filter directly.
    bool bypassIdleBeautyFace = true;
    bool beautyFaceLinked = false;
    bool beautyFaceRendered = false;
    // Lipstick and blusher at zero strength only copy the frame: one full-frame pass each for
    // nothing, so the chain skips them until a strength is set.
    bool bypassIdleMakeup = true;
    bool lipstickLinked = false;
    bool blusherLinked = false;
    bool lipstickRendered = false;
    bool blusherRendered = false;
    cv::Size lastRenderSize;
    // Face-region frames: the region's upload and the frame handed back, kept across frames.
    bool faceRegionOnly = true;
    cv::Rect lastReadRegion;
    cv::Mat rgbaRegion;
    cv::Mat output;
    StageTimes stageTimes;
    ChainFault fault = ChainFault::None;
    qint64 lastRenderWarningMs = -1;

    // A chain that keeps failing fails on every frame; once a second says as much.
    bool renderWarningDue(qint64 nowMs)
    {
        if (lastRenderWarningMs >= 0 && nowMs - lastRenderWarningMs < 1000)
            return false;
        lastRenderWarningMs = nowMs;
        return true;
    }

    bool complete() const { return source && beauty && reshape && lipstick && blusher && sink; }

    void reset()
    {
        source.reset();
        beauty.reset();
        reshape.reset();
        lipstick.reset();
        blusher.reset();
        sink.reset();
    }

    void clearLayouts()
    {
        reshapePoints.clear();
        makeupPoints.clear();
        reshapeValid = false;
        makeupValid = false;
    }

    bool ensurePipeline();
    void linkBeautyFace(bool linked);
    void linkMakeup(bool lipstickIn, bool blusherIn);
    void notePushPath();
    void pushFrame(const cv::Rect &upload, const cv::Rect &draw, const cv::Size &frame);
    void teardown();
    void releaseChain(bool withLayouts);
};

bool BeautyFaceEngine::Impl::ensurePipeline()
{
    if (complete())
        return true;
    try {
        glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
        if (!context) {
            qWarning() << "[BeautyFaceEngine] GlGraphContext::GetInstance() returned null";
            return false;
        }
        bool built = false;
        // A context without GL makes every Create fail; skip the attempt but fail the same way.
        if (context->IsUsable()) {
            context->SyncRunWithContext([&] {
                source = glgraph::SourceRawData::Create();
                beauty = glgraph::BeautyFaceFilter::Create();
                reshape = glgraph::FaceReshapeFilter::Create();
                lipstick = glgraph::LipstickFilter::Create();
                blusher = glgraph::BlusherFilter::Create();
                sink = glgraph::SinkRawData::Create();
                if (!complete())
                    return;
                source->AddSink(beauty);
                beauty->AddSink(reshape);
                reshape->AddSink(lipstick);
                lipstick->AddSink(blusher);
                blusher->AddSink(sink);
                lipstick->SetTintGain(1.5f);
                blusher->SetTintGain(5.0f);
                beautyFaceLinked = true;
                lipstickLinked = true;
                blusherLinked = true;
                built = true;
            });
        }
        if (built) {
            qInfo() << "[BeautyFaceEngine] glgraph pipeline ready (with lipstick / blusher)";
            return true;
        }
        qWarning() << "[BeautyFaceEngine] failed to create glgraph pipeline";
    } catch (const std::exception &e) {
        qWarning() << "[BeautyFaceEngine] ensurePipeline exception:" << e.what();
    } catch (...) {
        qWarning() << "[BeautyFaceEngine] ensurePipeline unknown exception";
    }
    // Dropping half a chain releases GL objects; do it where the context is current.
    releaseChain(false);
    return false;
}

// Render thread. The group keeps its own link to the reshape filter while it is left out.
void BeautyFaceEngine::Impl::linkBeautyFace(bool linked)
{
    if (linked == beautyFaceLinked)
        return;
    if (linked) {
        source->RemoveSink(reshape);
        source->AddSink(beauty, 0);
    } else {
        source->RemoveSink(beauty);
        source->AddSink(reshape, 0);
    }
    beautyFaceLinked = linked;
}

// Render thread. The blusher feeds the sink throughout, and the lipstick's link follows the
// blusher even while the lipstick is out (nothing feeds it then), so each switch moves at most two
// links.
void BeautyFaceEngine::Impl::linkMakeup(bool lipstickIn, bool blusherIn)
{
    auto relink = [](glgraph::Source &from, const std::shared_ptr<glgraph::Sink> &was,
                     const std::shared_ptr<glgraph::Sink> &next) {
        if (was == next)
            return;
        from.RemoveSink(was);
        from.AddSink(next, 0);
    };
    const std::shared_ptr<glgraph::Sink> afterLipstickWas =
        blusherLinked ? std::shared_ptr<glgraph::Sink>(blusher) : std::shared_ptr<glgraph::Sink>(sink);
    const std::shared_ptr<glgraph::Sink> afterLipstick =
        blusherIn ? std::shared_ptr<glgraph::Sink>(blusher) : std::shared_ptr<glgraph::Sink>(sink);
    const std::shared_ptr<glgraph::Sink> afterReshapeWas =
        lipstickLinked ? std::shared_ptr<glgraph::Sink>(lipstick) : afterLipstickWas;
    const std::shared_ptr<glgraph::Sink> afterReshape =
        lipstickIn ? std::shared_ptr<glgraph::Sink>(lipstick) : afterLipstick;
    relink(*reshape, afterReshapeWas, afterReshape);
    relink(*lipstick, afterLipstickWas, afterLipstick);
    lipstickLinked = lipstickIn;
    blusherLinked = blusherIn;
}

// Render thread. Follows the links a push from the source takes, so what is reported as rendered
// is what the graph runs, not what the wiring meant to do.
void BeautyFaceEngine::Impl::notePushPath()
{
    beautyFaceRendered = lipstickRendered = blusherRendered = false;
    std::shared_ptr<glgraph::Source> from = source;
    for (int hop = 0; from && hop < 8; ++hop) {
        const auto &sinks = from->GetSinks();
        if (sinks.size() != 1)
            return;
        const std::shared_ptr<glgraph::Sink> &next = sinks.begin()->first;
        beautyFaceRendered |= next.get() == static_cast<glgraph::Sink *>(beauty.get());
        lipstickRendered |= next.get() == static_cast<glgraph::Sink *>(lipstick.get());
        blusherRendered |= next.get() == static_cast<glgraph::Sink *>(blusher.get());
        from = std::dynamic_pointer_cast<glgraph::Source>(next);
    }
}

// Render thread. A filter that fails on the way returns without pushing on, and the sink then
// still holds the previous frame: a push that did not reach the sink fails like one that threw.
void BeautyFaceEngine::Impl::pushFrame(const cv::Rect &upload, const cv::Rect &draw, const cv::Size &frame)
{
    if (fault == ChainFault::MiddleThrows)
        throw std::runtime_error("face reshape filter failed (injected)");
    // The injected stop takes the reshape filter's links away for this push only.
    struct Cut {
        std::shared_ptr<glgraph::Source> from;
        std::map<std::shared_ptr<glgraph::Sink>, int> links;
        ~Cut()
        {
            if (from)
                std::swap(links, from->GetSinks());
        }
    } cut;
    if (fault == ChainFault::MiddleStops) {
        cut.from = reshape;
        std::swap(cut.links, reshape->GetSinks());
    }
    const uint64_t before = sink->GetRenderedFrames();
    auto rect = [](const cv::Rect &r) { return glgraph::FrameRect{r.x, r.y, r.width, r.height}; };
    if (upload.empty())
        source->ProcessData(rgba.data, rgba.cols, rgba.rows, rgba.cols * 4, glgraph::GLGRAPH_FRAME_TYPE_RGBA);
    else
        source->ProcessRegion(rgbaRegion.data, frame.width, frame.height, rect(upload), rect(draw));
    if (sink->GetRenderedFrames() == before)
        throw std::runtime_error("the frame stopped before the end of the filter chain");
}

void BeautyFaceEngine::Impl::teardown()
{
    releaseChain(true);
}

void BeautyFaceEngine::Impl::releaseChain(bool withLayouts)
{
    if (!source && !beauty && !reshape && !lipstick && !blusher && !sink)
        return;
    auto drop = [this, withLayouts] {
        reset();
        if (withLayouts)
            clearLayouts();
    };
    glgraph::GlGraphContext *context = usableContext();
    try {
        if (context)
            context->SyncRunWithContext(drop);
        else
            drop();
    } catch (...) {
        drop();
    }
}

BeautyFaceEngine::BeautyFaceEngine() : BeautyFaceEngine(Clock()) {}

BeautyFaceEngine::BeautyFaceEngine(Clock faceClock) : impl(std::make_unique<Impl>()), m_clock(std::move(faceClock))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        m_clock = [timer]() -> qint64 {
            if (!timer->isValid())
                timer->start();
            return timer->elapsed();
        };
    }
}

BeautyFaceEngine::~BeautyFaceEngine()
{
    if (impl) {
        impl->teardown();
        impl->rgba.release();
    }
}

bool BeautyFaceEngine::isAvailable()
{
    return true;
}

qint64 BeautyFaceEngine::now() const
{
    return m_clock();
}

bool BeautyFaceEngine::enabled() const
{
    return m_blur > kActive || m_white > kActive || m_slim > kActive || m_eye > kActive ||
           m_lip > kActive || m_blusher > kActive;
}

void BeautyFaceEngine::setBlur(float v) { m_blur = clampStrength(v); }
void BeautyFaceEngine::setWhite(float v) { m_white = clampStrength(v); }
void BeautyFaceEngine::setSlim(float v) { m_slim = clampStrength(v); }
void BeautyFaceEngine::setEye(float v) { m_eye = clampStrength(v); }
void BeautyFaceEngine::setLipStrength(float v) { m_lip = clampStrength(v); }
void BeautyFaceEngine::setBlusherStrength(float v) { m_blusher = clampStrength(v); }
void BeautyFaceEngine::setLipColor(int r, int g, int b) { m_lipColor = clampRgb(r, g, b); }
void BeautyFaceEngine::setBlusherColor(int r, int g, int b) { m_blusherColor = clampRgb(r, g, b); }
void BeautyFaceEngine::setLowLatency(bool on) { m_lowLatency.store(on, std::memory_order_relaxed); }

void BeautyFaceEngine::noteFace(bool faceFound)
{
    if (faceFound || m_lastFaceMs < 0)
        m_lastFaceMs = now();
}

void BeautyFaceEngine::setResourcePath(const QString &path)
{
    if (impl->resourcePathSet && path == impl->resourcePath)
        return;
    impl->resourcePath = path;
    impl->resourcePathSet = true;
    glgraph::GlGraph::SetResourcePath(path.toUtf8().toStdString().c_str());
}

bool BeautyFaceEngine::hasPipeline() const
{
    return impl && impl->complete();
}

const std::vector<float> &BeautyFaceEngine::reshapePoints() const
{
    return impl->reshapePoints;
}

const std::vector<float> &BeautyFaceEngine::makeupPoints() const
{
    return impl->makeupPoints;
}

cv::Size BeautyFaceEngine::lastRenderSize() const
{
    return impl ? impl->lastRenderSize : cv::Size();
}

BeautyFaceEngine::StageTimes BeautyFaceEngine::lastStageTimes() const
{
    return impl ? impl->stageTimes : StageTimes();
}

bool BeautyFaceEngine::beautyFaceRendered() const
{
    return impl && impl->beautyFaceRendered;
}

void BeautyFaceEngine::setBypassIdleBeautyFace(bool on)
{
    impl->bypassIdleBeautyFace = on;
}

bool BeautyFaceEngine::lipstickRendered() const
{
    return impl && impl->lipstickRendered;
}

bool BeautyFaceEngine::blusherRendered() const
{
    return impl && impl->blusherRendered;
}

void BeautyFaceEngine::setBypassIdleMakeup(bool on)
{
    impl->bypassIdleMakeup = on;
}

void BeautyFaceEngine::setFaceRegionOnly(bool on)
{
    impl->faceRegionOnly = on;
}

cv::Rect BeautyFaceEngine::lastReadRegion() const
{
    return impl ? impl->lastReadRegion : cv::Rect();
}

void BeautyFaceEngine::setChainFaultForTesting(ChainFault fault)
{
    impl->fault = fault;
}

cv::Mat BeautyFaceEngine::process(const cv::Mat &in, const QList<FaceLandmark> &landmarks)
{
    static QElapsedTimer tick;
    if (!tick.isValid() || tick.elapsed() > 1000) {
        tick.restart();
        qDebug().nospace() << "[BeautyFaceEngine] process tick blur=" << m_blur << " white=" << m_white
                           << " lowLatency=" << (lowLatency() ? "true" : "false") << " slim=" << m_slim
                           << " eye=" << m_eye << " lip=" << m_lip << "(" << m_lipColor.r << ","
                           << m_lipColor.g << "," << m_lipColor.b << ")"
                           << " blusher=" << m_blusher << "(" << m_blusherColor.r << ","
                           << m_blusherColor.g << "," << m_blusherColor.b << ")"
                           << " enabled=" << (enabled() ? "true" : "false")
                           << " landmarks=" << landmarks.size() << " size=" << in.cols << "x"
                           << in.rows << " type=" << in.type();
    }
    if (!enabled() || in.empty() || in.type() != CV_8UC3 || !impl)
        return in;

    const qint64 nowMs = now();
    if (m_lastFaceMs >= 0 && nowMs - m_lastFaceMs > kIdleTeardownMs) {
        if (impl->complete()) {
            qInfo() << "[BeautyFaceEngine] idle teardown (no face for" << (nowMs - m_lastFaceMs) << "ms)";
            impl->teardown();
        }
        return in;
    }

    if (!impl->complete()) {
        if (impl->lastBuildFailureMs >= 0 && nowMs - impl->lastBuildFailureMs < kBuildRetryMs)
            return in;
        if (!impl->ensurePipeline()) {
            impl->lastBuildFailureMs = nowMs;
            return in;
        }
        impl->lastBuildFailureMs = -1;
    }

    QElapsedTimer stage;
    stage.start();
    StageTimes times;
    const int width = in.cols;
    const int height = in.rows;
    cv::Mat work = in;
    if (lowLatency() && std::max(width, height) > kLowLatencyMaxSide) {
        const double factor = double(kLowLatencyMaxSide) / std::max(width, height);
        cv::resize(in, work, cv::Size(), factor, factor, cv::INTER_LINEAR);
    }
    const float slim = m_slim;
    const float eye = m_eye;
    const float lip = m_lip;
    const float blusher = m_blusher;
    const bool beautyFaceOn = !impl->bypassIdleBeautyFace || m_blur > 0.0f || m_white > 0.0f;
    // Exactly 0, like the group: any strength above it renders the filter as before.
    const bool lipstickIn = !impl->bypassIdleMakeup || lip > 0.0f;
    const bool blusherIn = !impl->bypassIdleMakeup || blusher > 0.0f;
    const bool reshapeOn = slim > kActive || eye > kActive;
    const bool makeupOn = lip > kActive || blusher > kActive;

    std::vector<float> reshapeSet;
    if (reshapeOn)
        reshapeSet = buildReshapeLandmarks(landmarks, width, height);
    smoothLayout(reshapeSet, impl->reshapePoints, impl->reshapeValid, 0.6f, 0.4f);

    std::vector<float> makeupSet;
    if (makeupOn)
        makeupSet = buildMakeupLandmarks(landmarks, width, height);
    smoothLayout(makeupSet, impl->makeupPoints, impl->makeupValid, 1.0f - 0.65f, 0.65f);

    // Only the reshape in the chain: its warps change a face-sized part of the frame, and only
    // that part (with what the warps read around it) needs to travel to the GPU and back.
    cv::Rect changed, read;
    const bool regionOnly = impl->faceRegionOnly && !beautyFaceOn && !lipstickIn && !blusherIn &&
                            work.size() == in.size() &&
                            reshapeReach(reshapeSet, slim, eye, width, height, changed, read) &&
                            read.area() * 10 < width * height * 8;
    if (regionOnly) {
        cv::cvtColor(work(read), impl->rgbaRegion, cv::COLOR_BGR2RGBA);
    } else {
        read = changed = cv::Rect();
        cv::cvtColor(work, impl->rgba, cv::COLOR_BGR2RGBA);
        if (!impl->rgba.isContinuous())
            impl->rgba = impl->rgba.clone();
    }
    times.toRgbaNs = stage.nsecsElapsed();

    glgraph::GlGraphContext *context = glgraph::GlGraphContext::GetInstance();
    if (!context)
        return in;

    bool rendered = false;
    stage.restart();
    try {
        context->SyncRunWithContext([&] {
            impl->beauty->SetBlurAlpha(m_blur);
            impl->beauty->SetWhite(m_white);
            impl->beauty->SetSharpen(0.0f);
            impl->reshape->SetFaceSlimLevel(slim);
            impl->reshape->SetEyeZoomLevel(eye);
            impl->reshape->SetFaceLandmarks(reshapeSet);
            impl->lipstick->SetBlendLevel(lip);
            impl->lipstick->SetTintColor(m_lipColor.r / 255.0f, m_lipColor.g / 255.0f, m_lipColor.b / 255.0f);
            impl->lipstick->SetFaceLandmarks(lip > kActive ? makeupSet : std::vector<float>());
            impl->blusher->SetBlendLevel(blusher);
            impl->blusher->SetTintColor(m_blusherColor.r / 255.0f, m_blusherColor.g / 255.0f,
                                        m_blusherColor.b / 255.0f);
            impl->blusher->SetFaceLandmarks(blusher > kActive ? makeupSet : std::vector<float>());
            impl->linkBeautyFace(beautyFaceOn);
            impl->linkMakeup(lipstickIn, blusherIn);
            impl->pushFrame(read, changed, work.size());
            impl->notePushPath();
            rendered = true;
        });
    } catch (const std::exception &e) {
        if (impl->renderWarningDue(nowMs))
            qWarning() << "[BeautyFaceEngine] ProcessData exception:" << e.what();
        return in;
    } catch (...) {
        if (impl->renderWarningDue(nowMs))
            qWarning() << "[BeautyFaceEngine] ProcessData unknown exception";
        return in;
    }
    if (!rendered)
        return in;
    times.renderNs = stage.nsecsElapsed();
    stage.restart();

    if (regionOnly) {
        const uint8_t *region = nullptr;
        try {
            region = impl->sink->GetRgbaRegion(changed.x, changed.y, changed.width, changed.height);
        } catch (...) {
            return in;
        }
        if (!region)
            return in;
        impl->lastRenderSize = cv::Size(width, height);
        impl->lastReadRegion = changed;
        times.readBackNs = stage.nsecsElapsed();
        stage.restart();
        copyIntoReusable(in, impl->output, impl->output);
        const cv::Mat wrapped(changed.height, changed.width, CV_8UC4, const_cast<uint8_t *>(region));
        cv::Mat target = impl->output(changed);
        cv::cvtColor(wrapped, target, cv::COLOR_RGBA2BGR);
        times.toBgrNs = stage.nsecsElapsed();
        impl->stageTimes = times;
        return impl->output;
    }

    const uint8_t *buffer = nullptr;
    int outWidth = 0;
    int outHeight = 0;
    try {
        context->SyncRunWithContext([&] {
            buffer = impl->sink->GetRgbaBuffer();
            outWidth = impl->sink->GetWidth();
            outHeight = impl->sink->GetHeight();
        });
    } catch (...) {
        return in;
    }
    if (!buffer || outWidth < 1 || outHeight < 1)
        return in;
    impl->lastRenderSize = cv::Size(outWidth, outHeight);
    impl->lastReadRegion = cv::Rect(0, 0, outWidth, outHeight);
    times.readBackNs = stage.nsecsElapsed();
    stage.restart();

    const cv::Mat wrapped(outHeight, outWidth, CV_8UC4, const_cast<uint8_t *>(buffer));
    cv::Mat bgr;
    cv::cvtColor(wrapped, bgr, cv::COLOR_RGBA2BGR);
    if (bgr.cols != width || bgr.rows != height) {
        cv::Mat resized;
        cv::resize(bgr, resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        bgr = resized;
    }
    times.toBgrNs = stage.nsecsElapsed();
    impl->stageTimes = times;
    return bgr;
}

} // namespace beauty
