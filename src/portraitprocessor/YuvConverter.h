#pragma once

#include "portraitprocessor/FrameColour.h"

#include <cstddef>
#include <opencv2/core.hpp>

// Camera YUV to the 8-bit BGR working matrix for any matrix and range, in fixed-point integer
// arithmetic with the rows spread over OpenCV's thread pool. OpenCV's own conversions know only
// BT.601 video range; this covers the rest at a comparable speed.
//
// Odd widths and heights are accepted: the last column or row takes the chroma sample of the
// last pair that the planes hold.
class YuvConverter {
public:
    YuvConverter() = delete;

    enum Layout {
        Nv12, // luma plane, then one plane of U, V pairs at half width and height
        I420, // luma plane, then U and V planes at half width and height
        Yuyv, // one plane: Y0 U Y1 V for every two pixels
        Uyvy, // one plane: U Y0 V Y1 for every two pixels
    };

    struct Source {
        Layout layout = Nv12;
        int width = 0;
        int height = 0;
        const uchar *plane[3] = {nullptr, nullptr, nullptr};
        int stride[3] = {0, 0, 0};
        // Readable bytes of each plane; 0 when unknown, then the planes are taken to hold the
        // rows their layout implies for an even-sized picture.
        size_t bytes[3] = {0, 0, 0};
    };

    // Writes the picture into `out` as CV_8UC3, which is reallocated only when its size or type
    // differs. False, with `out` untouched, when the source lacks a plane or a usable size.
    static bool toBgr(const Source &source, FrameColour::Coding coding, cv::Mat &out);
};
