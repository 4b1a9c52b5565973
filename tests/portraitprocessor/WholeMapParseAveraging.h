#pragma once
// The face parser's averaging done plainly over the whole label map: the reference the masker
// that does it in production is checked against.

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace portrait {

// Face-parser classes of one run: the hit map of class classes[i] in the label map joins its
// running average averages[i] (0.85 new, 0.15 old; restarted from the hit map when empty or of
// another size), and the pixels whose average stays above 0.2 form its new 8-bit mask masks[i]
// (255 inside).
inline void averageParseClasses(const cv::Mat &labels, const int *classes, int count, cv::Mat *averages, cv::Mat *masks)
{
    // Six classes a run, at the camera's rate on the faster tiers: one pass over the rows in
    // parallel instead of a chain of whole-map operations and their temporaries.
    constexpr int kMaxClasses = 32;
    CV_Assert(count >= 0 && count <= kMaxClasses);
    cv::Mat labels8 = labels;
    if (labels.type() != CV_8UC1)
        labels.convertTo(labels8, CV_8U);
    bool restart[kMaxClasses];
    for (int k = 0; k < count; ++k) {
        cv::Mat &average = averages[k];
        restart[k] = average.empty() || average.size() != labels8.size() || average.type() != CV_32FC1;
        if (restart[k])
            average.create(labels8.size(), CV_32FC1);
        masks[k].create(labels8.size(), CV_8UC1);
    }
    cv::parallel_for_(cv::Range(0, labels8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *l = labels8.ptr<uchar>(y);
            for (int k = 0; k < count; ++k) {
                const int cls = classes[k];
                float *a = averages[k].ptr<float>(y);
                uchar *m = masks[k].ptr<uchar>(y);
                if (restart[k]) {
                    for (int x = 0; x < labels8.cols; ++x) {
                        a[x] = l[x] == cls ? 1.0f : 0.0f;
                        m[x] = a[x] > 0.2f ? 255 : 0;
                    }
                } else {
                    for (int x = 0; x < labels8.cols; ++x) {
                        const float hit = l[x] == cls ? 1.0f : 0.0f;
                        a[x] = 0.85f * hit + 0.15f * a[x];
                        m[x] = a[x] > 0.2f ? 255 : 0;
                    }
                }
            }
        }
    });
}

// The same for one class; returns its mask.
inline cv::Mat averageParseClass(const cv::Mat &labels, int cls, cv::Mat &average)
{
    cv::Mat mask;
    averageParseClasses(labels, &cls, 1, &average, &mask);
    return mask;
}

} // namespace portrait
