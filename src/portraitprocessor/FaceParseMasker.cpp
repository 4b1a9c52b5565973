/*
 * Blends each label map into one running average per class and turns every average into a
 * frame-sized mask of 0 and 255. `update` settles sizes and per-class state on the calling thread,
 * then runs two parallel passes: map rows write averages and their spans, and frame rows read
 * those to write the masks. The first pass must finish before the second starts, because several
 * frame rows may sample one map row. The caller owns the averages, while spans and mask buffers
 * stay in `m_classes` between calls.
 */
#include "portraitprocessor/FaceParseMasker.h"
#include "portraitprocessor/PortraitSteps.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace portrait {

namespace {

// The two weights sum to 1, so an average built here stays within 0..1. A pixel at 0 that is hit
// goes to 0.85; one at 1 that is missed goes to 0.15, then 0.0225.
constexpr float kNew = 0.85f;
constexpr float kOld = 0.15f;
constexpr float kThreshold = 0.2f;

// Where cv::resize with cv::INTER_NEAREST samples along one axis, asked of OpenCV itself so that
// the masks equal its resize to the pixel.
std::vector<int> nearestSamples(int from, int to, bool columns)
{
    // Each element holds its own index, so the resized values are the source indices themselves: 2
    // samples stretched to 4 give 0, 0, 1, 1.
    cv::Mat ramp(columns ? 1 : from, columns ? from : 1, CV_32SC1);
    std::iota(ramp.ptr<int>(), ramp.ptr<int>() + from, 0);
    cv::Mat sampled;
    cv::resize(ramp, sampled, columns ? cv::Size(to, 1) : cv::Size(1, to), 0, 0, cv::INTER_NEAREST);
    const int *s = sampled.ptr<int>();
    return std::vector<int>(s, s + to);
}

} // namespace

void FaceParseMasker::prepareMaps(const cv::Size &mapSize, const cv::Size &frameSize)
{
    if (mapSize == m_mapSize && frameSize == m_frameSize)
        return;
    m_mapSize = mapSize;
    m_frameSize = frameSize;
    m_sourceColumn = nearestSamples(mapSize.width, frameSize.width, true);
    m_sourceRow = nearestSamples(mapSize.height, frameSize.height, false);
    // The masks and their spans describe the old frame size; an empty mask makes `update` allocate
    // a new one.
    for (ClassState &state : m_classes) {
        state.mask.release();
        state.maskSpans.clear();
    }
}

