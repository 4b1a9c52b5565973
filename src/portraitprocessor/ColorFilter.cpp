#include "portraitprocessor/ColorFilter.h"

#include "app/FileCheck.h"

#include <QDebug>
#include <QStringList>
#include <QTextStream>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// Most preset steps act on each channel on its own. Running the very same OpenCV operations over a
// 256-entry ramp gives a table that reproduces them bit for bit (rounding included), so a whole
// chain of such steps costs one cv::LUT over the frame.
cv::Mat identityRamp()
{
    cv::Mat ramp(1, 256, CV_8UC3);
    for (int v = 0; v < 256; ++v)
        ramp.at<cv::Vec3b>(0, v) = cv::Vec3b(uchar(v), uchar(v), uchar(v));
    return ramp;
}

void scaleChannels(cv::Mat &image, double blue, double green, double red)
{
    cv::Mat channels[3];
    cv::split(image, channels);
    const double factor[3] = {blue, green, red};
    for (int c = 0; c < 3; ++c) {
        if (factor[c] != 1.0)
            channels[c].convertTo(channels[c], -1, factor[c], 0.0);
    }
    cv::merge(channels, 3, image);
}

// Saturation of an 8-bit HSV picture scaled, the same rounding as a convertTo of that channel.
cv::Mat scaledSaturation(const cv::Mat &bgr, double factor)
{
    cv::Mat lut = identityRamp();
    cv::Mat channels[3];
    cv::split(lut, channels);
    channels[1].convertTo(channels[1], -1, factor, 0.0);
    cv::merge(channels, 3, lut);

    cv::Mat hsv;
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::LUT(hsv, lut, hsv);
    cv::Mat out;
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out;
}

cv::Mat linearLut(double scale, double offset)
{
    cv::Mat lut = identityRamp();
    lut.convertTo(lut, -1, scale, offset);
    return lut;
}

cv::Mat applyTable(const cv::Mat &image, const cv::Mat &lut)
{
    cv::Mat out;
    cv::LUT(image, lut, out);
    return out;
}

cv::Mat filmLook(const cv::Mat &image)
{
    cv::Mat lab;
    cv::cvtColor(applyTable(image, linearLut(1.15, -10.0)), lab, cv::COLOR_BGR2Lab);
    // The tint depends on lightness only.
    float shift[256];
    for (int l = 0; l < 256; ++l)
        shift[l] = (float(l) / 255.0f - 0.5f) * 10.0f;
    // The conversions on either side run on the library's threads; this pass would otherwise be
    // the one serial step of the look.
    cv::parallel_for_(cv::Range(0, lab.rows), [&](const cv::Range &rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            uchar *p = lab.ptr<uchar>(y);
            for (int x = 0; x < lab.cols; ++x, p += 3) {
                const float s = shift[p[0]];
                p[1] = cv::saturate_cast<uchar>(float(p[1]) + s);
                p[2] = cv::saturate_cast<uchar>(float(p[2]) + 0.8f * s);
            }
        }
    });
    cv::Mat out;
    cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
    return out;
}

cv::Mat vintageLut()
{
    cv::Mat lut = linearLut(0.85, 20.0);
    scaleChannels(lut, 0.85, 0.95, 1.05);
    const cv::Mat tone(lut.size(), lut.type(), cv::Scalar(30, 50, 80));
    cv::addWeighted(lut, 0.85, tone, 0.15, 0.0, lut);
    return lut;
}

bool cubeHasEntries(size_t entries, int n)
{
    // n³ may not fit any integer type; dividing never overflows.
    if (n <= 0)
        return false;
    const auto un = size_t(n);
    if (entries % un != 0)
        return false;
    const size_t q = entries / un;
    return q % un == 0 && q / un == un;
}

void logEntry(size_t index, const cv::Vec3f &e)
{
    qDebug() << "  " << qulonglong(index) << ":" << e[0] << e[1] << e[2];
}

} // namespace

bool ColorFilter::isActive() const
{
    return (preset != None && intensity > 0.01f) || (lutLoaded && lutIntensity > 0.01f)
        || smoothSkin > 0.01f || whitening > 0.01f || bigEye > 0.01f;
}

