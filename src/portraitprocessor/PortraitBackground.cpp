// The background stage of PortraitProcessor: the alpha mask (person or chroma key), its feather,
// and the composite over a blurred frame or the user's background.

#include "portraitprocessor/ChromaKey.h"
#include "portraitprocessor/ImageConverter.h"
#include "portraitprocessor/PortraitProcessor.h"
#include "portraitprocessor/PortraitSteps.h"

#include <QDebug>
#include "portraitprocessor/ParamLockers.h"
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>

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
            m_backgroundGpu.release();
            m_backgroundMat.copyTo(m_backgroundGpu);
            m_backgroundResized.release();
            m_backgroundResizedSize = cv::Size();
        }
    }
    if (cleared)
        clearCaches();
}

cv::Mat PortraitProcessor::applyBackgroundEffect(const cv::Mat &frame, Effect effect, const FrameParams &p)
{
    if (frame.empty())
        return frame;

    cv::Mat work = frame;
    const cv::Size workSize = portrait::limitedSize(frame.size(), p.maxWidth, p.maxHeight);
    if (workSize != frame.size())
        cv::resize(frame, work, workSize, 0, 0, cv::INTER_AREA);

    cv::Mat mask;
    if (effect == ChromaKey) {
        if (p.lowLatency && (work.cols > 640 || work.rows > 360)) {
            cv::Mat half;
            cv::resize(work, half, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
            const cv::Mat halfMask = m_chromaKey->computeMask(half);
            if (!halfMask.empty())
                cv::resize(halfMask, mask, work.size(), 0, 0, cv::INTER_LINEAR);
        } else {
            mask = m_chromaKey->computeMask(work);
        }
    } else {
        mask = personMask(work, effect, p.lowLatency);
    }
    if (mask.empty())
        mask = cv::Mat::zeros(work.size(), CV_32FC1);

    const cv::Mat feathered = featherForFrame(mask, p);
    Q_UNUSED(feathered);
    // The composite comes with the blur and replacement roads.
    return frame;
}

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
        qWarning() << "[PortraitProcessor] OpenCL 预热失败:" << e.what();
    }
}
