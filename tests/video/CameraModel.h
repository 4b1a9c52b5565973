#pragma once

// Cameras as they come, for the recorder's time line: a rate that changes over time, times uneven
// by a few milliseconds, now and then one that comes late or none at all, a clock of the camera's
// own a little off the host's, and a capture format that may name another rate than the camera
// delivers. The times are on the host's clock, as the kernel stamps them.

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace videotest {

struct CameraShot {
    qint64 arrivalUs; // from the start of the recording
    qint64 sourceUs;  // the camera's time; -1: none
    // The camera's count of the picture from the first it took: pictures never delivered leave
    // their numbers out, so that another run of the same camera can tell which picture this is.
    int picture = 0;
};

struct CameraModel {
    std::string name;
    double formatFps = 30; // the rate the capture format names (0: not known)
    // The rate the camera delivers `s` seconds in (on its own clock).
    std::function<double(double s)> fps = [](double) { return 30.0; };
    double unevenMs = 0;     // standard deviation of the times about the camera's pace
    double clockPpm = 0;     // the camera's clock against the host's: positive runs fast
    int strayOneIn = 0;      // one time in this many comes late, by strayFromMs to strayToMs
    double strayFromMs = 20, strayToMs = 40;
    int missingEvery = 0;    // every this many-th picture has no time
    double missingShare = 0; // or each picture by this chance
    double latencyMs = 5;    // from the time to the arrival
    // The first picture is handed over this much late (a USB pair at the start, a first picture
    // held while the exposure settles); those taken meanwhile follow right behind it, or were never
    // delivered where `lostWhileFirstLate`.
    double firstLateMs = 0;
    bool lostWhileFirstLate = false;
    double seconds = 60;
};

// A rate that moves from `from` to `to` over `overS` seconds, starting at `atS`, and back the same
// way `holdS` seconds later (auto exposure lengthening the frame time in the dark and back).
inline std::function<double(double)> rampAndBack(double from, double to, double atS, double overS, double holdS)
{
    return [=](double s) {
        const double up = std::clamp((s - atS) / overS, 0.0, 1.0);
        const double down = std::clamp((s - atS - overS - holdS) / overS, 0.0, 1.0);
        const double share = up - down;
        // The frame time changes evenly, not the rate.
        return 1.0 / (1.0 / from + share * (1.0 / to - 1.0 / from));
    };
}

// A rate that wobbles between `low` and `high` with the period `periodS`.
inline std::function<double(double)> wobble(double low, double high, double periodS)
{
    return [=](double s) {
        const double share = 0.5 - 0.5 * std::cos(2 * M_PI * s / periodS);
        return 1.0 / (1.0 / high + share * (1.0 / low - 1.0 / high));
    };
}

inline std::vector<CameraShot> shoot(const CameraModel &model, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> uneven(0.0, model.unevenMs * 1000);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<qint64> base(0, 100'000'000'000);
    const qint64 clockBase = base(random); // where the host's clock stood at the recording's start
    const double firstS = 0.05 + 0.1 * unit(random);
    std::vector<CameraShot> shots;
    qint64 lastTime = -1;
    qint64 lastArrival = -1;
    int index = 0;
    for (double s = firstS; s < model.seconds; s += 1.0 / model.fps(s), ++index) {
        const double hostUs = s * 1e6 / (1.0 + model.clockPpm * 1e-6);
        double offUs = model.unevenMs > 0 ? uneven(random) : 0.0;
        // Unevenness comes from the way to the host: a time never runs ahead of the capture by
        // much more than its usual scatter, but one may come late.
        if (model.strayOneIn > 0 && unit(random) * model.strayOneIn < 1.0)
            offUs += 1000 * (model.strayFromMs + unit(random) * (model.strayToMs - model.strayFromMs));
        qint64 time = qint64(std::llround(hostUs + offUs));
        if (lastTime >= 0)
            time = std::max(time, lastTime + 1'000); // the clock never runs backwards
        lastTime = time;
        qint64 arrival = time + qint64(model.latencyMs * 1000);
        if (shots.empty())
            arrival += qint64(model.firstLateMs * 1000);
        else if (model.lostWhileFirstLate && arrival < shots.front().arrivalUs)
            continue;
        if (lastArrival >= 0)
            arrival = std::max(arrival, lastArrival + 200);
        lastArrival = arrival;
        const bool missing = (model.missingEvery > 0 && index % model.missingEvery == model.missingEvery - 1)
            || (model.missingShare > 0 && unit(random) < model.missingShare);
        shots.push_back({arrival, missing ? -1 : clockBase + time, index});
    }
    return shots;
}

// One camera of many, drawn from `seed`: its rate (that its format names, or another), a rate that
// changes now and then, unevenness, stray and missing times, a clock off the host's.
inline CameraModel drawCamera(unsigned seed, double seconds)
{
    std::mt19937 random(seed * 2654435761u + 12345u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto pick = [&](std::initializer_list<double> values) {
        return *(values.begin() + std::size_t(unit(random) * double(values.size())) % values.size());
    };
    CameraModel model;
    model.seconds = seconds;
    const double delivered = pick({15, 24, 25, 30, 30, 30, 50, 60, 60});
    model.formatFps = delivered;
    if (unit(random) < 0.3) // the format names another rate than the camera runs
        model.formatFps = delivered > 30 ? 30 : pick({30, 60});
    const double kind = unit(random);
    if (kind < 0.25) {
        const double to = delivered * pick({0.5, 0.67, 0.8});
        const double at = 1 + unit(random) * seconds / 2;
        model.fps = rampAndBack(delivered, to, at, 0.3 + unit(random), unit(random) * seconds / 3);
    } else if (kind < 0.4) {
        model.fps = wobble(delivered * pick({0.67, 0.8}), delivered, 1 + 4 * unit(random));
    } else {
        model.fps = [delivered](double) { return delivered; };
    }
    const double period = 1000 / delivered;
    model.unevenMs = unit(random) < 0.2 ? 0 : unit(random) * std::min(12.0, 0.3 * period);
    model.clockPpm = unit(random) < 0.5 ? (unit(random) - 0.5) * 200 : (unit(random) - 0.5) * 20000;
    model.strayOneIn = int(pick({0, 300}));
    model.strayFromMs = 0.6 * period;
    model.strayToMs = 1.2 * period;
    if (unit(random) < 0.3) {
        if (unit(random) < 0.5)
            model.missingEvery = int(pick({3, 10, 30}));
        else
            model.missingShare = pick({0.02, 0.1});
    }
    model.latencyMs = 2 + unit(random) * 30;
    if (unit(random) < 0.2) { // the first picture handed over late
        model.firstLateMs = pick({33, 100, 250});
        model.lostWhileFirstLate = unit(random) < 0.5;
    }
    model.name = "seed " + std::to_string(seed);
    return model;
}

// The places the camera's times give on the recording's clock: a picture's camera time plus the
// smallest distance from a time to its arrival the camera showed (the way to the host at its
// quickest, so a picture handed over late is not the measure); a picture without a time has its
// arrival. In microseconds.
inline std::vector<double> cameraPlaces(const std::vector<CameraShot> &shots)
{
    qint64 offset = std::numeric_limits<qint64>::max();
    for (const CameraShot &shot : shots) {
        if (shot.sourceUs >= 0)
            offset = std::min(offset, shot.arrivalUs - shot.sourceUs);
    }
    std::vector<double> places;
    for (const CameraShot &shot : shots)
        places.push_back(double(shot.sourceUs >= 0 ? shot.sourceUs + offset : shot.arrivalUs));
    return places;
}

// Keeping the pictures of every second near their times costs now and then a picture that a grid
// free to let them sit late for good would keep: one at the end of a camera faster than the grid,
// and where uneven times make them seem a little past half a tick late.
constexpr int kMeanPricePictures = 5;

struct KeptPicture {
    std::size_t picture;
    double place; // in any unit
    double off;   // where it was kept minus its place, in ticks
};

struct SecondMean {
    double mean = 0; // signed: late is positive
    std::size_t picture = 0; // the first of that second
};

// The second of kept pictures (`second` long in the places' unit, wholly within the recording)
// whose mean distance from their places is the largest.
inline SecondMean worstSecondMean(const std::vector<KeptPicture> &kept, double second)
{
    SecondMean worst;
    double sum = 0;
    for (std::size_t from = 0, to = 0; !kept.empty() && kept.back().place - kept[from].place >= second;
         sum -= kept[from++].off) {
        for (; to < kept.size() && kept[to].place < kept[from].place + second; ++to)
            sum += kept[to].off;
        const double mean = sum / double(to - from);
        if (std::abs(mean) > std::abs(worst.mean))
            worst = {mean, kept[from].picture};
    }
    return worst;
}

} // namespace videotest
