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

std::pair<uchar, uchar> colorToLabAB(int red, int green, int blue)
{
    const cv::Mat bgr(1, 1, CV_8UC3, cv::Scalar(cv::saturate_cast<uchar>(blue), cv::saturate_cast<uchar>(green),
                                                cv::saturate_cast<uchar>(red)));
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    const cv::Vec3b v = lab.at<cv::Vec3b>(0, 0);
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
    cv::Mat region = dst(rect);
    const cv::Mat m = mask(rect);
    cv::Mat &lab = ws.lab, &alpha = ws.alpha, &chan = ws.chan, &delta = ws.delta, &touched = ws.touched;
    std::vector<cv::Mat> &planes = ws.planes;
    cv::cvtColor(region, lab, cv::COLOR_BGR2Lab);
    cv::split(lab, planes);
    m.convertTo(alpha, CV_32F, strength / 255.0);
    const uchar targets[2] = {targetA, targetB};
    for (int i = 0; i < 2; ++i) {
        // x + alpha * (target - x) = x * (1 - alpha) + alpha * target
        planes[1 + i].convertTo(chan, CV_32F);
        cv::subtract(cv::Scalar(targets[i]), chan, delta);
        cv::multiply(delta, alpha, delta);
        cv::add(chan, delta, chan);
        chan.convertTo(planes[1 + i], CV_8U);
    }
    cv::merge(planes, lab);
    cv::cvtColor(lab, ws.bgr, cv::COLOR_Lab2BGR);
    // The Lab round trip alone shifts colours by a level here and there; writing back only
    // under the mask keeps the rectangle from showing as a faint box.
    cv::compare(m, 0, touched, cv::CMP_GT);
    ws.bgr.copyTo(region, touched);
}

} // namespace beauty
