#include "portraitprocessor/YuvConverter.h"

#include <opencv2/core/hal/intrin.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Coefficients carry 13 fractional bits and the samples are shifted left by 7 before a
// multiply-high, so every term comes out with 4 fractional bits and fits 16-bit lanes with room
// to spare: the same arithmetic in the vector loop and in the scalar tail, bit for bit.
constexpr int kCoefBits = 13;
constexpr int kSampleShift = 7;
constexpr int kResultBits = 4;

struct Coefficients {
    short yOffset; // 0 or 16
    short ys;      // luma scale
    short rv, gu, gv, bu;
};

short q13(double value)
{
    return short(std::lround(value * (1 << kCoefBits)));
}

Coefficients coefficientsFor(FrameColour::Coding coding)
{
    const bool bt709 = coding.matrix == FrameColour::Bt709;
    const double cr = bt709 ? 1.5748 : 1.402;
    const double gu = bt709 ? -0.187324 : -0.344136;
    const double gv = bt709 ? -0.468124 : -0.714136;
    const double cb = bt709 ? 1.8556 : 1.772;
    // Video range spreads luma over 16..235 and chroma over 16..240.
    const double ys = coding.fullRange ? 1.0 : 255.0 / 219.0;
    const double cs = coding.fullRange ? 1.0 : 255.0 / 224.0;
    return Coefficients{short(coding.fullRange ? 0 : 16), q13(ys), q13(cr * cs), q13(gu * cs), q13(gv * cs),
                        q13(cb * cs)};
}

inline int mulHi(int sample, int coef)
{
    return (sample * coef) >> 16;
}

inline uchar clampByte(int value)
{
    return uchar(std::clamp(value, 0, 255));
}

// One pixel, for the tails the vector loop leaves and for odd sizes.
inline void pixel(const Coefficients &k, int Y, int U, int V, uchar *bgr)
{
    // Scaled by a product, not a shift: luma below black and chroma below neutral are negative, and
    // a left shift of a negative value is undefined in C++17.
    constexpr int scale = 1 << kSampleShift;
    const int y = mulHi((Y - k.yOffset) * scale, k.ys);
    const int u = (U - 128) * scale;
    const int v = (V - 128) * scale;
    constexpr int half = 1 << (kResultBits - 1);
    bgr[0] = clampByte((y + mulHi(u, k.bu) + half) >> kResultBits);
    bgr[1] = clampByte((y + mulHi(u, k.gu) + mulHi(v, k.gv) + half) >> kResultBits);
    bgr[2] = clampByte((y + mulHi(v, k.rv) + half) >> kResultBits);
}

#if CV_SIMD128
struct VectorCoefficients {
    explicit VectorCoefficients(const Coefficients &k)
        : yOffset(cv::v_setall_s16(k.yOffset)), ys(cv::v_setall_s16(k.ys)), rv(cv::v_setall_s16(k.rv)),
          gu(cv::v_setall_s16(k.gu)), gv(cv::v_setall_s16(k.gv)), bu(cv::v_setall_s16(k.bu)),
          chromaZero(cv::v_setall_s16(128)), half(cv::v_setall_s16(short(1 << (kResultBits - 1))))
    {
    }
    cv::v_int16x8 yOffset, ys, rv, gu, gv, bu, chromaZero, half;
};

inline void widen(const cv::v_uint8x16 &bytes, cv::v_int16x8 &lo, cv::v_int16x8 &hi)
{
    cv::v_uint16x8 l, h;
    cv::v_expand(bytes, l, h);
    lo = cv::v_reinterpret_as_s16(l);
    hi = cv::v_reinterpret_as_s16(h);
}

// Eight pixel pairs: luma of the even and odd pixels, the pair's chroma. Results are the eight
// even and eight odd pixels' channels, still 16-bit.
inline void pairs(const VectorCoefficients &k, const cv::v_int16x8 &ye, const cv::v_int16x8 &yo,
                  const cv::v_int16x8 &u8, const cv::v_int16x8 &v8, cv::v_int16x8 out[6])
{
    const cv::v_int16x8 even = cv::v_mul_hi((ye - k.yOffset) << kSampleShift, k.ys);
    const cv::v_int16x8 odd = cv::v_mul_hi((yo - k.yOffset) << kSampleShift, k.ys);
    const cv::v_int16x8 u = (u8 - k.chromaZero) << kSampleShift;
    const cv::v_int16x8 v = (v8 - k.chromaZero) << kSampleShift;
    const cv::v_int16x8 b = cv::v_mul_hi(u, k.bu) + k.half;
    const cv::v_int16x8 g = cv::v_mul_hi(u, k.gu) + cv::v_mul_hi(v, k.gv) + k.half;
    const cv::v_int16x8 r = cv::v_mul_hi(v, k.rv) + k.half;
    out[0] = (even + b) >> kResultBits;
    out[1] = (even + g) >> kResultBits;
    out[2] = (even + r) >> kResultBits;
    out[3] = (odd + b) >> kResultBits;
    out[4] = (odd + g) >> kResultBits;
    out[5] = (odd + r) >> kResultBits;
}