void FaceParseMasker::update(const cv::Mat &labels, const int *classes, int count, cv::Mat *averages, cv::Mat *masks,
                             const cv::Size &frameSize)
{
    constexpr int kMaxClasses = 32;
    CV_Assert(count >= 0 && count <= kMaxClasses);
    cv::Mat labels8 = labels;
    // The hit search below works on bytes; the conversion saturates, so labels above 255 become
    // 255.
    if (labels.type() != CV_8UC1)
        labels.convertTo(labels8, CV_8U);
    if (labels8.empty() || frameSize.width < 1 || frameSize.height < 1)
        return;
    // State belongs to a position in `classes`, not to a class number; a position that survives
    // the resize keeps its spans and mask.
    if (int(m_classes.size()) != count)
        m_classes.resize(size_t(count));
    prepareMaps(labels8.size(), frameSize);

    bool restart[kMaxClasses] = {};
    for (int k = 0; k < count; ++k) {
        ClassState &state = m_classes[size_t(k)];
        cv::Mat &average = averages[k];
        restart[k] = average.empty() || average.size() != labels8.size() || average.type() != CV_32FC1;
        if (restart[k]) {
            average.create(labels8.size(), CV_32FC1);
            average.setTo(0.0f);
            state.averageSpans.assign(size_t(labels8.rows), Span{});
        } else if (state.average != average.data || int(state.averageSpans.size()) != labels8.rows) {
            // An average this masker did not write last: any pixel may hold a value.
            state.averageSpans.assign(size_t(labels8.rows), Span{0, labels8.cols});
        }
        state.average = average.data;
    }

    const int width = labels8.cols;
    // A task writes only its own rows of the averages and span tables, so the threads need no
    // lock.
    cv::parallel_for_(cv::Range(0, labels8.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const uchar *l = labels8.ptr<uchar>(y);
            for (int k = 0; k < count; ++k) {
                const int cls = classes[k];
                Span &span = m_classes[size_t(k)].averageSpans[size_t(y)];
                // An empty span becomes begin = width, end = 0, so the first hit sets both ends
                // and without a hit the loops do nothing. With hits at columns 3 and 6, an empty
                // span gives 3..7 and an old span of 5..9 gives 3..9 (end exclusive).
                int begin = span.begin < span.end ? span.begin : width;
                int end = span.begin < span.end ? span.end : 0;
                if (const void *first = std::memchr(l, cls, size_t(width))) {
                    begin = std::min(begin, int(static_cast<const uchar *>(first) - l));
                    end = std::max(end, int(static_cast<const uchar *>(memrchr(l, cls, size_t(width))) - l) + 1);
                }
                float *a = averages[k].ptr<float>(y);
                // A restarted average takes the hits at full weight, since there is no earlier
                // value to blend with.
                if (restart[k]) {
                    for (int x = begin; x < end; ++x)
                        a[x] = l[x] == cls ? 1.0f : 0.0f;
                } else {
                    for (int x = begin; x < end; ++x) {
                        const float hit = l[x] == cls ? 1.0f : 0.0f;
                        a[x] = kNew * hit + kOld * a[x];
                    }
                }
                // A class that left decays to exactly 0 after some dozens of runs.
                while (begin < end && a[begin] == 0.0f)
                    ++begin;
                while (end > begin && a[end - 1] == 0.0f)
                    --end;
                span = begin < end ? Span{begin, end} : Span{};
            }
        }
    });

    for (int k = 0; k < count; ++k) {
        ClassState &state = m_classes[size_t(k)];
        // A mask a receiver still holds is left to it.
        if (state.mask.empty() || isShared(state.mask) || state.mask.size() != frameSize) {
            // A fresh matrix: assigning zeros to the old header would write into the held buffer.
            state.mask = cv::Mat(frameSize, CV_8UC1, cv::Scalar(0));
            state.maskSpans.assign(size_t(frameSize.height), Span{});
        }
    }
    cv::parallel_for_(cv::Range(0, frameSize.height), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const int sourceRow = m_sourceRow[size_t(y)];
            for (int k = 0; k < count; ++k) {
                ClassState &state = m_classes[size_t(k)];
                uchar *m = state.mask.ptr<uchar>(y);
                Span &written = state.maskSpans[size_t(y)];
                // Clearing the old span first removes pixels the class has left: after 10..20, a
                // new span of 15..25 would otherwise leave 10..14 set.
                if (written.begin < written.end)
                    std::memset(m + written.begin, 0, size_t(written.end - written.begin));
                const Span source = state.averageSpans[size_t(sourceRow)];
                // Sampled columns never decrease, so a binary search finds the frame columns that
                // fall inside the map span. With samples 0, 0, 1, 1, 2, 2 and the span 1..2, frame
                // columns 2 and 3 are written; an empty span gives an empty range.
                const auto first = std::lower_bound(m_sourceColumn.begin(), m_sourceColumn.end(), source.begin);
                const auto last = std::lower_bound(first, m_sourceColumn.end(), source.end);
                const int begin = int(first - m_sourceColumn.begin());
                const int end = int(last - m_sourceColumn.begin());
                const float *a = averages[k].ptr<float>(sourceRow);
                for (int x = begin; x < end; ++x)
                    m[x] = a[m_sourceColumn[size_t(x)]] > kThreshold ? 255 : 0;
                written = begin < end ? Span{begin, end} : Span{};
            }
        }
    });
    // This copies only the matrix header; the caller and the masker share the pixels until one of
    // them lets go.
    for (int k = 0; k < count; ++k)
        masks[k] = m_classes[size_t(k)].mask;
}

} // namespace portrait
