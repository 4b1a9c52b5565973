#pragma once

#include "beauty/BeautyEngine.h"
#include "beauty/BeautyTypes.h"
#include "beauty/EffectSupport.h"
#include "support/SyntheticFace.h"

#include <QCoreApplication>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace test {

// The effects write their skip and tick lines at most once a second and the engine averages its
// timing over 60 frames; every case starts with the gates open and the averages empty, so that
// it sees its own lines even when earlier cases ran in the same process.
class ReopenGatesPerCase : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo &) override
    {
        beauty::reopenDiagnosticGatesForTesting();
        BeautyEngine::resetPerformanceCountersForTesting();
    }
};

inline const bool kGatesReopenPerCase = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ReopenGatesPerCase);
    return true;
}();

inline beauty::EffectContext contextFor(const SyntheticFace &face, int tier = 1)
{
    beauty::EffectContext ctx;
    ctx.frame = face.image;
    ctx.landmarks = face.landmarks;
    ctx.frameSize = face.image.size();
    ctx.tier = tier;
    ctx.parse = face.parse;
    return ctx;
}

inline beauty::EffectParams withStrength(float s, float s2 = 0.0f)
{
    beauty::EffectParams p;
    p.strength = s;
    p.strength2 = s2;
    return p;
}

// Number of pixels outside `keep` where the two images differ.
inline int changedOutside(const cv::Mat &a, const cv::Mat &b, const cv::Rect &keep)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    cv::Mat any;
    cv::transform(diff, any, cv::Matx13f(1, 1, 1));
    any.convertTo(any, CV_8U);
    if (!keep.empty())
        any(keep).setTo(0);
    return cv::countNonZero(any);
}

inline int changedPixels(const cv::Mat &a, const cv::Mat &b) { return changedOutside(a, b, cv::Rect()); }

// The largest change of any one channel between a and b where `where` is non-zero, and its place.
inline double largestChange(const cv::Mat &a, const cv::Mat &b, const cv::Mat &where, cv::Point *at = nullptr)
{
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    std::vector<cv::Mat> planes;
    cv::split(diff, planes);
    cv::Mat worst = planes[0];
    for (size_t i = 1; i < planes.size(); ++i)
        worst = cv::max(worst, planes[i]);
    worst.setTo(0, ~where);
    double largest = 0;
    cv::minMaxLoc(worst, nullptr, &largest, nullptr, at);
    return largest;
}

inline beauty::FaceParseMasks deepCopy(const beauty::FaceParseMasks &m)
{
    beauty::FaceParseMasks c;
    c.valid = m.valid;
    for (size_t i = 0; i < m.masks.size(); ++i)
        c.masks[i] = m.masks[i].clone();
    return c;
}

inline bool sameMasks(const beauty::FaceParseMasks &a, const beauty::FaceParseMasks &b)
{
    for (size_t i = 0; i < a.masks.size(); ++i) {
        if (a.masks[i].empty() != b.masks[i].empty())
            return false;
        if (!a.masks[i].empty() && cv::norm(a.masks[i], b.masks[i], cv::NORM_INF) != 0)
            return false;
    }
    return a.valid == b.valid;
}

inline cv::Scalar labAt(const cv::Mat &bgr, cv::Point p)
{
    cv::Mat px = bgr(cv::Rect(p, cv::Size(1, 1))).clone();
    cv::Mat lab;
    cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
    const cv::Vec3b v = lab.at<cv::Vec3b>(0, 0);
    return {double(v[0]), double(v[1]), double(v[2])};
}

inline double lumaStdDev(const cv::Mat &bgr, const cv::Rect &r)
{
    cv::Mat grey;
    cv::cvtColor(bgr(r), grey, cv::COLOR_BGR2GRAY);
    cv::Scalar mean, sd;
    cv::meanStdDev(grey, mean, sd);
    return sd[0];
}

// Keeps `before` and `after` side by side as pictures/NAME.png beside the test executable, cut to
// `area` and enlarged `zoom` times, so that a person can look at what an effect did to a fixture.
// Nothing reads it back.
inline void keepPicture(const std::string &name, const cv::Mat &before, const cv::Mat &after, cv::Rect area = {},
                        int zoom = 1)
{
    const cv::Rect whole(0, 0, before.cols, before.rows);
    area = area.empty() ? whole : area & whole;
    cv::Mat pair;
    cv::hconcat(before(area), after(area), pair);
    if (zoom > 1)
        cv::resize(pair, pair, cv::Size(), zoom, zoom, cv::INTER_NEAREST);
    const std::filesystem::path dir =
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "pictures";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    EXPECT_TRUE(cv::imwrite((dir / (name + ".png")).string(), pair)) << name;
}

} // namespace test