cv::Mat ColorFilter::apply(const cv::Mat &image, const QList<beauty::FaceLandmark> &landmarks,
                           bool fullFrameSmoothSkin)
{
    static std::atomic<int> s_logged{0};
    if (s_logged.fetch_add(1) < 3) {
        qDebug() << "[apply] preset=" << preset << "intensity=" << intensity << "lutLoaded=" << lutLoaded
                 << "lutIntensity=" << lutIntensity << "smoothSkin=" << smoothSkin
                 << "whitening=" << whitening << "bigEye=" << bigEye
                 << "fullFrameSmoothSkin=" << fullFrameSmoothSkin;
    }

    if (image.empty() || !isActive())
        return image;

    cv::Mat work = image;
    if (preset != None && intensity > 0.01f)
        work = blendIntensity(work, presetImage(work), intensity);
    if (lutLoaded && lutIntensity > 0.01f)
        work = blendIntensity(work, applyLut(work), lutIntensity);
    if (smoothSkin > 0.01f) {
        if (fullFrameSmoothSkin) {
            work = blendIntensity(work, applySmoothSkin(work), smoothSkin);
        } else if (landmarks.size() >= 20) {
            // The face is smoothed in place; never in the caller's picture.
            if (work.data == image.data)
                work = image.clone();
            smoothFaceRegion(work, landmarks);
        }
    }
    if (whitening > 0.01f)
        work = blendIntensity(work, whiten(work), whitening);
    if (bigEye > 0.01f && landmarks.size() >= 468) {
        cv::Mat enlarged = applyBigEye(work, landmarks);
        if (!enlarged.empty())
            work = enlarged;
    }
    return work;
}

cv::Mat ColorFilter::blendIntensity(const cv::Mat &base, const cv::Mat &filtered, float strength)
{
    if (strength >= 0.99f)
        return filtered;
    if (strength <= 0.01f)
        return base;
    cv::Mat out;
    cv::addWeighted(base, 1.0 - strength, filtered, strength, 0.0, out);
    return out;
}

cv::Mat ColorFilter::presetImage(const cv::Mat &image) const
{
    switch (preset) {
    case Warm: {
        cv::Mat lut = identityRamp();
        scaleChannels(lut, 0.9, 1.0, 1.1);
        return applyTable(image, lut);
    }
    case Cool: {
        cv::Mat lut = identityRamp();
        scaleChannels(lut, 1.15, 1.0, 0.85);
        return applyTable(image, lut);
    }
    case BlackWhite: {
        cv::Mat grey, out;
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
        return out;
    }
    case Vintage:
        return applyTable(image, vintageLut());
    case Film:
        return filmLook(image);
    case Vivid:
        return applyTable(scaledSaturation(image, 1.4), linearLut(1.1, 0.0));
    case Faded:
        return scaledSaturation(applyTable(image, linearLut(0.75, 50.0)), 0.6);
    case Drama:
        return scaledSaturation(applyTable(image, linearLut(1.4, -30.0)), 0.8);
    default:
        // A value no button sends (it is stored unchecked) changes nothing, as on the GPU path.
        return image;
    }
}