// Thirty-two pixels: the luma of the sixteen even and sixteen odd pixels and the chroma of their
// sixteen pairs, written as 96 bytes of BGR.
inline void block32(const VectorCoefficients &k, const cv::v_uint8x16 &yEven, const cv::v_uint8x16 &yOdd,
                    const cv::v_uint8x16 &u, const cv::v_uint8x16 &v, uchar *dst)
{
    cv::v_int16x8 yeLo, yeHi, yoLo, yoHi, uLo, uHi, vLo, vHi;
    widen(yEven, yeLo, yeHi);
    widen(yOdd, yoLo, yoHi);
    widen(u, uLo, uHi);
    widen(v, vLo, vHi);
    cv::v_int16x8 lo[6], hi[6];
    pairs(k, yeLo, yoLo, uLo, vLo, lo);
    pairs(k, yeHi, yoHi, uHi, vHi, hi);
    cv::v_uint8x16 first[3], second[3];
    for (int c = 0; c < 3; ++c) {
        const cv::v_uint8x16 even = cv::v_pack_u(lo[c], hi[c]);
        const cv::v_uint8x16 odd = cv::v_pack_u(lo[c + 3], hi[c + 3]);
        cv::v_zip(even, odd, first[c], second[c]);
    }
    cv::v_store_interleave(dst, first[0], first[1], first[2]);
    cv::v_store_interleave(dst + 48, second[0], second[1], second[2]);
}
#endif

// The picture's geometry once the planes have been checked.
struct Geometry {
    int width;
    int height;
    int chromaCols; // pairs of pixels that carry their own chroma in a row
    int chromaRows; // rows of chroma (4:2:0 only)
};

class RowConverter : public cv::ParallelLoopBody {
public:
    RowConverter(const YuvConverter::Source &source, const Geometry &geometry, const Coefficients &k, cv::Mat &out)
        : m_s(source), m_g(geometry), m_k(k), m_out(out)
    {
    }

    void operator()(const cv::Range &rows) const override
    {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar *dst = m_out.ptr<uchar>(y);
            switch (m_s.layout) {
            case YuvConverter::Nv12:
            case YuvConverter::I420:
                planarRow(y, dst);
                break;
            case YuvConverter::Yuyv:
                packedRow(y, dst, 0, 1, 3);
                break;
            case YuvConverter::Uyvy:
                packedRow(y, dst, 1, 0, 2);
                break;
            }
        }
    }

private:
    // Pixels whose pair lies wholly inside the row and whose chroma the planes hold go through the
    // vector loop; this is where it has to stop.
    int vectorEnd() const
    {
        const int pairedWidth = std::min(m_g.width & ~1, m_g.chromaCols * 2);
        return pairedWidth & ~31;
    }

    void planarRow(int y, uchar *dst) const
    {
        const bool nv12 = m_s.layout == YuvConverter::Nv12;
        const int cy = std::min(y / 2, m_g.chromaRows - 1);
        const uchar *luma = m_s.plane[0] + size_t(y) * m_s.stride[0];
        const uchar *c1 = m_s.plane[1] + size_t(cy) * m_s.stride[1];
        const uchar *c2 = nv12 ? nullptr : m_s.plane[2] + size_t(cy) * m_s.stride[2];
        int x = 0;
#if CV_SIMD128
        const VectorCoefficients k(m_k);
        const int end = vectorEnd();
        for (; x < end; x += 32) {
            cv::v_uint8x16 ye, yo, u, v;
            cv::v_load_deinterleave(luma + x, ye, yo);
            if (nv12) {
                cv::v_load_deinterleave(c1 + x, u, v);
            } else {
                u = cv::v_load(c1 + x / 2);
                v = cv::v_load(c2 + x / 2);
            }
            block32(k, ye, yo, u, v, dst + 3 * x);
        }
#endif
        for (; x < m_g.width; ++x) {
            const int cx = std::min(x / 2, m_g.chromaCols - 1);
            const int U = nv12 ? c1[2 * cx] : c1[cx];
            const int V = nv12 ? c1[2 * cx + 1] : c2[cx];
            pixel(m_k, luma[x], U, V, dst + 3 * x);
        }
    }

    // `y0` is the offset of the first luma byte within a pixel pair's four bytes; `u` and `v`
    // those of the chroma.
    void packedRow(int y, uchar *dst, int y0, int u, int v) const
    {
        const uchar *row = m_s.plane[0] + size_t(y) * m_s.stride[0];
        int x = 0;
#if CV_SIMD128
        const VectorCoefficients k(m_k);
        const int end = vectorEnd();
        for (; x < end; x += 32) {
            cv::v_uint8x16 a, b, c, d;
            cv::v_load_deinterleave(row + 2 * x, a, b, c, d);
            if (y0 == 0)
                block32(k, a, c, b, d, dst + 3 * x); // Y0 U Y1 V
            else
                block32(k, b, d, a, c, dst + 3 * x); // U Y0 V Y1
        }
#endif
        for (; x < m_g.width; ++x) {
            const int pair = std::min(x / 2, m_g.chromaCols - 1);
            // A pixel's own luma always sits at twice its index, past the pair's first byte.
            pixel(m_k, row[2 * x + y0], row[4 * pair + u], row[4 * pair + v], dst + 3 * x);
        }
    }

    const YuvConverter::Source &m_s;
    const Geometry &m_g;
    const Coefficients &m_k;
    cv::Mat &m_out;
};

