#pragma once

#include <QImage>
#include <QVideoFrame>
#include <opencv2/core.hpp>

// Moves pictures between camera frames, the 8-bit BGR working matrix of the processing stages
// and QImage results.
//
// Every matrix returned here is a header on a buffer that belongs to the calling thread and is
// reused by the next call of the same function on that thread while the size stays the same:
// a caller that keeps a picture past that point must clone it. Images from matToQImage always
// own their pixels.
class ImageConverter {
public:
    ImageConverter() = delete;

    // Maps a shallow copy of the frame for reading; formats the fast paths do not handle (and
    // frames that cannot be mapped) go through QVideoFrame::toImage().
    static cv::Mat videoFrameToMat(const QVideoFrame &frame);
    // The frame must already be mapped for reading. Empty for formats without a fast path. YUV
    // frames keep the matrix and range FrameColour gives them.
    static cv::Mat mappedFrameToMat(const QVideoFrame &frame);
    static cv::Mat qImageToMat(const QImage &image);
    // Accepts 8-bit BGR, BGRA and grey matrices; anything else gives a null image and a warning.
    static QImage matToQImage(const cv::Mat &mat);

    // The frame as matToQImage(videoFrameToMat(frame)) gives it, converted straight into the
    // pixels of `spare` when that is a BGR888 picture of the frame's size that nothing else
    // shares. A caller that hands back its earlier pictures once their receivers have let go of
    // them spares the kernel clearing fresh pages for every picture (25 MB a 4K frame).
    static QImage videoFrameToImage(const QVideoFrame &frame, QImage spare = QImage());
    // The picture as convertToFormat(Format_RGBA8888) gives it; a BGR888 picture is written into
    // the pixels of `spare` under the same condition. With a `reduction` above 1 that divides both
    // sides, the picture comes out that many times smaller each way (also into `spare`), each
    // pixel taken where a linear filter drawing the whole picture that small takes it: at the
    // centre of its block, between the two middle pixels each way where the block is even.
    static QImage toRgba8888(const QImage &image, QImage spare = QImage(), int reduction = 1);

private:
    // Writes into `out`, which keeps its own pixels when it already has the frame's size and
    // 8-bit BGR type; false for formats without a fast path.
    static bool mappedFrameToMat(const QVideoFrame &frame, cv::Mat &out);
};