cv::Mat ColorFilter::applyLut(const cv::Mat &image) const
{
    if (!lutLoaded || lut.empty() || lutSize <= 0)
        return image;
    const int n = lutSize;
    const size_t strideG = size_t(n);
    const size_t strideB = size_t(n) * size_t(n);
    if (lut.size() / strideB != size_t(n) || lut.size() % strideB != 0)
        return image; // never index outside the table
    cv::Mat out = image.clone();

    if (n == 1) {
        // One entry has no cell to interpolate in: every colour maps to it.
        const cv::Vec3f &e = lut[0];
        out.setTo(cv::Scalar(cv::saturate_cast<uchar>(e[2] * 255.0f), cv::saturate_cast<uchar>(e[1] * 255.0f),
                             cv::saturate_cast<uchar>(e[0] * 255.0f)));
        return out;
    }

    // A byte's cell offset along each axis and its position in the cell, once per call instead
    // of per pixel.
    uint32_t offR[256], offG[256], offB[256];
    float frac[256];
    const bool gamma = std::fabs(lutGamma - 1.0f) > 0.01f;
    for (int v = 0; v < 256; ++v) {
        const float c = gamma ? std::pow(float(v) / 255.0f, lutGamma) * float(n - 1)
                              : float(v) * float(n - 1) / 255.0f;
        const int i = std::min(int(c), n - 2);
        offR[v] = uint32_t(i);
        offG[v] = uint32_t(size_t(i) * strideG);
        offB[v] = uint32_t(size_t(i) * strideB);
        frac[v] = c - float(i);
    }

    // Entries padded to four floats so that the three channels interpolate together.
    if (m_paddedVersion != lutVersion || m_padded.size() != lut.size() || !m_paddedValid) {
        m_padded.resize(lut.size());
        for (size_t i = 0; i < lut.size(); ++i)
            m_padded[i] = cv::Vec4f(lut[i][0], lut[i][1], lut[i][2], 0.0f);
        m_paddedVersion = lutVersion;
        m_paddedValid = true;
    }
    const float *table = m_padded[0].val;
    const size_t stepG = strideG * 4;
    const size_t stepB = strideB * 4;

    // Rows are independent; the lookup is the costliest step of the colour stage, so it is
    // spread over OpenCV's worker threads.
    cv::parallel_for_(cv::Range(0, out.rows), [&](const cv::Range &rows) {
        const cv::v_float32x4 scale = cv::v_setall_f32(255.0f);
        float rgb[4];
        for (int y = rows.start; y < rows.end; ++y) {
            uchar *p = out.ptr<uchar>(y);
            for (int x = 0; x < out.cols; ++x, p += 3) {
                const int b = p[0], g = p[1], r = p[2];
                const float *c000 = table + 4 * (size_t(offR[r]) + offG[g] + offB[b]);
                const float *c010 = c000 + stepG;
                const float *c001 = c000 + stepB;
                const float *c011 = c001 + stepG;
                const cv::v_float32x4 fr = cv::v_setall_f32(frac[r]);
                const cv::v_float32x4 fg = cv::v_setall_f32(frac[g]);
                const cv::v_float32x4 fb = cv::v_setall_f32(frac[b]);
                const auto lerp = [](const cv::v_float32x4 &a, const cv::v_float32x4 &c, const cv::v_float32x4 &t) {
                    return cv::v_fma(c - a, t, a);
                };
                const cv::v_float32x4 x00 = lerp(cv::v_load(c000), cv::v_load(c000 + 4), fr);
                const cv::v_float32x4 x10 = lerp(cv::v_load(c010), cv::v_load(c010 + 4), fr);
                const cv::v_float32x4 x01 = lerp(cv::v_load(c001), cv::v_load(c001 + 4), fr);
                const cv::v_float32x4 x11 = lerp(cv::v_load(c011), cv::v_load(c011 + 4), fr);
                const cv::v_float32x4 v = lerp(lerp(x00, x10, fg), lerp(x01, x11, fg), fb) * scale;
                cv::v_store(rgb, v);
                p[2] = cv::saturate_cast<uchar>(rgb[0]);
                p[1] = cv::saturate_cast<uchar>(rgb[1]);
                p[0] = cv::saturate_cast<uchar>(rgb[2]);
            }
        }
    });
    return out;
}

cv::Mat ColorFilter::applySmoothSkin(const cv::Mat &image) const
{
    cv::Mat out;
    const double sigma = 0.9 + 4.5 * double(smoothSkin);
    cv::GaussianBlur(image, out, cv::Size(0, 0), sigma, sigma);
    return out;
}

void ColorFilter::smoothFaceRegion(cv::Mat &image, const QList<beauty::FaceLandmark> &landmarks) const
{
    int minX = landmarks.front().px, maxX = minX;
    int minY = landmarks.front().py, maxY = minY;
    for (const beauty::FaceLandmark &p : landmarks) {
        minX = std::min(minX, p.px);
        maxX = std::max(maxX, p.px);
        minY = std::min(minY, p.py);
        maxY = std::max(maxY, p.py);
    }
    const int margin = std::max((maxX - minX) / 6, 16);
    const int x0 = std::max(0, minX - margin);
    const int y0 = std::max(0, minY - margin);
    const int width = std::max(0, std::min(maxX + margin, image.cols) - x0);
    const int height = std::max(0, std::min(maxY + margin, image.rows) - y0);
    if (width < 40 || height < 40)
        return;

    cv::Mat region = image(cv::Rect(x0, y0, width, height));
    cv::Mat blended;
    cv::addWeighted(region, 1.0 - smoothSkin, applySmoothSkin(region), smoothSkin, 0.0, blended);

    cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
    cv::ellipse(mask, cv::Point(width / 2, height / 2), cv::Size(width * 45 / 100, height * 45 / 100), 0.0, 0.0,
                360.0, cv::Scalar(255), cv::FILLED);
    const int kw = std::max((width / 10) | 1, 3);
    const int kh = std::max((height / 10) | 1, 3);
    cv::GaussianBlur(mask, mask, cv::Size(kw, kh), 0.0);
    blended.copyTo(region, mask);
}

cv::Mat ColorFilter::whiten(const cv::Mat &image) const
{
    const double w = whitening;
    return scaledSaturation(applyTable(image, linearLut(1.0 + 0.15 * w, 20.0 * w)), 1.0 - 0.15 * w);
}