// How many rows and pairs the planes hold, or false when they cannot hold the picture.
bool measure(const YuvConverter::Source &s, Geometry &g)
{
    g.width = s.width;
    g.height = s.height;
    if (s.width <= 0 || s.height <= 0 || !s.plane[0] || s.stride[0] <= 0)
        return false;
    const int halfCols = (s.width + 1) / 2;
    const int halfRows = (s.height + 1) / 2;
    auto rowsIn = [&](int p, int wanted) {
        return s.bytes[p] > 0 ? int(std::min<size_t>(size_t(wanted), s.bytes[p] / size_t(s.stride[p]))) : wanted;
    };
    switch (s.layout) {
    case YuvConverter::Nv12:
        if (s.stride[0] < s.width || !s.plane[1] || s.stride[1] <= 0)
            return false;
        g.chromaCols = std::min(halfCols, s.stride[1] / 2);
        g.chromaRows = rowsIn(1, s.bytes[1] > 0 ? halfRows : s.height / 2);
        break;
    case YuvConverter::I420:
        if (s.stride[0] < s.width || !s.plane[1] || !s.plane[2] || s.stride[1] <= 0 || s.stride[2] <= 0)
            return false;
        g.chromaCols = std::min({halfCols, s.stride[1], s.stride[2]});
        g.chromaRows = std::min(rowsIn(1, s.bytes[1] > 0 ? halfRows : s.height / 2),
                                rowsIn(2, s.bytes[2] > 0 ? halfRows : s.height / 2));
        break;
    case YuvConverter::Yuyv:
    case YuvConverter::Uyvy:
        if (s.stride[0] < 2 * s.width)
            return false;
        g.chromaCols = std::min(halfCols, s.stride[0] / 4);
        g.chromaRows = s.height;
        break;
    }
    if (s.bytes[0] > 0 && s.bytes[0] / size_t(s.stride[0]) < size_t(s.height))
        return false;
    return g.chromaCols > 0 && g.chromaRows > 0;
}

} // namespace

bool YuvConverter::toBgr(const Source &source, FrameColour::Coding coding, cv::Mat &out)
{
    Geometry geometry{};
    if (!measure(source, geometry))
        return false;
    // Four codings, each worked out once; the tables are a few integers.
    static const Coefficients table[4] = {
        coefficientsFor({FrameColour::Bt601, false}),
        coefficientsFor({FrameColour::Bt601, true}),
        coefficientsFor({FrameColour::Bt709, false}),
        coefficientsFor({FrameColour::Bt709, true}),
    };
    const Coefficients &k = table[(coding.matrix == FrameColour::Bt709 ? 2 : 0) + (coding.fullRange ? 1 : 0)];
    out.create(source.height, source.width, CV_8UC3);
    // Stripes of about 64 K pixels: enough work per task for the pool to pay off.
    const double stripes = std::max(1.0, double(source.width) * source.height / double(1 << 16));
    cv::parallel_for_(cv::Range(0, source.height), RowConverter(source, geometry, k, out), stripes);
    return true;
}
