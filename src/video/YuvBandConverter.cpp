#include "video/YuvBandConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

#include <pthread.h>

namespace {

// Band edges fall on whole blocks of rows, so that every band meets the scaler's patterns (chroma
// row pairs, dither rows) where the whole picture does.
constexpr int kRowAlignment = 16;
// Rows converted beyond a band's edge: the scaler's vertical filter at this size reaches a few
// rows (the chroma's two-to-one filter); these are many more than it needs.
constexpr int kEdgeRows = 16;
// Below this many pixels a band costs more in hand-over than it saves.
constexpr long kPixelsPerBand = 1'000'000;
constexpr int kMaxBands = 4;
// The conversion the recorder has always used; the bands must give its bytes.
constexpr int kScalerFlags = SWS_BILINEAR;

} // namespace

int YuvBandConverter::bandsFor(int width, int height)
{
    // Half the cores at most: the H.264 encoder's own threads, the frame path and the GUI thread
    // need the others while a recording runs.
    const int cores = int(std::thread::hardware_concurrency());
    const long byPixels = long(width) * height / kPixelsPerBand;
    const long byRows = height / (2 * kRowAlignment);
    return int(std::max(1L, std::min({byPixels, byRows, long(cores / 2), long(kMaxBands)})));
}

YuvBandConverter::YuvBandConverter(int bands)
    : m_bands(std::size_t(std::max(1, bands)))
{
    // The calling thread converts bands too.
    for (std::size_t i = 1; i < m_bands.size(); ++i)
        m_threads.emplace_back([this] { serve(); });
}

YuvBandConverter::~YuvBandConverter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_start.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    for (Band &band : m_bands) {
        sws_freeContext(band.sws);
        av_frame_free(&band.scratch);
    }
}

bool YuvBandConverter::layOut(AVPixelFormat format, int width, int height)
{
    if (format == m_format && width == m_width && height == m_height)
        return true;
    m_format = AV_PIX_FMT_NONE;
    const int count = int(m_bands.size());
    for (int i = 0; i < count; ++i) {
        Band &band = m_bands[std::size_t(i)];
        band.top = i == 0 ? 0 : (height * i / count) / kRowAlignment * kRowAlignment;
        band.bottom = i == count - 1 ? height : (height * (i + 1) / count) / kRowAlignment * kRowAlignment;
        band.from = std::max(0, band.top - kEdgeRows);
        band.to = std::min(height, band.bottom + kEdgeRows);
        const int rows = band.to - band.from;
        band.sws = sws_getCachedContext(band.sws, width, rows, format, width, rows, AV_PIX_FMT_YUV420P, kScalerFlags,
                                        nullptr, nullptr, nullptr);
        av_frame_free(&band.scratch);
        band.scratch = av_frame_alloc();
        if (!band.sws || !band.scratch)
            return false;
        band.scratch->format = AV_PIX_FMT_YUV420P;
        band.scratch->width = width;
        band.scratch->height = rows;
        if (av_frame_get_buffer(band.scratch, 0) < 0)
            return false;
    }
    m_format = format;
    m_width = width;
    m_height = height;
    return true;
}

bool YuvBandConverter::convert(const uint8_t *source, int sourceStride, AVPixelFormat format, int width, int height,
                               uint8_t *const planes[3], const int planeStrides[3])
{
    return begin(source, sourceStride, format, width, height, planes, planeStrides) && finish();
}

bool YuvBandConverter::begin(const uint8_t *source, int sourceStride, AVPixelFormat format, int width, int height,
                             uint8_t *const planes[3], const int planeStrides[3])
{
    if (height % 2 != 0 || height < 2 * kRowAlignment * int(m_bands.size()))
        return false;
    if (format != m_format || width != m_width || height != m_height) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_busy == 0; });
    }
    if (!layOut(format, width, height))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_source = source;
        m_sourceStride = sourceStride;
        for (int p = 0; p < 3; ++p) {
            m_planes[p] = planes[p];
            m_planeStrides[p] = planeStrides[p];
        }
        m_left = int(m_bands.size());
        m_next.store(0);
        ++m_round;
    }
    m_start.notify_all();
    return true;
}

bool YuvBandConverter::finish()
{
    takeBands();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished.wait(lock, [this] { return m_left == 0; });
    return std::all_of(m_bands.begin(), m_bands.end(), [](const Band &band) { return band.ok; });
}

void YuvBandConverter::takeBands()
{
    // Whoever comes first takes the next band: on a busy machine the calling thread does them all
    // itself rather than wait for a helper that has not been given a core.
    for (;;) {
        const int index = m_next.fetch_add(1);
        if (index >= int(m_bands.size()))
            return;
        convertBand(m_bands[std::size_t(index)]);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            last = --m_left == 0;
        }
        if (last)
            m_finished.notify_all();
    }
}

void YuvBandConverter::convertBand(Band &band)
{
    const uint8_t *source[4] = {m_source + std::ptrdiff_t(band.from) * m_sourceStride, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {m_sourceStride, 0, 0, 0};
    AVFrame *scratch = band.scratch;
    band.ok = sws_scale(band.sws, source, sourceStride, 0, band.to - band.from, scratch->data, scratch->linesize) > 0;
    if (!band.ok)
        return;
    for (int y = band.top; y < band.bottom; ++y) {
        std::memcpy(m_planes[0] + std::ptrdiff_t(y) * m_planeStrides[0],
                    scratch->data[0] + std::ptrdiff_t(y - band.from) * scratch->linesize[0], std::size_t(m_width));
    }
    for (int p = 1; p < 3; ++p) {
        for (int y = band.top / 2; y < band.bottom / 2; ++y) {
            std::memcpy(m_planes[p] + std::ptrdiff_t(y) * m_planeStrides[p],
                        scratch->data[p] + std::ptrdiff_t(y - band.from / 2) * scratch->linesize[p],
                        std::size_t((m_width + 1) / 2));
        }
    }
}

void YuvBandConverter::serve()
{
    // Named, so that a profile of a recording tells them from the H.264 encoder's threads.
    pthread_setname_np(pthread_self(), "marovel:yuv");
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_start.wait(lock, [&] { return m_quit || m_round != seen; });
            if (m_quit)
                return;
            seen = m_round;
            // The calling thread has done the round's bands without this one.
            if (m_left == 0)
                continue;
            ++m_busy;
        }
        takeBands();
        bool idle = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            idle = --m_busy == 0;
        }
        if (idle)
            m_finished.notify_all();
    }
}
