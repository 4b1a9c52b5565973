// The background stage of PortraitProcessor: the alpha mask (person or chroma key), its feather,
// and the composite over a blurred frame or the user's background.

#include "portraitprocessor/ChromaKey.h"
#include "portraitprocessor/ImageConverter.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "portraitprocessor/PortraitSteps.h"

#include <QDebug>
#include <QMutexLocker>
#include <algorithm>
#include <array>
#include <atomic>
#include "portraitprocessor/ParamLockers.h"
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

// Composites the person or the keyed subject over a blurred copy of the frame or over the stored
// picture. applyBackgroundEffect shrinks the frame to the working size, gets and feathers a mask,
// tries the OpenCL road, takes the CPU road if that throws or yields nothing, and scales the
// result back. The stored picture lives in three forms under m_paramLock: full size, OpenCL copy,
// and a copy resized on demand for the CPU road. The work images are thread-local, so they need no
// lock, but what blendGPU returns lasts only until its next call on that thread.
void PortraitProcessor::setBackgroundImage(const QImage &image)
{
    bool cleared = false;
    {
        portrait::WriteLocker lock(&m_paramLock);
        m_backgroundImage = image;
        if (image.isNull()) {
            m_backgroundMat.release();
            m_backgroundResized.release();
            m_backgroundGpu.release();
            m_backgroundResizedSize = cv::Size();
            cleared = true;
        } else {
            // The converter's matrix is a per-thread buffer; the background must outlive it.
            m_backgroundMat = ImageConverter::qImageToMat(image).clone();
            // Released before the copy so that copyTo allocates a new buffer. replaceBackgroundGPU
            // goes on reading the old one after dropping its lock, and a picture of equal size
            // would otherwise be written over it in mid-frame.
            m_backgroundGpu.release();
            m_backgroundMat.copyTo(m_backgroundGpu);
            m_backgroundResized.release();
            m_backgroundResizedSize = cv::Size();
        }
    }
    // The caches are cleared only after the write lock above has been given up.
    if (cleared)
        clearCaches();
}

namespace {

// The frame at the processing size limit, or the frame itself.
cv::Mat workImageOf(const cv::Mat &frame, int maxWidth, int maxHeight)
{
    // Shares the frame's pixels. When a resize is needed the differing size makes it allocate, so
    // the caller's frame is not written; without one, the result is the frame itself and must be
    // treated as read-only.
    cv::Mat work = frame;
    const cv::Size workSize = portrait::limitedSize(frame.size(), maxWidth, maxHeight);
    if (workSize != frame.size())
        cv::resize(frame, work, workSize, 0, 0, cv::INTER_AREA);
    return work;
}

} // namespace

// The mask has the working size, not the frame's. applyBackgroundEffect accepts it only if its own
// working size is equal, so both calls need the same size limits.
cv::Mat PortraitProcessor::personMaskOfFrame(const cv::Mat &frame, Effect effect, const FrameParams &p)
{
    if (frame.empty())
        return {};
    return personMask(workImageOf(frame, p.maxWidth, p.maxHeight), effect, p.lowLatency);
}

