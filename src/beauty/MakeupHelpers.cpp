#include "beauty/MakeupHelpers.h"

#include <opencv2/imgproc.hpp>

namespace beauty {

std::vector<cv::Point> catmullRomClosed(const std::vector<cv::Point> &P, int m)
{
    const int n = int(P.size());
    if (n < 4 || m < 2)
        return P;
    std::vector<cv::Point> out;
    out.reserve(size_t(n) * size_t(m));
    auto spline = [](float p0, float p1, float p2, float p3, float t) {
        const float t2 = t * t, t3 = t2 * t;
        return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                       (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3) +
               0.5f;
    };
    for (int i = 0; i < n; ++i) {
        const cv::Point &p0 = P[(i - 1 + n) % n], &p1 = P[i], &p2 = P[(i + 1) % n], &p3 = P[(i + 2) % n];
        for (int j = 0; j < m; ++j) {
            const float t = float(j) / float(m);
            out.emplace_back(int(spline(float(p0.x), float(p1.x), float(p2.x), float(p3.x), t)),
                             int(spline(float(p0.y), float(p1.y), float(p2.y), float(p3.y), t)));
        }
    }
    return out;
}

cv::Vec3b labOfPixel(const cv::Vec3b &bgr)
{
    // Both matrices wrap these locals: a colour converted on every frame allocates nothing.
    cv::Vec3b in = bgr, out;
    const cv::Mat from(1, 1, CV_8UC3, in.val);
    cv::Mat to(1, 1, CV_8UC3, out.val);
    cv::cvtColor(from, to, cv::COLOR_BGR2Lab);
    return out;
}

std::pair<uchar, uchar> colorToLabAB(int red, int green, int blue)
{
    const cv::Vec3b v = labOfPixel(
        {cv::saturate_cast<uchar>(blue), cv::saturate_cast<uchar>(green), cv::saturate_cast<uchar>(red)});
    return {v[1], v[2]};
}

void applyLabTint(cv::Mat &dst, const cv::Mat &mask, const cv::Rect &rect, uchar targetA, uchar targetB,
                  float strength)
{
    LabTintWorkspace ws;
    applyLabTint(dst, mask, rect, targetA, targetB, strength, ws);
}

void applyLabTint(cv::Mat &dst, const cv::Mat &mask, const cv::Rect &rect, uchar targetA, uchar targetB,
                  float strength, LabTintWorkspace &ws)
{
    if (dst.empty() || mask.empty() || strength <= 0.0f || rect.width < 1 || rect.height < 1)
        return;
    // Only the pixels under the mask change, so the colour conversions (the costly part) run on
    // the box around them alone; callers pass generous rectangles that are mostly empty.
    const cv::Rect inner = cv::boundingRect(mask(rect));
    if (inner.empty())
        return;
    const cv::Rect box = inner + rect.tl();
    cv::Mat region = dst(box);
    const cv::Mat m = mask(box);
    cv::cvtColor(region, ws.lab, cv::COLOR_BGR2Lab);
    // x + alpha * (target - x), in float and rounded back to 8 bits; lightness kept.
    const float scale = float(strength / 255.0);
    const float ta = float(targetA), tb = float(targetB);
    for (int y = 0; y < box.height; ++y) {
        const uchar *mr = m.ptr<uchar>(y);
        cv::Vec3b *lab = ws.lab.ptr<cv::Vec3b>(y);
        for (int x = 0; x < box.width; ++x) {
            if (!mr[x])
                continue;
            const float alpha = float(mr[x]) * scale;
            const float a = lab[x][1], b = lab[x][2];
            lab[x][1] = cv::saturate_cast<uchar>(a + (ta - a) * alpha);
            lab[x][2] = cv::saturate_cast<uchar>(b + (tb - b) * alpha);
        }
    }
    cv::cvtColor(ws.lab, ws.bgr, cv::COLOR_Lab2BGR);
    // The Lab round trip alone shifts colours by a level here and there; writing back only
    // under the mask keeps the rectangle from showing as a faint box.
    for (int y = 0; y < box.height; ++y) {
        const uchar *mr = m.ptr<uchar>(y);
        const cv::Vec3b *src = ws.bgr.ptr<cv::Vec3b>(y);
        cv::Vec3b *d = region.ptr<cv::Vec3b>(y);
        for (int x = 0; x < box.width; ++x) {
            if (mr[x])
                d[x] = src[x];
        }
    }
}

} // namespace beauty