cv::Mat ColorFilter::applyBigEye(const cv::Mat &image, const QList<beauty::FaceLandmark> &landmarks) const
{
    if (image.empty() || landmarks.size() < 468)
        return image;

    const auto centre = [&](int a, int b, int c, int d) {
        const int sx = landmarks[a].px + landmarks[b].px + landmarks[c].px + landmarks[d].px;
        const int sy = landmarks[a].py + landmarks[b].py + landmarks[c].py + landmarks[d].py;
        return cv::Point2f(float(sx) * 0.25f, float(sy) * 0.25f);
    };
    cv::Point2f eyes[2] = {centre(159, 145, 133, 33), centre(386, 374, 362, 263)};
    float distance = float(cv::norm(eyes[0] - eyes[1]));
    if (distance < 10.0f)
        return image;

    // Large frames are warped at a bounded size: the look is the same, the cost is not.
    cv::Mat work = image;
    const int longer = std::max(image.cols, image.rows);
    const bool scaled = longer > 640;
    if (scaled) {
        const float t = 640.0f / float(longer);
        cv::resize(image, work, cv::Size(), t, t, cv::INTER_LINEAR);
        eyes[0] *= t;
        eyes[1] *= t;
        distance *= t;
    }

    const float radius = 0.45f * distance;
    float table[256];
    const float exponent = 1.0f + 0.6f * bigEye;
    for (int i = 0; i < 256; ++i)
        table[i] = std::pow(float(i) / 255.0f, exponent);

    const cv::Mat source = work.clone();
    cv::Mat out = work.clone();
    const int width = out.cols;
    const int height = out.rows;
    const int ir = int(std::floor(radius));
    for (const cv::Point2f &c : eyes) {
        const int cx = int(std::floor(c.x));
        const int cy = int(std::floor(c.y));
        for (int y = std::max(0, cy - ir); y < std::min(cy + ir, height); ++y) {
            cv::Vec3b *row = out.ptr<cv::Vec3b>(y);
            for (int x = std::max(0, cx - ir); x < std::min(cx + ir, width); ++x) {
                const float dx = float(x) - c.x;
                const float dy = float(y) - c.y;
                const float delta = std::sqrt(dx * dx + dy * dy);
                if (delta >= radius)
                    continue;
                const int k = std::min(int(std::floor(255.0f * delta / radius)), 255);
                const float s = table[k] / (delta / radius + 1e-6f);
                const float sx = c.x + s * dx;
                const float sy = c.y + s * dy;
                const int X = int(sx);
                const int Y = int(sy);
                if (X < 0 || Y < 0 || X >= width - 1 || Y >= height - 1)
                    continue;
                const float fx = std::clamp(sx - float(X), 0.0f, 1.0f);
                const float fy = std::clamp(sy - float(Y), 0.0f, 1.0f);
                const cv::Vec3b &p00 = source.at<cv::Vec3b>(Y, X);
                const cv::Vec3b &p01 = source.at<cv::Vec3b>(Y, X + 1);
                const cv::Vec3b &p10 = source.at<cv::Vec3b>(Y + 1, X);
                const cv::Vec3b &p11 = source.at<cv::Vec3b>(Y + 1, X + 1);
                for (int ch = 0; ch < 3; ++ch) {
                    const float top = float(p00[ch]) + (float(p01[ch]) - float(p00[ch])) * fx;
                    const float bottom = float(p10[ch]) + (float(p11[ch]) - float(p10[ch])) * fx;
                    row[x][ch] = cv::saturate_cast<uchar>(top + (bottom - top) * fy);
                }
            }
        }
    }

    if (scaled) {
        // Only the two eye discs come from the reduced copy; everything else keeps the full
        // resolution rather than passing through the reduced size.
        cv::Mat enlarged;
        cv::resize(out, enlarged, image.size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat discs = cv::Mat::zeros(image.size(), CV_8UC1);
        const float back = float(image.cols) / float(width);
        for (const cv::Point2f &c : eyes)
            cv::circle(discs, cv::Point(cvRound(c.x * back), cvRound(c.y * back)), int(std::ceil(radius * back)) + 1,
                       cv::Scalar(255), cv::FILLED);
        cv::Mat result = image.clone();
        enlarged.copyTo(result, discs);
        return result;
    }
    return out;
}

bool ColorFilter::loadLut(const QString &path)
{
    clearLut();
    if (!parseCubeFile(path)) {
        qWarning() << "[ColorFilter] LUT 文件加载失败:" << path;
        return false;
    }
    lutLoaded = true;

    // Log-encoded tables lift almost everything to white at the top of the cube; they look
    // right only after the colour is brought into their curve first. In a table of edge 2 the
    // top eighth is the white corner alone, which every ordinary table maps to white: that says
    // nothing about the encoding.
    const size_t total = lut.size();
    const size_t first = total * 7 / 8;
    size_t bright = 0;
    for (size_t i = first; i < total; ++i) {
        const cv::Vec3f &e = lut[i];
        if (e[0] > 0.98f && e[1] > 0.98f && e[2] > 0.98f)
            ++bright;
    }
    if (total - first > 1 && bright * 2 > total - first) {
        lutGamma = 0.45f;
        qDebug() << "[ColorFilter] 检测到 log LUT, 自动设置 gamma=" << 0.45;
    } else {
        lutGamma = 1.0f;
    }
    qDebug() << "[ColorFilter] LUT 加载成功:" << path << "维度:" << lutSize << "gamma:" << lutGamma;
    return true;
}

bool ColorFilter::parseCubeFile(const QString &path)
{
    // The path comes from a scene file or a file dialog: whatever is in its place is read only
    // when it is a plain file of a sane size, checked on what is opened, so a FIFO never holds
    // the frame worker.
    QByteArray bytes;
    if (readLoadableFile(path, kMaxCubeBytes, bytes) != LoadableRead::Read)
        return false;

    QTextStream in(bytes);
    in.setEncoding(QStringConverter::Utf8);
    int n = 0;
    int skipped = 0;
    size_t nonFinite = 0;
    std::vector<cv::Vec3f> entries;
    QString raw;
    while (in.readLineInto(&raw)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            ++skipped;
            continue;
        }
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (line.startsWith(QLatin1String("LUT_3D_SIZE"))) {
            n = fields.size() > 1 ? fields[1].toInt() : 0;
            qDebug() << "[LUT] size =" << n;
            continue;
        }
        if (line.startsWith(QLatin1String("TITLE")) || line.startsWith(QLatin1String("DOMAIN_MIN"))
            || line.startsWith(QLatin1String("DOMAIN_MAX"))) {
            qDebug() << "[LUT] 跳过:" << line;
            continue;
        }
        if (fields.size() < 3) {
            qDebug() << "[LUT] 无法解析的行:" << line;
            ++skipped;
            continue;
        }
        const cv::Vec3f entry(fields[0].toFloat(), fields[1].toFloat(), fields[2].toFloat());
        // "nan" and "inf" read as numbers, and a value beyond float as infinity; one such entry
        // turns every pixel that touches it black, in the preview and in every recording.
        if (!std::isfinite(entry[0]) || !std::isfinite(entry[1]) || !std::isfinite(entry[2]))
            ++nonFinite;
        entries.push_back(entry);
    }

    {
        QDebug summary = qDebug();
        summary << "[LUT] 解析完成: size=" << n << "数据行=" << qulonglong(entries.size()) << "期望=";
        if (n <= 2097151) // the cube still fits 64 bits
            summary << qlonglong(n) * n * n;
        else
            summary << double(n) * n * n;
        summary << "跳过=" << skipped;
    }
    if (entries.size() > 7) {
        qDebug() << "[LUT] 前8个值:";
        for (size_t i = 0; i < 8; ++i)
            logEntry(i, entries[i]);
        qDebug() << "[LUT] 后8个值:";
        for (size_t i = entries.size() - 8; i < entries.size(); ++i)
            logEntry(i, entries[i]);
    }

    if (nonFinite > 0) {
        qDebug() << "[LUT] 非有限数值的数据行 (nan/inf):" << qulonglong(nonFinite);
        return false;
    }
    if (!cubeHasEntries(entries.size(), n))
        return false;
    lut = std::move(entries);
    lutSize = n;
    ++lutVersion;
    return true;
}

void ColorFilter::clearLut()
{
    lut.clear();
    ++lutVersion;
    lutSize = 0;
    lutLoaded = false;
}

void ColorFilter::copyLut(std::vector<cv::Vec3f> &out) const
{
    if (&out != &lut)
        out = lut;
}

void ColorFilter::setSmoothSkin(float strength)
{
    smoothSkin = std::clamp(strength, 0.0f, 1.0f);
}

void ColorFilter::setWhitening(float strength)
{
    whitening = std::clamp(strength, 0.0f, 1.0f);
}

void ColorFilter::setBigEye(float strength)
{
    bigEye = std::clamp(strength, 0.0f, 1.0f);
}
