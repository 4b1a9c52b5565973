#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace portrait {

// Turns each face-parser run into the beauty effects' masks: the run's label map joins every
// class's running average (0.85 new, 0.15 old; restarted from the hit map when the average is
// empty or of another size), and the pixels whose average stays above 0.2 form the class's 8-bit
// mask (255 inside), enlarged to the frame with nearest-neighbour sampling. The result equals that
// averaging done over the whole label map followed by a cv::INTER_NEAREST resize of each mask.
//
// The faces' classes cover a small part of the map, and the averages elsewhere are 0 and stay 0.
// So the masker remembers, per class and row, the columns outside which the average is 0, and
// touches only those; the frame-sized masks are its own buffers, rewritten in place on the next
// run unless a receiver still holds them, and only where they held or now hold a class.
class FaceParseMasker {
public:
    // `classes[i]` updates `averages[i]` and fills `masks[i]` at `frameSize` (`masks` is written
    // to, not read).
    void update(const cv::Mat &labels, const int *classes, int count, cv::Mat *averages, cv::Mat *masks,
                const cv::Size &frameSize);

private:
    struct Span {
        int begin = 0;
        int end = 0;
    };
    struct ClassState {
        const uchar *average = nullptr; // the average the spans describe
        std::vector<Span> averageSpans; // per map row: where the average may be non-zero
        cv::Mat mask;                   // frame-sized, handed out
        std::vector<Span> maskSpans;    // per frame row: where the mask may hold 255
    };

    void prepareMaps(const cv::Size &mapSize, const cv::Size &frameSize);

    cv::Size m_mapSize;
    cv::Size m_frameSize;
    std::vector<int> m_sourceColumn; // per frame column: the map column it samples
    std::vector<int> m_sourceRow;    // per frame row: the map row it samples
    std::vector<ClassState> m_classes;
};

} // namespace portrait
