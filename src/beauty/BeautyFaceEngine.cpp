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
#include <iterator>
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

// One warp of the face reshape in pixels: it moves only the pixels inside its circle, and moves
// them to positions within `reach` of the centre.
struct WarpCircle {
    cv::Point2d centre;
    double radius = 0.0;
    double reach = 0.0;
};

// Pixels of margin around a warp circle for the linear filter and the shader's float rounding at
// its rim.
constexpr int kRimMargin = 2;
// Rows of one drawing band. Shorter bands follow the circles more closely, but each costs a pass
// through the chain and a read-back of its own; at 8 to 64 rows the cost stays the same.
constexpr int kBandRows = 32;

// The warps of the face reshape, from the points and strengths its shader gets (each face warp
// moves pixels to within its circle grown by the strength, each eye warp within its circle). Empty
// for a layout of another size or a negative strength, whose warps reach everywhere.
std::vector<WarpCircle> reshapeCircles(const std::vector<float> &points, float slim, float eye, int width, int height)
{
    std::vector<WarpCircle> circles;
    if (points.size() != 212 || slim < 0.0f || eye < 0.0f || width <= 0 || height <= 0)
        return circles;
    const double w = width, h = height;
    auto at = [&](int i) { return cv::Point2d(double(points[size_t(2 * i)]) * w, double(points[size_t(2 * i + 1)]) * h); };
    constexpr int kFaceWarps[][2] = {{3, 44}, {29, 44}, {7, 45}, {25, 45}, {10, 46}, {22, 46}, {14, 49}, {18, 49}, {16, 49}};
    constexpr int kEyeWarps[][2] = {{74, 72}, {77, 75}};
    if (slim > 0.0f) {
        for (const auto &warp : kFaceWarps) {
            const double radius = cv::norm(at(warp[1]) - at(warp[0]));
            circles.push_back({at(warp[0]), radius, radius * (1.0 + double(slim))});
        }
    }
    if (eye > 0.0f) {
        for (const auto &warp : kEyeWarps) {
            const double radius = 5.0 * cv::norm(at(warp[1]) - at(warp[0]));
            circles.push_back({at(warp[0]), radius, radius});
        }
    }
    return circles;
}

// Where the warps can change a width x height frame (`changed`, the circles with their rim margin)
// and where they read it (`read`, also their reach, with a pixel more). A pixel outside every
// circle reads itself. False when no circle has an area.
bool reshapeReach(const std::vector<WarpCircle> &circles, int width, int height, cv::Rect &changed, cv::Rect &read)
{
    changed = read = cv::Rect();
    cv::Rect2d changedArea, readArea;
    for (const WarpCircle &c : circles) {
        const cv::Rect2d circle(c.centre.x - c.radius, c.centre.y - c.radius, 2 * c.radius, 2 * c.radius);
        const cv::Rect2d grown(c.centre.x - c.reach, c.centre.y - c.reach, 2 * c.reach, 2 * c.reach);
        changedArea = changedArea.area() > 0 ? (changedArea | circle) : circle;
        readArea = readArea.area() > 0 ? (readArea | grown) : grown;
    }
    if (changedArea.area() <= 0)
        return false;
    const cv::Rect frame(0, 0, width, height);
    auto pixels = [&](const cv::Rect2d &r, int margin) {
        const int x0 = int(std::floor(r.x)) - margin, y0 = int(std::floor(r.y)) - margin;
        const int x1 = int(std::ceil(r.x + r.width)) + margin, y1 = int(std::ceil(r.y + r.height)) + margin;
        return cv::Rect(x0, y0, x1 - x0, y1 - y0) & frame;
    };
    changed = pixels(changedArea, kRimMargin);
    read = pixels(readArea, kRimMargin + 1) | changed;
    return !changed.empty();
}