// Returns a picture of the frame's size. It may share the input's pixels, as when the feathered
// mask comes back empty or no background picture is set.
cv::Mat PortraitProcessor::applyBackgroundEffect(const cv::Mat &frame, Effect effect, const FrameParams &p,
                                                 const cv::Mat *personMaskOfInput)
{
    if (frame.empty())
        return frame;

    const cv::Mat work = workImageOf(frame, p.maxWidth, p.maxHeight);

    cv::Mat mask;
    if (effect == ChromaKey) {
        // Above 640 x 360 the key is computed on a quarter of the pixels, and its mask is
        // stretched back: a 1280 x 720 frame is keyed at 640 x 360. If the half-size mask is
        // empty, mask stays empty and is filled with zeros below.
        if (p.lowLatency && (work.cols > 640 || work.rows > 360)) {
            cv::Mat half;
            cv::resize(work, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
            const cv::Mat halfMask = m_chromaKey->computeMask(half);
            if (!halfMask.empty())
                cv::resize(halfMask, mask, work.size(), 0, 0, cv::INTER_LINEAR);
        } else {
            mask = m_chromaKey->computeMask(work);
        }
    } else if (personMaskOfInput && personMaskOfInput->size() == work.size()) {
        // The caller's mask is used as it is, without a copy. One of another size is ignored, and
        // a new one is computed.
        mask = *personMaskOfInput;
    } else {
        mask = personMask(work, effect, p.lowLatency);
    }
    // Zeros count every pixel as background, so a failed segmentation does not hand an empty mask
    // to the feather.
    if (mask.empty())
        mask = cv::Mat::zeros(work.size(), CV_32FC1);

    const cv::Mat feathered = featherForFrame(mask, p);

    cv::Mat result = work;
    if (!feathered.empty()) {
        bool composited = false;
        if (p.openCl) {
            try {
                // Called inside the try block, so a cv::Exception thrown by the hook takes the
                // same way to the CPU road as a real OpenCL failure.
                if (m_gpuRoadFault)
                    m_gpuRoadFault();
                cv::UMat gpuFrame;
                cv::UMat gpuMask;
                cv::UMat gpuForeground;
                work.copyTo(gpuFrame);
                feathered.copyTo(gpuMask);
                {
                    // The matte foreground is copied while the mutex is held, so the blend runs
                    // without it. One left over from another working size is not used, and the
                    // frame's own colours are blended instead.
                    QMutexLocker lock(&m_maskMutex);
                    if (!m_matteForeground.empty() && m_matteForeground.size() == work.size())
                        m_matteForeground.copyTo(gpuForeground);
                }
                const cv::UMat composed = effect == BackgroundBlur
                                              ? blurBackgroundGPU(gpuFrame, gpuMask, p.blurIntensity, gpuForeground)
                                              : replaceBackgroundGPU(gpuFrame, gpuMask, gpuForeground);
                // An empty picture means that no background is stored for OpenCL. composited then
                // stays false and the CPU road decides.
                if (!composed.empty()) {
                    // The composed picture is the thread's reused blend buffer. Downloading it
                    // into a new matrix gives the result storage that the next frame does not
                    // overwrite.
                    cv::Mat downloaded;
                    composed.copyTo(downloaded);
                    result = downloaded;
                    composited = true;
                }
            } catch (const cv::Exception &e) {
                // Once per process: a driver that fails here fails on every frame.
                static std::atomic<bool> warned{false};
                if (!warned.exchange(true))
                    qWarning() << "[PortraitProcessor] GPU 路径异常, 自动回退 CPU:" << e.what();
            }
        }
        // Kind 1 blurs; the other effects, chroma key included, take kind 2 and the stored
        // picture. The matte foreground is not used on this road.
        if (!composited)
            result = compositeBackgroundCPU(work, feathered, effect == BackgroundBlur ? 1 : 2, p.blurIntensity);
        if (effect == ChromaKey && m_chromaKey->spill > 0.01f && !p.lowLatency)
            result = m_chromaKey->composite(result, feathered);
    }

    // Only a frame that was shrunk is scaled back, with the cheaper linear filter in low-latency
    // mode.
    if (work.size() != frame.size() && !result.empty()) {
        cv::Mat full;
        cv::resize(result, full, frame.size(), 0, 0, p.lowLatency ? cv::INTER_LINEAR : cv::INTER_CUBIC);
        result = full;
    }
    return result.empty() ? frame : result;
}

namespace {

size_t bytesOf(const cv::Mat &m) { return m.total() * m.elemSize(); }
size_t bytesOf(const cv::UMat &m) { return m.total() * m.elemSize(); }

// A work image is reused from frame to frame, but given back when a smaller frame would leave it
// more than twice too large.
template <typename M>
void trimWorkImage(M &image, size_t needed)
{
    // A 1920 x 1080 BGR image takes 6220800 bytes. A 1280 x 720 frame needs 2764800, so the image
    // exceeds twice that and is released; one of 1600 x 900, 4320000 bytes, is kept. An empty
    // image counts 0 bytes and is left alone.
    if (bytesOf(image) > 2 * needed)
        image.release();
}

// Quarter size, but never a zero side: a processing limit of 1 x 1 is a valid setting.
cv::Size quarterOf(const cv::Size &size) { return {std::max(size.width / 4, 1), std::max(size.height / 4, 1)}; }

// The kernel for the quarter-size image, made odd so that it has a centre pixel: 16 gives 4 and
// then 5, while 3 gives 0, is raised to 1 and blurs nothing.
int quarterKernel(int blurSize) { return std::max(blurSize / 4, 1) | 1; }

} // namespace

cv::UMat PortraitProcessor::blurBackgroundGPU(const cv::UMat &frame, const cv::UMat &mask, int blurSize,
                                             const cv::UMat &foreground)
{
    thread_local cv::UMat full;
    thread_local cv::UMat quarter;
    const size_t needed = bytesOf(frame);
    trimWorkImage(full, needed);
    trimWorkImage(quarter, needed);
    // A large frame is blurred at quarter size with a kernel a quarter as wide, which looks much
    // the same for far less work: 1280 x 720 is blurred at 320 x 180. Smaller frames are blurred
    // at full size.
    if (frame.cols > 640 || frame.rows > 360) {
        cv::resize(frame, quarter, quarterOf(frame.size()), 0, 0, cv::INTER_AREA);
        const int q = quarterKernel(blurSize);
        cv::boxFilter(quarter, quarter, -1, cv::Size(q, q), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
        cv::resize(quarter, full, frame.size(), 0, 0, cv::INTER_LINEAR);
    } else {
        frame.copyTo(full);
        const int k = blurSize | 1;
        cv::boxFilter(full, full, -1, cv::Size(k, k), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
    }
    // The matte foreground stands in for the frame only if size and type agree, because the blend
    // works pixel by pixel on equal layouts.
    const bool useOverride = !foreground.empty() && foreground.size() == frame.size() &&
                             foreground.type() == frame.type();
    return blendGPU(useOverride ? foreground : frame, full, mask);
}

cv::UMat PortraitProcessor::replaceBackgroundGPU(const cv::UMat &frame, const cv::UMat &mask,
                                                const cv::UMat &foreground)
{
    cv::UMat background;
    {
        // Only the header is copied under the lock. Its reference keeps the pixels alive if
        // setBackgroundImage releases the member while this frame is being made.
        portrait::ReadLocker lock(&m_paramLock);
        background = m_backgroundGpu;
    }
    if (background.empty())
        return cv::UMat();
    thread_local cv::UMat stretched;
    trimWorkImage(stretched, bytesOf(frame));
    cv::resize(background, stretched, frame.size(), 0, 0, cv::INTER_LINEAR);
    const bool useOverride = !foreground.empty() && foreground.size() == frame.size() &&
                             foreground.type() == frame.type();
    return blendGPU(useOverride ? foreground : frame, stretched, mask);
}

// Computes fg * a + bg * (1 - a) in 8-bit steps. With mask 0.2, a is 51 and ia is 204; a
// foreground of 200 gives 40, a background of 50 gives 40, and the sum is 80.
cv::UMat PortraitProcessor::blendGPU(const cv::UMat &fg, const cv::UMat &bg, const cv::UMat &mask)
{
    // A failed check throws cv::Exception, which applyBackgroundEffect catches before it turns to
    // the CPU road.
    CV_Assert(!fg.empty() && !bg.empty() && !mask.empty());
    CV_Assert(fg.size() == bg.size() && fg.size() == mask.size());
    thread_local cv::UMat a, ia, a3, ia3, fgPart, bgPart, sum;
    const size_t needed = bytesOf(fg);
    for (cv::UMat *m : {&a, &ia, &a3, &ia3, &fgPart, &bgPart, &sum})
        trimWorkImage(*m, needed);
    mask.convertTo(a, CV_8U, 255.0);
    cv::subtract(cv::Scalar::all(255), a, ia);
    // The multiplication works channel by channel, so the single alpha plane is repeated for blue,
    // green and red.
    cv::merge(std::vector<cv::UMat>{a, a, a}, a3);
    cv::merge(std::vector<cv::UMat>{ia, ia, ia}, ia3);
    cv::multiply(fg, a3, fgPart, 1.0 / 255.0, CV_8UC3);
    cv::multiply(bg, ia3, bgPart, 1.0 / 255.0, CV_8UC3);
    cv::add(fgPart, bgPart, sum);
    return sum;
}

cv::Mat PortraitProcessor::compositeBackgroundCPU(const cv::Mat &frame, const cv::Mat &mask, int kind, int blurSize)
{
    // The composite is made in place over the background, in one of two buffers: the last
    // result may still be on its way to the screen or the virtual camera while this one is made.
    thread_local std::array<cv::Mat, 2> backgrounds;
    thread_local cv::Mat quarter;
    const size_t needed = bytesOf(frame);
    for (cv::Mat &b : backgrounds)
        trimWorkImage(b, needed);
    trimWorkImage(quarter, needed);
    cv::Mat &background = portrait::unheldOf(backgrounds);

    if (kind == 1) {
        cv::resize(frame, quarter, quarterOf(frame.size()), 0, 0, cv::INTER_LINEAR);
        const int q = quarterKernel(blurSize);
        cv::boxFilter(quarter, quarter, -1, cv::Size(q, q), cv::Point(-1, -1), true, cv::BORDER_DEFAULT);
        cv::resize(quarter, background, frame.size(), 0, 0, cv::INTER_LINEAR);
    } else if (kind == 2) {
        // A write lock, although the picture is only being used, because the resized copy below
        // may be filled in here.
        portrait::WriteLocker lock(&m_paramLock);
        if (m_backgroundMat.empty())
            return frame;
        // The stretched picture is reused until the frame size changes or setBackgroundImage drops
        // it.
        if (m_backgroundResized.empty() || m_backgroundResizedSize != frame.size()) {
            cv::resize(m_backgroundMat, m_backgroundResized, frame.size(), 0, 0, cv::INTER_LINEAR);
            m_backgroundResizedSize = frame.size();
        }
        // Copied because the blend below writes into background; without the copy the person would
        // be drawn into the cached picture.
        m_backgroundResized.copyTo(background);
    } else {
        return frame;
    }

    // Each pixel of the background is read before its blend is written over it, and blended once:
    // the boxes of two people may overlap.
    for (const cv::Rect &box : portrait::disjointCover(portrait::personBoxes(mask, frame.size()))) {
        // A view into background, so the blend lands in the result directly. Pixels outside the
        // boxes remain pure background and cost no blending.
        cv::Mat region = background(box);
        portrait::blendU8Fast(frame(box), region, mask(box), region);
    }
    return background;
}

// Runs blur, blend and resize once on small images, so that OpenCV builds their kernels here
// rather than during the first composited frame. The images have the types that the real frames
// and masks have, since kernels are built per type.
void PortraitProcessor::warmUpOpenCl()
{
    // Set first: a warm-up that fails would fail again, and each try costs a frame.
    m_openClWarmedUp = true;
    qDebug() << "[PortraitProcessor] OpenCL 内核预热 (worker线程)...";
    try {
        const cv::ocl::Device &device = cv::ocl::Device::getDefault();
        qDebug() << "[PortraitProcessor] OpenCL GPU:" << QString::fromStdString(device.name()) << "("
                 << QString::fromStdString(device.vendorName()) << ")";
        cv::UMat colour(256, 256, CV_8UC3, cv::Scalar::all(128));
        cv::UMat gaussian;
        cv::GaussianBlur(colour, gaussian, cv::Size(15, 15), 0);
        cv::UMat box;
        cv::boxFilter(colour, box, -1, cv::Size(7, 7));
        cv::UMat mask(256, 256, CV_32FC1, cv::Scalar(0.5));
        cv::UMat maskBlur;
        cv::GaussianBlur(mask, maskBlur, cv::Size(5, 5), 0);
        cv::UMat a;
        maskBlur.convertTo(a, CV_8U, 255.0);
        cv::UMat ia;
        cv::subtract(cv::Scalar::all(255), a, ia);
        cv::UMat a3;
        cv::UMat ia3;
        cv::merge(std::vector<cv::UMat>{a, a, a}, a3);
        cv::merge(std::vector<cv::UMat>{ia, ia, ia}, ia3);
        cv::UMat fg;
        cv::UMat bg;
        cv::multiply(colour, a3, fg, 1.0 / 255.0, CV_8UC3);
        cv::multiply(gaussian, ia3, bg, 1.0 / 255.0, CV_8UC3);
        cv::UMat sum;
        cv::add(fg, bg, sum);
        cv::UMat small;
        cv::resize(sum, small, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
        qDebug() << "[PortraitProcessor] OpenCL 内核预热完成";
    } catch (const cv::Exception &e) {
        // A failure is only logged. The OpenCL road in applyBackgroundEffect has its own fallback.
        qWarning() << "[PortraitProcessor] OpenCL 预热失败:" << e.what();
    }
}
