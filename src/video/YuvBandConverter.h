#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct AVFrame;
struct SwsContext;

// Converts packed pictures to YUV 4:2:0 of the same size in horizontal bands, on the calling
// thread and threads of its own: a 4K picture is too much for one core at 30 a second. The result is byte for byte what one conversion of the whole picture gives: the
// scaler's vertical filter reaches a few rows beyond a band's edge, so each band converts some
// rows beyond it (into a scratch picture of its own) and keeps only its own rows.
class YuvBandConverter {
public:
    // How many bands a picture of this size is worth on this machine; 1: not worth splitting.
    static int bandsFor(int width, int height);

    explicit YuvBandConverter(int bands);
    ~YuvBandConverter();
    YuvBandConverter(const YuvBandConverter &) = delete;
    YuvBandConverter &operator=(const YuvBandConverter &) = delete;

    // `height` even. Returns false where the scaler takes neither the format nor the size.
    bool convert(const uint8_t *source, int sourceStride, AVPixelFormat format, int width, int height,
                 uint8_t *const planes[3], const int planeStrides[3]);

    // The same in two steps, so that the calling thread can do other work while the helpers
    // convert: begin() hands the picture to them and returns; finish() converts the bands no
    // helper has taken yet and waits for the rest. One picture at a time: after a begin() that
    // returned true, finish() comes before the next begin() and before the source or the planes
    // go away.
    bool begin(const uint8_t *source, int sourceStride, AVPixelFormat format, int width, int height,
               uint8_t *const planes[3], const int planeStrides[3]);
    bool finish();

private:
    struct Band {
        int top = 0;    // its own rows, [top, bottom)
        int bottom = 0;
        int from = 0;   // the rows it converts, its own and those beyond its edges
        int to = 0;
        SwsContext *sws = nullptr;
        AVFrame *scratch = nullptr;
        bool ok = false;
    };

    bool layOut(AVPixelFormat format, int width, int height);
    void convertBand(Band &band);
    void takeBands();
    void serve();

    std::vector<Band> m_bands;
    std::vector<std::thread> m_threads;
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
    int m_width = 0;
    int m_height = 0;

    // The picture being converted; set before a round starts, read by the bands during it.
    const uint8_t *m_source = nullptr;
    int m_sourceStride = 0;
    uint8_t *m_planes[3] = {};
    int m_planeStrides[3] = {};

    std::mutex m_mutex;
    std::condition_variable m_start;
    std::condition_variable m_finished;
    unsigned m_round = 0;
    int m_left = 0; // bands of the round not yet converted
    // Helpers inside a round's bands. A helper that wakes late may still be looking for a band of
    // a round the calling thread has finished on its own; the bands are laid out again only when
    // none is.
    int m_busy = 0;
    std::atomic<int> m_next{0}; // the round's next band nobody has taken
    bool m_quit = false;
};