// The part of `changed` the circles (with their rim margin) cover, as bands of rows each cut to
// the columns its circles reach there; bands of the same columns are joined. The circles leave a
// fifth of their bounding box untouched, and on a software renderer the reshape's shader is the
// costliest part of the frame.
void drawingBands(const std::vector<WarpCircle> &circles, const cv::Rect &changed,
                  std::vector<glgraph::FrameRect> &bands)
{
    bands.clear();
    // Band edges on multiples of the band height, in step with the software renderer's 64-row
    // tiles.
    for (int y0 = changed.y; y0 < changed.y + changed.height; y0 = (y0 / kBandRows + 1) * kBandRows) {
        const int y1 = std::min((y0 / kBandRows + 1) * kBandRows, changed.y + changed.height);
        bool any = false;
        double left = 0.0, right = 0.0;
        for (const WarpCircle &c : circles) {
            // Pixel centres lie half a pixel into their pixel; the row of the band nearest the
            // centre has the widest chord.
            const double r = c.radius + kRimMargin;
            const double dy = std::max({0.0, (y0 + 0.5) - c.centre.y, c.centre.y - (y1 - 0.5)});
            if (dy >= r)
                continue;
            const double half = std::sqrt(r * r - dy * dy);
            left = any ? std::min(left, c.centre.x - half) : c.centre.x - half;
            right = any ? std::max(right, c.centre.x + half) : c.centre.x + half;
            any = true;
        }
        if (!any)
            continue;
        const int x0 = int(std::floor(left - 0.5));
        const int x1 = int(std::ceil(right - 0.5));
        const cv::Rect band = cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0) & changed;
        if (band.empty())
            continue;
        if (!bands.empty() && bands.back().x == band.x && bands.back().width == band.width &&
            bands.back().y + bands.back().height == band.y)
            bands.back().height += band.height;
        else
            bands.push_back(glgraph::FrameRect{band.x, band.y, band.width, band.height});
    }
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
    std::vector<glgraph::FrameRect> bands;
    // The region's pixels, in a store of the whole frame's size: a face that moves changes the
    // region's size from frame to frame, which would otherwise allocate a new matrix each time.
    std::vector<uint8_t> rgbaStore;
    cv::Mat rgbaRegion;
    // The frames handed back, used in turn: the caller may still hold the last one while the next
    // frame is made.
    cv::Mat outputs[2];

    // One no one else holds; a fresh one when the caller holds both.
    cv::Mat &freeOutput()
    {
        if (cv::Mat *free = unheldBuffer(outputs, std::size(outputs)))
            return *free;
        outputs[0].release();
        return outputs[0];
    }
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
    void pushFrame(const cv::Rect &upload, const cv::Size &frame);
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
void BeautyFaceEngine::Impl::pushFrame(const cv::Rect &upload, const cv::Size &frame)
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
    if (upload.empty())
        source->ProcessData(rgba.data, rgba.cols, rgba.rows, rgba.cols * 4, glgraph::GLGRAPH_FRAME_TYPE_RGBA);
    else
        source->ProcessRegion(rgbaRegion.data, frame.width, frame.height,
                              glgraph::FrameRect{upload.x, upload.y, upload.width, upload.height}, bands);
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

cv::Mat BeautyFaceEngine::process(const cv::Mat &in, const QList<FaceLandmark> &landmarks, bool writeIntoInput)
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
    const std::vector<WarpCircle> circles = reshapeCircles(reshapeSet, slim, eye, width, height);
    const bool regionOnly = impl->faceRegionOnly && !beautyFaceOn && !lipstickIn && !blusherIn &&
                            work.size() == in.size() && reshapeReach(circles, width, height, changed, read) &&
                            read.area() * 10 < width * height * 8;
    if (regionOnly) {
        drawingBands(circles, changed, impl->bands);
        const size_t frameBytes = size_t(width) * size_t(height) * 4u;
        if (impl->rgbaStore.size() != frameBytes)
            impl->rgbaStore.assign(frameBytes, 0);
        impl->rgbaRegion = cv::Mat(read.size(), CV_8UC4, impl->rgbaStore.data());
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
            impl->pushFrame(read, work.size());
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
            region = impl->sink->GetRgbaRegions(impl->bands);
        } catch (...) {
            return in;
        }
        if (!region)
            return in;
        impl->lastRenderSize = cv::Size(width, height);
        impl->lastReadRegion = changed;
        times.readBackNs = stage.nsecsElapsed();
        stage.restart();
        cv::Mat output = in;
        if (!writeIntoInput) {
            cv::Mat &own = impl->freeOutput();
            copyIntoReusable(in, own, own);
            output = own;
        }
        for (const glgraph::FrameRect &band : impl->bands) {
            const cv::Mat wrapped(band.height, band.width, CV_8UC4, const_cast<uint8_t *>(region));
            cv::Mat target = output(cv::Rect(band.x, band.y, band.width, band.height));
            cv::cvtColor(wrapped, target, cv::COLOR_RGBA2BGR);
            region += size_t(band.width) * size_t(band.height) * 4u;
        }
        times.toBgrNs = stage.nsecsElapsed();
        impl->stageTimes = times;
        return output;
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
    cv::Mat &output = impl->freeOutput();
    if (outWidth == width && outHeight == height) {
        cv::cvtColor(wrapped, output, cv::COLOR_RGBA2BGR);
    } else {
        cv::Mat bgr;
        cv::cvtColor(wrapped, bgr, cv::COLOR_RGBA2BGR);
        cv::resize(bgr, output, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    }
    times.toBgrNs = stage.nsecsElapsed();
    impl->stageTimes = times;
    return output;
}

} // namespace beauty
