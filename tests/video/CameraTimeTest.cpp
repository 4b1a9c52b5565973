// Cameras as they come, through the recorder's time line and frame grid: every picture kept sits
// within a tick and a half of the place its own camera time gives, over any second the kept
// pictures sit within half a tick of their places on average, and no more pictures are left out
// than the grid's rate makes necessary.

#include "CameraModel.h"
#include "video/FrameGrid.h"
#include "video/FrameTimeline.h"
#include "video/RecordingEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <sstream>

using namespace videotest;

namespace {

constexpr double kReachTicks = 1.5;
constexpr qint64 kSettledUs = 500'000;

// How far the kept pictures of any second may sit from their camera times on average: half a tick,
// a twentieth more for where a second is counted from, and four standard errors of the second's
// uneven times, which leave a camera whose ticks fall half a tick from its times on either side of
// that by turns, whatever the grid does.
double meanReachTicks(const CameraModel &model)
{
    const double gridFps = RecordingEncoder::gridRateFor(30, model.formatFps);
    const double perSecond = std::min(gridFps, model.fps(0));
    return 0.55 + 4 * (model.unevenMs * gridFps / 1000) / std::sqrt(perSecond);
}

struct Placing {
    std::size_t pictures = 0;
    int kept = 0;
    // The most pictures any choice of ticks keeps within kReachTicks of their places, starting at
    // the recording's first tick: those the rate does not leave room for are left out by any.
    int mostKeepable = 0;
    double worstTicks = 0; // the farthest a kept picture sits from its place, after kSettledUs
    std::size_t worstPicture = 0;
    // The farthest the kept pictures of any second after kSettledUs sit from their places on
    // average (signed: late is positive), and the picture that second starts with.
    double worstMeanTicks = 0;
    std::size_t worstMeanPicture = 0;
    double meanTicks = 0; // where the kept pictures after kSettledUs sit on average (late: positive)
    // Moments a tick long that the camera took more than one picture of, after kSettledUs, none
    // of them kept: a flash lasting a tick that the file would not show.
    int lostMoments = 0;
    std::size_t firstLostMoment = 0;
};

// The camera's pictures through the time line and the grid, as the recorder hands them on.
// `takenUs`: when each was taken, where known.
Placing place(const std::vector<CameraShot> &shots, double formatFps, const std::vector<qint64> &takenUs = {})
{
    const double gridFps = RecordingEncoder::gridRateFor(30, formatFps);
    const double tickUs = 1e6 / gridFps;
    FrameTimeline timeline(gridFps, formatFps);
    FrameGrid grid(tickUs);
    Placing result;
    result.pictures = shots.size();
    qint64 firstTick = LLONG_MIN;
    std::vector<double> places = cameraPlaces(shots);
    for (double &at : places)
        at /= tickUs;
    std::vector<KeptPicture> kept;
    std::vector<bool> keptAt(shots.size(), false);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const CameraShot &shot = shots[i];
        const FrameTimeline::Placed placed = timeline.placement(shot.arrivalUs, shot.sourceUs);
        timeline.accept(placed.atUs, shot.sourceUs, shot.arrivalUs);
        const qint64 tick = grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                                         placed.frameLateByArrival, placed.paceStepUs);
        if (tick == FrameGrid::kLeftOut)
            continue;
        if (firstTick == LLONG_MIN)
            firstTick = tick;
        keptAt[i] = true;
        ++result.kept;
        const double off = double(tick) - places[i];
        if (shot.arrivalUs >= kSettledUs)
            kept.push_back({i, places[i], off});
        if (shot.arrivalUs >= kSettledUs && std::abs(off) > result.worstTicks) {
            result.worstTicks = std::abs(off);
            result.worstPicture = i;
        }
    }
    for (const KeptPicture &picture : kept)
        result.meanTicks += picture.off / double(kept.size());
    const SecondMean second = worstSecondMean(kept, gridFps);
    result.worstMeanTicks = second.mean;
    result.worstMeanPicture = second.picture;
    for (std::size_t i = 0; i < takenUs.size() && i < shots.size(); ++i) {
        if (shots[i].arrivalUs < kSettledUs)
            continue;
        std::size_t end = i;
        bool shown = false;
        for (; end < takenUs.size() && end < shots.size() && double(takenUs[end] - takenUs[i]) < tickUs; ++end)
            shown = shown || keptAt[end];
        if (!shown && end - i > 1 && result.lostMoments++ == 0)
            result.firstLostMoment = i;
    }
    // The earliest free tick within reach for each picture in turn keeps the most of them.
    qint64 taken = LLONG_MIN;
    for (double at : places) {
        const qint64 earliest = std::max(qint64(std::ceil(at - kReachTicks)), taken == LLONG_MIN ? firstTick : taken + 1);
        if (earliest <= qint64(std::floor(at + kReachTicks))) {
            taken = earliest;
            ++result.mostKeepable;
        }
    }
    return result;
}

std::string describe(const CameraModel &model, const Placing &p)
{
    std::ostringstream text;
    text << model.name << ": format " << model.formatFps << ", " << model.fps(0) << " fps at first, uneven "
         << model.unevenMs << " ms, clock " << model.clockPpm << " ppm, one stray in " << model.strayOneIn
         << ", missing every " << model.missingEvery << " or " << model.missingShare << "; " << p.kept << " of "
         << p.pictures << " kept, " << p.mostKeepable << " keepable, worst " << p.worstTicks << " ticks at picture "
         << p.worstPicture << ", worst second " << p.worstMeanTicks << " ticks on average from picture "
         << p.worstMeanPicture << ", " << p.lostMoments << " moments of a tick with no picture kept, the first at picture "
         << p.firstLostMoment;
    return text.str();
}

// When each picture of the camera was taken: its times without unevenness, strays or gaps.
std::vector<qint64> takenTimes(CameraModel model, unsigned seed)
{
    model.unevenMs = 0;
    model.strayOneIn = 0;
    model.missingEvery = 0;
    model.missingShare = 0;
    std::vector<qint64> taken;
    for (const CameraShot &shot : shoot(model, seed))
        taken.push_back(shot.sourceUs);
    return taken;
}

// ---- The cameras people use -------------------------------------------------------------------

std::function<double(double)> steady(double fps)
{
    return [fps](double) { return fps; };
}

CameraModel camera(const char *name, double formatFps, std::function<double(double)> fps, double unevenMs = 0)
{
    CameraModel model;
    model.name = name;
    model.formatFps = formatFps;
    model.fps = std::move(fps);
    model.unevenMs = unevenMs;
    return model;
}

CameraModel with(CameraModel model, const std::function<void(CameraModel &)> &change)
{
    change(model);
    return model;
}

struct CameraRow {
    CameraModel model;
    unsigned seed;
};

void PrintTo(const CameraRow &row, std::ostream *os)
{
    *os << row.model.name << " seed " << row.seed;
}

class CameraRowTest : public ::testing::TestWithParam<CameraRow> {};

TEST_P(CameraRowTest, KeptPicturesSitWithinATickAndAHalfOfTheirCameraTimes)
{
    const CameraRow &row = GetParam();
    const Placing p = place(shoot(row.model, row.seed), row.model.formatFps, takenTimes(row.model, row.seed));
    RecordProperty("worst_ticks_x100", int(std::lround(p.worstTicks * 100)));
    RecordProperty("left_out", int(p.pictures) - p.kept);
    RecordProperty("worst_second_ticks_x100", int(std::lround(p.worstMeanTicks * 100)));
    EXPECT_LE(p.worstTicks, kReachTicks + 1e-9) << describe(row.model, p);
    EXPECT_LE(std::abs(p.worstMeanTicks), meanReachTicks(row.model)) << describe(row.model, p);
    EXPECT_LE(p.mostKeepable - p.kept, int(p.pictures / 1000) + kMeanPricePictures) << describe(row.model, p);
    // Where the times scatter by a third of the camera's period, which of two pictures is nearer a
    // tick is now and then not known; a choice by the times as they come lost one moment in 27.
    EXPECT_LE(p.lostMoments * 500, int(p.pictures)) << describe(row.model, p);
}

std::vector<CameraRow> issueCameras()
{
    const std::vector<CameraModel> cameras = {
        // Auto exposure lengthening the frame time from 30 to 15 fps over a second, and back.
        camera("ExposureHalvesTheRateAndBack", 30, rampAndBack(30, 15, 10, 1, 10)),
        camera("RateWobbles30To20", 30, wobble(20, 30, 3)),
        // The format names 30 and the camera delivers 60, as on Linux where a size's rates are
        // one span that streams at its top; and the other way round.
        camera("Format30Delivers60", 30, steady(60)),
        camera("Format30Delivers60Uneven5Ms", 30, steady(60), 5),
        camera("Format60Delivers30", 60, steady(30)),
        camera("Format30Delivers24", 30, steady(24)),
        camera("Format30Delivers25", 30, steady(25)),
        camera("Steady30Uneven5Ms", 30, steady(30), 5),
        with(camera("Steady30Uneven5MsOneStrayIn300", 30, steady(30), 5), [](CameraModel &m) { m.strayOneIn = 300; }),
        with(camera("HalfAnHourUneven4MsClock50PpmOff", 30, steady(30), 4),
             [](CameraModel &m) {
                 m.clockPpm = 50;
                 m.seconds = 1800;
             }),
        with(camera("ClockOnePercentFast", 30, steady(30), 3), [](CameraModel &m) { m.clockPpm = 10'000; }),
        with(camera("ClockHalfAPercentFast", 30, steady(30), 3), [](CameraModel &m) { m.clockPpm = 5'000; }),
        with(camera("Uneven12MsEveryTenthWithoutTime", 30, steady(30), 12), [](CameraModel &m) { m.missingEvery = 10; }),
        // The first picture handed over late, then on time: a USB pair at the start, a first
        // picture held while the exposure settles (the pictures meanwhile never delivered, or
        // following right behind it).
        with(camera("FirstPicture33MsLate", 30, steady(30), 2), [](CameraModel &m) { m.firstLateMs = 33; }),
        with(camera("FirstPictureHeld100Ms", 30, steady(30), 2),
             [](CameraModel &m) {
                 m.firstLateMs = 100;
                 m.lostWhileFirstLate = true;
             }),
        with(camera("FirstPictureHeld250Ms", 30, steady(30), 2),
             [](CameraModel &m) {
                 m.firstLateMs = 250;
                 m.lostWhileFirstLate = true;
             }),
        with(camera("FirstPictureHeld250MsTheRestBehindIt", 30, steady(30), 2), [](CameraModel &m) { m.firstLateMs = 250; }),
        with(camera("FirstPictureHeld250MsEveryTenthWithoutTime", 30, steady(30), 2),
             [](CameraModel &m) {
                 m.firstLateMs = 250;
                 m.lostWhileFirstLate = true;
                 m.missingEvery = 10;
             }),
        with(camera("FirstPictureHeld100MsAt60", 60, steady(60), 2),
             [](CameraModel &m) {
                 m.firstLateMs = 100;
                 m.lostWhileFirstLate = true;
             }),
    };
    std::vector<CameraRow> rows;
    for (const CameraModel &model : cameras) {
        for (unsigned seed : {1u, 2u, 3u})
            rows.push_back({model, seed});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraRowTest, ::testing::ValuesIn(issueCameras()),
                         [](const auto &info) { return info.param.model.name + "Seed" + std::to_string(info.param.seed); });

// ---- Cameras drawn at random ------------------------------------------------------------------

// Each case runs a block of draws, a minute each.
class CameraDrawTest : public ::testing::TestWithParam<unsigned> {};

constexpr unsigned kDrawsPerCase = 125;

TEST_P(CameraDrawTest, EveryDrawKeepsItsPicturesNearTheirTimes)
{
    long pictures = 0, needless = 0;
    int beyondMean = 0, lostMoments = 0;
    for (unsigned seed = GetParam() * kDrawsPerCase; seed < (GetParam() + 1) * kDrawsPerCase; ++seed) {
        const CameraModel model = drawCamera(seed, 60);
        const Placing p = place(shoot(model, seed), model.formatFps, takenTimes(model, seed));
        lostMoments += p.lostMoments;
        EXPECT_LE(p.worstTicks, kReachTicks + 1e-9) << describe(model, p);
        EXPECT_LE(std::abs(p.worstMeanTicks), 1.0) << describe(model, p);
        if (std::abs(p.worstMeanTicks) > meanReachTicks(model))
            ++beyondMean;
        EXPECT_LE(p.mostKeepable - p.kept, int(p.pictures / 1000) + kMeanPricePictures) << describe(model, p);
        pictures += long(p.pictures);
        needless += p.mostKeepable - p.kept;
    }
    RecordProperty("needlessly_left_out", int(needless));
    RecordProperty("draws_beyond_half_a_tick", beyondMean);
    RecordProperty("moments_lost", lostMoments);
    EXPECT_LE(needless * 1000, pictures) << needless << " of " << pictures << " pictures left out needlessly";
    // A second of pictures beyond half a tick (and its unevenness) on average: a rate that changes
    // or a clock that drifts while its times scatter. One draw in ten at most.
    EXPECT_LE(beyondMean * 10, int(kDrawsPerCase)) << beyondMean << " draws";
}

INSTANTIATE_TEST_SUITE_P(Blocks, CameraDrawTest, ::testing::Range(0u, 8u));

// ---- Cameras a little more than twice as fast as the grid ---------------------------------------

// Its pictures come a little earlier tick by tick, and the picture nearest each tick moves on to
// the next one now and then: kept by the one nearest, they sit as often early as late, a quarter
// tick at most. A grid that moves on only where the picture it keeps would sit half a tick late
// keeps them a quarter tick late on average, and a flash that many milliseconds after its click.
class TwiceTheGridTest : public ::testing::TestWithParam<CameraRow> {};

TEST_P(TwiceTheGridTest, KeepsThePictureNearestEachTick)
{
    const CameraRow &row = GetParam();
    const Placing p = place(shoot(row.model, row.seed), row.model.formatFps, takenTimes(row.model, row.seed));
    RecordProperty("mean_ticks_x100", int(std::lround(p.meanTicks * 100)));
    EXPECT_LE(std::abs(p.meanTicks), 0.1) << describe(row.model, p);
    EXPECT_LE(p.lostMoments * 500, int(p.pictures)) << describe(row.model, p);
}

std::vector<CameraRow> twiceTheGrid()
{
    std::vector<CameraRow> rows;
    for (double ppm : {5'000.0, 8'000.0, 10'000.0}) {
        for (double unevenMs : {0.0, 2.5}) {
            const std::string name = "Format30Delivers60Clock" + std::to_string(int(ppm)) + "PpmFastUneven"
                + std::to_string(int(unevenMs * 10)) + "Tenths";
            CameraModel model = with(camera(name.c_str(), 30, steady(60), unevenMs),
                                     [ppm](CameraModel &m) { m.clockPpm = ppm; });
            for (unsigned seed : {1u, 2u})
                rows.push_back({model, seed});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cameras, TwiceTheGridTest, ::testing::ValuesIn(twiceTheGrid()),
                         [](const auto &info) { return info.param.model.name + "Seed" + std::to_string(info.param.seed); });

} // namespace

// A picture without a time has only its arrival, which comes after it was taken by as long as its
// way took; a camera slower than the grid must not put it on the tick after its sound for that.
TEST(FrameGridTest, UntimedPictureOfASlowerCameraSitsAtItsPaceNotItsArrival)
{
    const double tickUs = 1e6 / 30;
    const qint64 periodUs = 41667; // 24 pictures a second
    FrameGrid grid(tickUs);
    for (qint64 i = 0; i < 40; ++i)
        ASSERT_NE(grid.tickFor(i * periodUs, i * periodUs, true), FrameGrid::kLeftOut);
    const qint64 takenUs = 40 * periodUs;
    const qint64 arrivalUs = takenUs + 26000;
    EXPECT_EQ(grid.tickFor(takenUs, arrivalUs, false), std::llround(double(takenUs) / tickUs));
}

// A picture without a time has only its arrival, which may come late (a time that came late on its
// way, handed on without it): it keeps the camera's pace, and is not drawn towards its arrival.
TEST(FrameTimelineTest, UntimedPictureKeepsThePaceNotItsLateArrival)
{
    const qint64 periodUs = 33333;
    const qint64 originUs = 7'000'000'000;
    FrameTimeline timeline(30, 30);
    for (qint64 i = 0; i < 40; ++i) {
        const FrameTimeline::Placed placed = timeline.placement(i * periodUs, originUs + i * periodUs);
        timeline.accept(placed.atUs, originUs + i * periodUs, i * periodUs);
    }
    const FrameTimeline::Placed untimed = timeline.placement(40 * periodUs + 8000, -1);
    EXPECT_NEAR(double(untimed.atUs), double(40 * periodUs), 1000.0);
}

// A picture without a time has only its arrival and its camera's pace, and never sits more than a
// tick before it was taken, or a flash on it would show well ahead of its sound; nor before its
// arrival, where an uneven way brought that earlier still. A camera whose rate falls faster than
// its pace's period learns (the exposure lengthening in the dark) has its pace forecast every
// picture a good share of a frame early, and the arrival is all there is to set against that. An
// uneven camera a little slower than the grid has its pictures take the tick after the last one,
// early by as much as their unevenness allows, one after another: a picture whose place is its
// pace's, not an uneven time, went more than a tick early with them.
// Nor does it sit after its arrival where its pace lags a rate that rises (the exposure shortening
// in the light, from half the rate back to the grid's): placed a tick after it came, each picture
// without a time pushed the timed one after it a tick on, and the pictures of half a second sat a
// tick and more after they were taken, a flash among them left out.
struct UntimedRow {
    const char *name;
    std::function<double(double)> fps;
    double unevenMs;
    double fromS; // the pictures taken from then on are looked at
    unsigned seed;
};

void PrintTo(const UntimedRow &row, std::ostream *os)
{
    *os << row.name << " seed " << row.seed;
}

class UntimedPictureTest : public ::testing::TestWithParam<UntimedRow> {
protected:
    struct Kept {
        int picture;
        bool timed;
        double arrivalUs;
        double takenUs;
        qint64 tick;
    };
    // The row's camera, every third picture without a time, through the time line and the grid: the
    // pictures kept that were taken from the row's moment on.
    std::vector<Kept> keptPictures() const
    {
        const UntimedRow &row = GetParam();
        CameraModel model = camera(row.name, 30, row.fps, row.unevenMs);
        model.missingEvery = 3;
        model.latencyMs = kLatencyMs;
        model.seconds = 20;
        CameraModel exact = model;
        exact.unevenMs = 0;
        exact.missingEvery = 0;
        const std::vector<CameraShot> shots = shoot(model, row.seed);
        const std::vector<CameraShot> taken = shoot(exact, row.seed);
        FrameTimeline timeline(30, 30);
        FrameGrid grid(kTickUs);
        std::vector<Kept> kept;
        for (const CameraShot &shot : shots) {
            const FrameTimeline::Placed placed = timeline.placement(shot.arrivalUs, shot.sourceUs);
            timeline.accept(placed.atUs, shot.sourceUs, shot.arrivalUs);
            const qint64 tick = grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs,
                                             placed.strayPaceUs, placed.frameLateByArrival, placed.paceStepUs);
            const double takenUs = double(taken[std::size_t(shot.picture)].arrivalUs) - kLatencyMs * 1000;
            if (tick != FrameGrid::kLeftOut && takenUs >= row.fromS * 1e6)
                kept.push_back({shot.picture, shot.sourceUs >= 0, double(shot.arrivalUs), takenUs, tick});
        }
        return kept;
    }
    static constexpr double kLatencyMs = 4;
    static constexpr double kTickUs = 1e6 / 30;
};

TEST_P(UntimedPictureTest, SitsNoMoreThanATickBeforeItWasTaken)
{
    double worstEarlyTicks = 0;
    int worstPicture = 0;
    for (const Kept &picture : keptPictures()) {
        if (picture.timed)
            continue;
        const double earlyTicks = (std::min(picture.takenUs, picture.arrivalUs) - double(picture.tick) * kTickUs) / kTickUs;
        if (earlyTicks > worstEarlyTicks) {
            worstEarlyTicks = earlyTicks;
            worstPicture = picture.picture;
        }
    }
    EXPECT_LE(worstEarlyTicks, 1.0) << "picture " << worstPicture;
}

// Over any half second the pictures sit within half a tick of when they were taken on average, and
// the camera's way to the program, which no time tells.
TEST_P(UntimedPictureTest, PicturesOfAnyHalfSecondSitWithinHalfATickOfWhenTheyWereTaken)
{
    std::vector<KeptPicture> kept;
    for (const Kept &picture : keptPictures()) {
        kept.push_back({std::size_t(picture.picture), picture.takenUs / kTickUs,
                        double(picture.tick) - picture.takenUs / kTickUs});
    }
    const SecondMean worst = worstSecondMean(kept, 0.5e6 / kTickUs);
    EXPECT_LE(std::abs(worst.mean), 0.5 + kLatencyMs * 1000 / kTickUs) << "from picture " << worst.picture;
}

std::vector<UntimedRow> untimedRows()
{
    std::vector<UntimedRow> rows;
    for (unsigned seed : {1u, 2u, 3u}) {
        // Half the rate from 3 s on.
        rows.push_back({"FallingRate", rampAndBack(30, 15, 2, 1, 60), 9.5, 3, seed});
        rows.push_back({"Steady27Uneven8Ms", steady(27), 8, 3, seed});
        rows.push_back({"Steady27Uneven10Ms", steady(27), 10, 3, seed});
    }
    // Half the rate from 2 s on, and back to the full rate seconds later; the pictures from then on.
    rows.push_back({"BackUpIn300Ms", rampAndBack(30, 15, 2, 0.3, 6), 4.5, 8.6, 1});
    rows.push_back({"BackUpIn300Ms", rampAndBack(30, 15, 2, 0.3, 6), 4.5, 8.6, 2});
    rows.push_back({"BackUpIn480Ms", rampAndBack(30, 15, 2, 0.48, 7.8), 4.66, 10.76, 3});
    rows.push_back({"BackUpIn480MsUneven7Ms", rampAndBack(30, 15, 2, 0.48, 7.8), 7, 10.76, 3});
    rows.push_back({"BackUpIn480MsUneven7Ms", rampAndBack(30, 15, 2, 0.48, 7.8), 7, 10.76, 5});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Cameras, UntimedPictureTest, ::testing::ValuesIn(untimedRows()),
                         [](const auto &info) { return std::string(info.param.name) + "Seed" + std::to_string(info.param.seed); });

// A steady camera's time that came late on its way, but clearly not a whole frame late (a slower
// rate's first picture or a lost frame would be that late, give or take the camera's unevenness),
// is a stray: the picture takes the tick it was taken on, and the picture after it, on time again,
// the next one. A tick left free for it would put every later picture late, and the grid would
// leave one out to catch up; one it took from the picture after would put that one a tick late.
TEST(FrameTimelineTest, StrayNotAWholeFrameLateTakesItsPacesTick)
{
    const double tickUs = 1e6 / 30;
    const double periodUs = 1e6 / 30;
    const qint64 originUs = 7'000'000'000;
    // Taken four tenths of a tick after the ticks: a stray late by most of a frame lands past the
    // half tick between its own and the next; one a little more than a frame late is still within
    // the tick and a half its own tick may be from its time.
    const auto takenUs = [&](int i) { return qint64(std::llround((i + 0.4) * periodUs)); };
    for (const double framesLate : {0.95, 0.975, 0.98, 1.03, 1.06}) {
        SCOPED_TRACE(framesLate);
        FrameTimeline timeline(30, 30);
        FrameGrid grid(tickUs);
        const auto tickOf = [&](qint64 arrivalUs, qint64 sourceUs) {
            const FrameTimeline::Placed placed = timeline.placement(arrivalUs, sourceUs);
            timeline.accept(placed.atUs, sourceUs, arrivalUs);
            return grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                                placed.frameLateByArrival, placed.paceStepUs);
        };
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(tickOf(takenUs(i), originUs + takenUs(i)), i);
        const qint64 strayUs = takenUs(40) + qint64(std::llround(framesLate * periodUs));
        EXPECT_EQ(tickOf(strayUs, originUs + strayUs), 40);
        // The camera's clock never runs backwards: a stray past the next picture's time holds that
        // one's time back to just after it.
        const qint64 nextUs = std::max(takenUs(41), strayUs + 1000);
        EXPECT_EQ(tickOf(nextUs, originUs + nextUs), 41);
    }
}

// A stray time more than a frame late on a camera at the grid's own rate, its pictures four tenths
// of a tick after their ticks: the tick its pace gives is more than a tick and a half before its own
// time, and the tick it takes is the next picture's. The camera frees no tick of its own, so one
// picture must go: the first one pushed off its tick goes at once, and the pictures after it keep
// their ticks. Moved on a tick late instead until the kept pictures of a second sat late on average,
// the one left out then, a second on, was now and then a flash's only picture.
class StrayOutOfReachTest : public ::testing::TestWithParam<std::tuple<double, double>> {};

TEST_P(StrayOutOfReachTest, OnePictureGoesAtOnceAndTheRestKeepTheirTicks)
{
    const auto [fps, framesLate] = GetParam();
    const double periodUs = 1e6 / fps;
    const qint64 originUs = 7'000'000'000;
    const auto takenUs = [&](int i) { return qint64(std::llround((i + 0.4) * periodUs)); };
    FrameTimeline timeline(fps, fps);
    FrameGrid grid(periodUs);
    const auto tickOf = [&](qint64 timeUs) {
        const FrameTimeline::Placed placed = timeline.placement(timeUs, originUs + timeUs);
        timeline.accept(placed.atUs, originUs + timeUs, timeUs);
        return grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                            placed.frameLateByArrival, placed.paceStepUs);
    };
    // Long enough for the grid to know the camera's rate to a thousandth of a tick.
    constexpr int kStray = 300;
    for (int i = 0; i < kStray; ++i)
        ASSERT_EQ(tickOf(takenUs(i)), i);
    qint64 lastUs = takenUs(kStray) + qint64(std::llround(framesLate * periodUs));
    tickOf(lastUs);
    int leftOut = 0, offTheirTicks = 0;
    for (int i = kStray + 1; i < kStray + 2 * int(fps); ++i) {
        // The camera's clock never runs backwards: the picture after the stray takes a time just
        // after it.
        lastUs = std::max(takenUs(i), lastUs + 1000);
        const qint64 tick = tickOf(lastUs);
        if (tick == FrameGrid::kLeftOut)
            ++leftOut;
        else if (i > kStray + 2 && tick != i)
            ++offTheirTicks;
    }
    EXPECT_EQ(leftOut, 1);
    EXPECT_EQ(offTheirTicks, 0) << "of the " << 2 * int(fps) - 3 << " pictures from the third after the stray";
}

INSTANTIATE_TEST_SUITE_P(Cameras, StrayOutOfReachTest,
                         ::testing::Combine(::testing::Values(30.0, 60.0), ::testing::Values(1.12, 1.16, 1.19)),
                         [](const auto &info) {
                             return std::to_string(int(std::get<0>(info.param))) + "FpsStray"
                                    + std::to_string(int(std::lround(std::get<1>(info.param) * 100))) + "HundredthsOfAFrameLate";
                         });

// A camera slower than the 30 fps grid, through the time line and the grid as the recorder hands
// its pictures on; the picture `at` is taken `afterTick` of a tick after a tick.
class SlowerCamera {
public:
    static constexpr double kTickUs = 1e6 / 30;

    SlowerCamera(double fps, int at, double afterTick)
        : m_periodUs(1e6 / fps), m_offsetUs(-std::fmod(at * m_periodUs, kTickUs) + afterTick * kTickUs + kTickUs),
          m_timeline(30, fps), m_grid(kTickUs)
    {
    }
    double periodUs() const { return m_periodUs; }
    qint64 takenUs(int i) const { return qint64(std::llround(i * m_periodUs + m_offsetUs)); }
    static qint64 nearestTick(qint64 us) { return std::llround(double(us) / kTickUs); }
    // The tick of a picture whose camera time is `timeUs`, handed over `latencyUs` after it.
    qint64 tickOf(qint64 timeUs, qint64 latencyUs = 0)
    {
        constexpr qint64 kOriginUs = 7'000'000'000;
        const FrameTimeline::Placed placed = m_timeline.placement(timeUs + latencyUs, kOriginUs + timeUs);
        m_timeline.accept(placed.atUs, kOriginUs + timeUs, timeUs + latencyUs);
        return m_grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                              placed.frameLateByArrival, placed.paceStepUs);
    }
    // The tick of a picture handed over at `arrivalUs` without a camera time.
    qint64 untimedTickOf(qint64 arrivalUs)
    {
        const FrameTimeline::Placed placed = m_timeline.placement(arrivalUs, -1);
        m_timeline.accept(placed.atUs, -1, arrivalUs);
        return m_grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                              placed.frameLateByArrival, placed.paceStepUs);
    }
    // Hands over the pictures before the `at`th, their times uneven by `unevenMs` (within two and a
    // half of that), the last of them on time, so that the tick before the `at`th is free.
    void unevenBefore(int at, double unevenMs, unsigned seed, qint64 latencyUs)
    {
        std::mt19937 random(seed);
        std::normal_distribution<double> uneven(0.0, unevenMs * 1000);
        const double limitUs = 2.5 * unevenMs * 1000;
        for (int i = 0; i < at; ++i) {
            const double offUs = i + 1 < at ? std::clamp(uneven(random), -limitUs, limitUs) : 0;
            tickOf(takenUs(i) + qint64(std::llround(offUs)), latencyUs);
        }
    }

private:
    double m_periodUs;
    double m_offsetUs;
    FrameTimeline m_timeline;
    FrameGrid m_grid;
};

// A camera slower than the grid takes the tick nearest its time. A time that came late on its way,
// clearly short of a frame or clearly past one (a stray), does not tell when its picture was taken;
// its pace does. On
// the tick after, it would push the picture after it a tick late too, and so on until the camera's
// next free tick: a flash a tick after its click. So does a picture without a time (a flash handed
// on without one) whose way took a little more than a frame: it arrives where a rate that halved
// would put it, but a camera whose times have shown no frame lost has not halved its rate for one
// arrival; half a tick back from that arrival it would sit a tick after its click.
struct SlowerStrayRow {
    double fps;
    double framesLate;
    bool untimed = false;
    double afterTick = 0.2; // how long after a tick the picture is taken, in ticks
};

void PrintTo(const SlowerStrayRow &row, std::ostream *os)
{
    *os << row.fps << " fps, " << row.framesLate << " frame late" << (row.untimed ? ", without a time" : "");
}

class SlowerStrayTest : public ::testing::TestWithParam<SlowerStrayRow> {};

TEST_P(SlowerStrayTest, StrayTakesTheTickItsPaceGives)
{
    const SlowerStrayRow &row = GetParam();
    // Taken a fifth of a tick after a tick: late by most of a frame, the time lands past the half
    // tick after it.
    const int strayAt = 45;
    SlowerCamera camera(row.fps, strayAt, row.afterTick);
    for (int i = 0; i < strayAt; ++i)
        ASSERT_EQ(camera.tickOf(camera.takenUs(i)), SlowerCamera::nearestTick(camera.takenUs(i))) << i;
    const qint64 strayUs = camera.takenUs(strayAt) + qint64(std::llround(row.framesLate * camera.periodUs()));
    EXPECT_EQ(row.untimed ? camera.untimedTickOf(strayUs) : camera.tickOf(strayUs),
              SlowerCamera::nearestTick(camera.takenUs(strayAt)));
    // The camera's clock never runs backwards: a stray time past the next picture's time holds that
    // one's time back to just after it.
    const qint64 clockUs = row.untimed ? 0 : strayUs + 1000;
    for (int i = strayAt + 1; i < strayAt + 8; ++i)
        EXPECT_EQ(camera.tickOf(std::max(camera.takenUs(i), clockUs)), SlowerCamera::nearestTick(camera.takenUs(i)))
            << i;
}

INSTANTIATE_TEST_SUITE_P(Cameras, SlowerStrayTest,
                         ::testing::Values(SlowerStrayRow{25, 0.75}, SlowerStrayRow{25, 0.9}, SlowerStrayRow{24, 0.8},
                                           SlowerStrayRow{20, 0.7}, SlowerStrayRow{25, 1.04},
                                           SlowerStrayRow{25, 1.05, true, 0.1}, SlowerStrayRow{25, 1.1, true, 0.1},
                                           SlowerStrayRow{24, 1.05, true, 0.1}),
                         [](const auto &info) {
                             return std::string(info.param.untimed ? "Untimed" : "") + std::to_string(int(info.param.fps))
                                 + "FpsLate" + std::to_string(int(std::lround(info.param.framesLate * 100)))
                                 + "Hundredths";
                         });

// An uneven camera slower than the grid: its times scatter about its pace by a good share of a
// tick, and now and then one comes late on its way by more than that scatter explains (by twice
// it, or by less after a time on the pace), yet too near the pace to be a stray. Its picture takes
// the tick nearest when it was taken, which the pace tells; by its own time it would sit a tick
// late, with its flash a tick after the click.
struct UnevenLateRow {
    double fps;
    double unevenMs;
    double lateMs;
};

void PrintTo(const UnevenLateRow &row, std::ostream *os)
{
    *os << row.fps << " fps uneven " << row.unevenMs << " ms, one " << row.lateMs << " ms late";
}

class UnevenLateTest : public ::testing::TestWithParam<UnevenLateRow> {};

TEST_P(UnevenLateTest, LateTimeTakesTheTickItsPaceGives)
{
    const UnevenLateRow &row = GetParam();
    // Taken a tenth of a tick after a tick: late by that much, the time lands past the half tick
    // after it.
    const int lateAt = 90;
    SlowerCamera camera(row.fps, lateAt, 0.1);
    constexpr qint64 kLatencyUs = 3000;
    camera.unevenBefore(lateAt, row.unevenMs, 7, kLatencyUs);
    const qint64 lateUs = camera.takenUs(lateAt) + qint64(std::llround(row.lateMs * 1000));
    EXPECT_EQ(camera.tickOf(lateUs, kLatencyUs), SlowerCamera::nearestTick(camera.takenUs(lateAt)));
    // And the picture after it, on time, the next one.
    EXPECT_EQ(camera.tickOf(camera.takenUs(lateAt + 1), kLatencyUs), SlowerCamera::nearestTick(camera.takenUs(lateAt + 1)));
}

INSTANTIATE_TEST_SUITE_P(Cameras, UnevenLateTest,
                         ::testing::Values(UnevenLateRow{25, 8, 22}, UnevenLateRow{25, 10, 24}, UnevenLateRow{24, 8, 20},
                                           UnevenLateRow{20, 6, 18}, UnevenLateRow{25, 10, 12}, UnevenLateRow{25, 10, 13},
                                           UnevenLateRow{25, 10, 14}, UnevenLateRow{20, 10, 13}, UnevenLateRow{20, 12, 14},
                                           UnevenLateRow{20, 12, 16}),
                         [](const auto &info) {
                             return std::to_string(int(info.param.fps)) + "FpsUneven"
                                 + std::to_string(int(info.param.unevenMs)) + "MsOne"
                                 + std::to_string(int(info.param.lateMs)) + "MsLate";
                         });

// An uneven camera slower than the grid, whose times have shown no frame lost: a time that came
// more than a frame late on its way is as uneven as any, and may land past a frame and a half. It is
// still a stray, brought back towards its pace. Taken for two frames lost, its picture sat after its
// own late time, two ticks after it was taken, and the pictures after it, their times held back
// behind it by the camera's clock, later still until one was left out.
struct LateStrayRow {
    double fps;
    double unevenMs;
    double framesLate;
};

void PrintTo(const LateStrayRow &row, std::ostream *os)
{
    *os << row.fps << " fps uneven " << row.unevenMs << " ms, one " << row.framesLate << " frames late";
}

class LateStrayTest : public ::testing::TestWithParam<LateStrayRow> {};

TEST_P(LateStrayTest, StrayPastAFrameAndAHalfStaysWithinATickOfItsPicture)
{
    const LateStrayRow &row = GetParam();
    const int strayAt = 90;
    SlowerCamera camera(row.fps, strayAt, 0.1);
    constexpr qint64 kLatencyUs = 3000;
    camera.unevenBefore(strayAt, row.unevenMs, 7, kLatencyUs);
    const qint64 strayUs = camera.takenUs(strayAt) + qint64(std::llround(row.framesLate * camera.periodUs()));
    // No further than the tick after the one it was taken on: it may still be a frame lost.
    EXPECT_LE(camera.tickOf(strayUs, kLatencyUs), SlowerCamera::nearestTick(camera.takenUs(strayAt)) + 1);
    for (int i = strayAt + 1; i < strayAt + 8; ++i) {
        const qint64 tick = camera.tickOf(std::max(camera.takenUs(i), strayUs + 1000), kLatencyUs);
        ASSERT_NE(tick, FrameGrid::kLeftOut) << i;
        EXPECT_LE(std::abs(tick - SlowerCamera::nearestTick(camera.takenUs(i))), 1) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, LateStrayTest,
                         ::testing::Values(LateStrayRow{25, 8, 1.55}, LateStrayRow{25, 10, 1.55},
                                           LateStrayRow{24, 11, 1.58}, LateStrayRow{20, 9, 1.52}),
                         [](const auto &info) {
                             return std::to_string(int(info.param.fps)) + "FpsUneven"
                                 + std::to_string(int(info.param.unevenMs)) + "MsOne"
                                 + std::to_string(int(std::lround(info.param.framesLate * 100))) + "HundredthsLate";
                         });

// An uneven camera slower than the grid hands a picture on without its time, and quickly: its
// arrival scatters as the camera's times do, and this one comes more than half a tick before the
// place its camera's pace gives it, just after a tick the picture before it left free. It takes the
// tick nearest when it was taken, which the pace tells; by its arrival it would sit a tick early,
// its flash a tick ahead of its click.
struct EarlyArrivalRow {
    double fps;
    double unevenMs;
    double earlyMs; // how much sooner than the camera's usual way its arrival came
};

void PrintTo(const EarlyArrivalRow &row, std::ostream *os)
{
    *os << row.fps << " fps uneven " << row.unevenMs << " ms, one without a time " << row.earlyMs << " ms early";
}

class EarlyArrivalTest : public ::testing::TestWithParam<EarlyArrivalRow> {};

TEST_P(EarlyArrivalTest, UntimedPictureKeepsNearItsPace)
{
    const EarlyArrivalRow &row = GetParam();
    // Taken a tenth of a tick after a tick, the tick before left free by the picture before.
    const int earlyAt = 90;
    SlowerCamera camera(row.fps, earlyAt, 0.1);
    constexpr qint64 kLatencyUs = 3000;
    camera.unevenBefore(earlyAt, row.unevenMs, 5, kLatencyUs);
    const qint64 arrivalUs = camera.takenUs(earlyAt) + kLatencyUs - qint64(std::llround(row.earlyMs * 1000));
    EXPECT_EQ(camera.untimedTickOf(arrivalUs), SlowerCamera::nearestTick(camera.takenUs(earlyAt)));
    // And the picture after it, on time, the tick nearest its own.
    EXPECT_EQ(camera.tickOf(camera.takenUs(earlyAt + 1), kLatencyUs),
              SlowerCamera::nearestTick(camera.takenUs(earlyAt + 1)));
}

INSTANTIATE_TEST_SUITE_P(Cameras, EarlyArrivalTest,
                         ::testing::Values(EarlyArrivalRow{15, 10, 24}, EarlyArrivalRow{15, 8, 24},
                                           EarlyArrivalRow{15, 12, 26}, EarlyArrivalRow{15, 12, 30}, EarlyArrivalRow{12, 10, 24}),
                         [](const auto &info) {
                             return std::to_string(int(info.param.fps)) + "FpsUneven"
                                 + std::to_string(int(info.param.unevenMs)) + "MsOneWithoutATime"
                                 + std::to_string(int(info.param.earlyMs)) + "MsEarly";
                         });

// A camera at 50 pictures a second whose auto exposure lengthens its frame time towards the grid's
// (30): it still has pictures to spare, and each picture keeps its nearest tick, the one whose
// tick the picture before took left out. Moved on to the next free tick instead, they drifted up
// to a tick and a half late, a flash that much after its click. At the grid's own rate none is
// left out. It does so as soon as the grid can tell the camera clearly faster (two and a half
// seconds of it): a dip three seconds into a recording was pushed on tick by tick, and both
// pictures of a flash found their ticks taken.
struct SlowingRow {
    double fps;
    int secondsAtFifty;
};

void PrintTo(const SlowingRow &row, std::ostream *os)
{
    *os << row.fps << " fps after " << row.secondsAtFifty << " s at 50";
}

class SlowingFasterCameraTest : public ::testing::TestWithParam<SlowingRow> {};

// How `count` pictures at `fps` from `ownUs` on sit on a 30 fps grid that has seen 50 fps for
// `secondsAtFifty` (8 s unless told).
struct KeptOnTheGrid {
    double worstOffTicks = 0;  // either way
    double worstLateTicks = 0; // after their own places
    int leftOut = 0;
};

// `paced`: each picture comes with its camera's period, as a time line whose pace knows the rate
// tells it.
KeptOnTheGrid keptAfterFifty(const std::vector<std::pair<double, int>> &runs, bool paced = false,
                             int secondsAtFifty = 8)
{
    const double tickUs = 1e6 / 30;
    FrameGrid grid(tickUs);
    double ownUs = 0;
    for (int i = 0; i < 50 * secondsAtFifty; ++i, ownUs += 20000)
        grid.tickFor(qint64(ownUs), qint64(ownUs), true, 0, -1, false, paced ? 20000 : 0);
    KeptOnTheGrid kept;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const double periodUs = 1e6 / runs[r].first;
        const bool counted = r + 1 == runs.size();
        for (int i = 0; i < runs[r].second; ++i, ownUs += periodUs) {
            const qint64 tick = grid.tickFor(qint64(ownUs), qint64(ownUs), true, 0, -1, false, paced ? periodUs : 0);
            if (!counted)
                continue;
            if (tick == FrameGrid::kLeftOut) {
                ++kept.leftOut;
                continue;
            }
            kept.worstOffTicks = std::max(kept.worstOffTicks, std::abs(double(tick) - ownUs / tickUs));
            kept.worstLateTicks = std::max(kept.worstLateTicks, double(tick) - ownUs / tickUs);
        }
    }
    return kept;
}

TEST_P(SlowingFasterCameraTest, KeepsItsPicturesOnTheirNearestTicks)
{
    const double fps = GetParam().fps;
    const KeptOnTheGrid kept = keptAfterFifty({{fps, 2 * int(fps)}}, false, GetParam().secondsAtFifty);
    // Half a tick, or a twentieth more where the next picture is not clearly nearer the tick.
    EXPECT_LE(kept.worstOffTicks, 0.55);
    // Two seconds at that rate have this many pictures the grid has no tick for.
    EXPECT_EQ(kept.leftOut, int(std::lround(2 * fps)) - 60);
}

std::vector<SlowingRow> slowingRows()
{
    std::vector<SlowingRow> rows;
    for (int seconds : {8, 3}) {
        for (double fps : {30.0, 32.0, 34.0, 36.0})
            rows.push_back({fps, seconds});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rates, SlowingFasterCameraTest, ::testing::ValuesIn(slowingRows()), [](const auto &info) {
    return std::to_string(int(info.param.fps)) + "FpsAfter" + std::to_string(info.param.secondsAtFifty) + "s";
});

// A camera that ran at 50 pictures a second for seconds, slowed under the grid's rate (30) in dim
// light, and speeds up past it again: from then on it has pictures to spare, and the tick each
// picture takes moves on by one while the pictures come less than a tick apart. The kept pictures
// of the last second, most from while it was slower, sat on their ticks; moved on tick by tick
// until they sat late on average, these drifted up to a tick and a half late first, a flash that
// much after its click. One left out as soon as they sit late past their nearest ticks keeps the
// rest within a tick of their times, and no more are left out.
class SpeedingUpAgainTest : public ::testing::TestWithParam<double> {};

TEST_P(SpeedingUpAgainTest, KeepsItsPicturesWithinATickOfTheirTimes)
{
    // Two seconds at 25, then a second at the row's rate.
    const KeptOnTheGrid kept = keptAfterFifty({{25.0, 50}, {GetParam(), int(GetParam())}});
    EXPECT_LE(kept.worstLateTicks, 1.0);
    // No more than the second has pictures the grid has no tick for.
    EXPECT_EQ(kept.leftOut, int(GetParam()) - 30);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpeedingUpAgainTest, ::testing::Values(34.0, 36.0, 40.0),
                         [](const auto &info) { return std::to_string(int(info.param)) + "Fps"; });

// The same camera dimmed to 25 pictures a second for eleven seconds: the step the grid learns over
// some seconds then holds the slow stretch, and shows no picture to spare for seconds after the
// camera is back at a faster rate than the grid's. Its pace, which follows the camera's times as
// they come, shows the new rate at once: the pictures pushed on tick by tick drifted a tick and a
// half late, and one out of reach then was a flash's first picture. Where the pace shows the camera
// clearly faster than the grid, one goes as soon as they sit late past their nearest ticks.
class SpeedingUpAfterALongDipTest : public ::testing::TestWithParam<double> {};

TEST_P(SpeedingUpAfterALongDipTest, KeepsItsPicturesWithinATickOfTheirTimes)
{
    const KeptOnTheGrid kept = keptAfterFifty({{25.0, 11 * 25}, {GetParam(), 2 * int(GetParam())}}, true);
    EXPECT_LE(kept.worstLateTicks, 1.0);
    EXPECT_EQ(kept.leftOut, 2 * int(GetParam()) - 60);
}

// Clearly faster than the grid by its pace (under 0.8 of a tick a picture): 40 fps and faster.
INSTANTIATE_TEST_SUITE_P(Rates, SpeedingUpAfterALongDipTest, ::testing::Values(40.0, 50.0, 60.0),
                         [](const auto &info) { return std::to_string(int(info.param)) + "Fps"; });

// An uneven camera whose rate changes (the exposure lengthening or shortening in the light): once
// the new rate has run a second and a half, the pace keeps to it again, and a time that came late
// on its way by more than the camera's unevenness explains takes the tick its pace gives, as on a
// camera that never changed. A pace whose period learns the new rate over many seconds forecasts
// every time late or early by a good share of a frame, and cannot tell a late one from its own lag:
// the picture sits by its late time, its flash a tick after its click.
struct ChangingRateRow {
    const char *name;
    double fromFps;
    double toFps;
    double overS; // 0: a step
    double unevenMs;
    double lateMs;
};

void PrintTo(const ChangingRateRow &row, std::ostream *os)
{
    *os << row.name;
}

class ChangingRateTest : public ::testing::TestWithParam<ChangingRateRow> {};

TEST_P(ChangingRateTest, LateTimeAfterTheChangeTakesTheTickItsPaceGives)
{
    const ChangingRateRow &row = GetParam();
    constexpr double kTickUs = 1e6 / 30;
    constexpr double kChangeS = 4;
    constexpr double kSettledS = kChangeS + 1.5;
    constexpr qint64 kOriginUs = 7'000'000'000;
    constexpr qint64 kLatencyUs = 3000;
    const auto fps = [&](double s) {
        const double share = row.overS > 0 ? std::clamp((s - kChangeS) / row.overS, 0.0, 1.0) : (s < kChangeS ? 0.0 : 1.0);
        return 1.0 / (1.0 / row.fromFps + share * (1.0 / row.toFps - 1.0 / row.fromFps));
    };
    // The first picture after the camera has settled that is taken early in its tick: by a time
    // late by most of a frame it would sit on the tick after. The camera starts where there is one.
    std::vector<double> takenUs;
    std::size_t lateAt = 0;
    for (double startS = 0.1; startS < 0.14 && lateAt == 0; startS += 0.001) {
        takenUs.clear();
        for (double s = startS; s < kSettledS + row.overS + 1; s += 1.0 / fps(s))
            takenUs.push_back(s * 1e6);
        for (std::size_t i = 0; i < takenUs.size() && lateAt == 0; ++i) {
            const double inTick = std::fmod(takenUs[i], kTickUs) / kTickUs;
            if (takenUs[i] >= (kSettledS + row.overS) * 1e6 && inTick > 0.05 && inTick < 0.2)
                lateAt = i;
        }
    }
    ASSERT_GT(lateAt, 0u);
    FrameTimeline timeline(30, row.fromFps);
    FrameGrid grid(kTickUs);
    const auto tickOf = [&](double timeUs) {
        const qint64 sourceUs = kOriginUs + qint64(std::llround(timeUs));
        const qint64 arrivalUs = qint64(std::llround(timeUs)) + kLatencyUs;
        const FrameTimeline::Placed placed = timeline.placement(arrivalUs, sourceUs);
        timeline.accept(placed.atUs, sourceUs, arrivalUs);
        return grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                            placed.frameLateByArrival, placed.paceStepUs);
    };
    std::mt19937 random(11);
    std::normal_distribution<double> uneven(0.0, row.unevenMs * 1000);
    const double limitUs = 2.5 * row.unevenMs * 1000;
    for (std::size_t i = 0; i < lateAt; ++i) {
        // The one before it on time, so that its tick is free.
        const double offUs = i + 1 < lateAt ? std::clamp(uneven(random), -limitUs, limitUs) : 0;
        tickOf(takenUs[i] + offUs);
    }
    const auto nearestTick = [&](std::size_t i) { return std::llround(takenUs[i] / kTickUs); };
    EXPECT_EQ(tickOf(takenUs[lateAt] + row.lateMs * 1000), nearestTick(lateAt));
    EXPECT_EQ(tickOf(takenUs[lateAt + 1]), nearestTick(lateAt + 1));
}

INSTANTIATE_TEST_SUITE_P(Cameras, ChangingRateTest,
                         ::testing::Values(ChangingRateRow{"Step25To20Uneven8Ms", 25, 20, 0, 8, 22},
                                           ChangingRateRow{"Step30To20Uneven6Ms", 30, 20, 0, 6, 18},
                                           ChangingRateRow{"Ramp20To25Uneven8Ms", 20, 25, 1, 8, 22},
                                           ChangingRateRow{"Ramp25To20Uneven6Ms", 25, 20, 1, 6, 18}),
                         [](const auto &info) { return std::string(info.param.name); });

// A camera whose rate falls faster than its pace's period learns (the exposure lengthening over a
// few tenths of a second) has its pace forecast every picture early. A picture without a time that
// arrives on time, less than a frame after that pace, looks like one that came late on its way,
// but the pace may as well be what is off: it takes the tick nearest when it was taken, which its
// arrival tells, not the pace's tick before that (a flash a tick ahead of its click).
struct RampRow {
    const char *name;
    double fromFps, toFps;
    double overS; // the ramp's length, from 2 s on
    double latencyMs;
    double atS; // the picture without a time: the one taken nearest this
};

void PrintTo(const RampRow &row, std::ostream *os)
{
    *os << row.name;
}

class RampUnderUntimedTest : public ::testing::TestWithParam<RampRow> {};

TEST_P(RampUnderUntimedTest, UntimedPictureTakesTheTickNearestWhenItWasTaken)
{
    const RampRow &row = GetParam();
    CameraModel model = camera(row.name, row.fromFps, rampAndBack(row.fromFps, row.toFps, 2, row.overS, 60));
    model.latencyMs = row.latencyMs;
    model.seconds = 2 + row.overS + 1.5;
    std::vector<CameraShot> shots = shoot(model, 1);
    const auto takenUs = [&](const CameraShot &shot) { return double(shot.arrivalUs) - row.latencyMs * 1000; };
    const auto untimed = std::min_element(shots.begin(), shots.end(), [&](const CameraShot &a, const CameraShot &b) {
        return std::abs(takenUs(a) - row.atS * 1e6) < std::abs(takenUs(b) - row.atS * 1e6);
    });
    untimed->sourceUs = -1;
    const double gridFps = RecordingEncoder::gridRateFor(30, row.fromFps);
    const double tickUs = 1e6 / gridFps;
    FrameTimeline timeline(gridFps, row.fromFps);
    FrameGrid grid(tickUs);
    for (auto shot = shots.begin(); shot != untimed; ++shot) {
        const FrameTimeline::Placed placed = timeline.placement(shot->arrivalUs, shot->sourceUs);
        timeline.accept(placed.atUs, shot->sourceUs, shot->arrivalUs);
        grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                     placed.frameLateByArrival, placed.paceStepUs);
    }
    const FrameTimeline::Placed placed = timeline.placement(untimed->arrivalUs, -1);
    EXPECT_EQ(grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                           placed.frameLateByArrival, placed.paceStepUs),
              std::llround(takenUs(*untimed) / tickUs));
}

INSTANTIATE_TEST_SUITE_P(Cameras, RampUnderUntimedTest,
                         ::testing::Values(RampRow{"Halves25Over300Ms", 25, 12.5, 0.3, 3, 2.17},
                                           RampRow{"Halves25Over300MsLater", 25, 12.5, 0.3, 3, 2.544},
                                           RampRow{"Halves24Over300MsSlowerWay", 24, 12, 0.3, 8, 2.56},
                                           RampRow{"Halves15Over600Ms", 15, 7.5, 0.6, 3, 2.237},
                                           RampRow{"Falls15To10Over600MsSlowerWay", 15, 10.05, 0.6, 8, 2.663}),
                         [](const auto &info) { return std::string(info.param.name); });

// The tick the last of `camera`'s pictures takes, each of them placed in turn as the recorder
// places them.
qint64 lastTick(const std::vector<CameraShot> &camera, double formatFps)
{
    const double gridFps = RecordingEncoder::gridRateFor(30, formatFps);
    FrameTimeline timeline(gridFps, formatFps);
    FrameGrid grid(1e6 / gridFps);
    qint64 tick = FrameGrid::kLeftOut;
    for (const CameraShot &shot : camera) {
        const FrameTimeline::Placed placed = timeline.placement(shot.arrivalUs, shot.sourceUs);
        timeline.accept(placed.atUs, shot.sourceUs, shot.arrivalUs);
        tick = grid.tickFor(placed.atUs, placed.ownUs, placed.timed, placed.slackUs, placed.strayPaceUs,
                            placed.frameLateByArrival, placed.paceStepUs);
    }
    return tick;
}

// When each of a camera's pictures was taken, on the recording's clock (the way to the program
// takes no time here).
std::vector<qint64> takenOnTheClock(const CameraModel &model, const std::vector<CameraShot> &shots, unsigned seed)
{
    std::vector<qint64> takenUs = takenTimes(model, seed);
    for (qint64 &us : takenUs)
        us -= shots.front().sourceUs - shots.front().arrivalUs;
    return takenUs;
}

// An uneven camera slower than the grid, whose times have shown no frame lost, gives one a whole
// frame late: a frame lost just before it, or a time that came late on its way, look alike until
// the next picture comes. Either way the picture sits no more than half a frame and half a tick
// from when it was taken, on average over the pictures it may happen to; by its own time it sat a
// whole frame late where the time had come late. A format that names a faster rate than the camera
// runs at makes its first steps look like frames lost, which none was.
struct WholeFrameRow {
    const char *name;
    double fps, formatFps, unevenMs;
};

void PrintTo(const WholeFrameRow &row, std::ostream *os)
{
    *os << row.name;
}

class WholeFrameLateTest : public ::testing::TestWithParam<WholeFrameRow> {
protected:
    // Six seconds of the row's camera, its times straight off the sensor.
    static CameraModel sixSeconds(const WholeFrameRow &row)
    {
        CameraModel model = camera(row.name, row.formatFps, steady(row.fps), row.unevenMs);
        model.latencyMs = 0;
        model.seconds = 6;
        return model;
    }

    // How far after it was taken each picture arriving from `fromUs` to `toUs` sits on average, in
    // ms, where its time came a frame late on its way and where the picture before it never came.
    struct Tie {
        double lateMs = 0, lostMs = 0;
        int count = 0;
    };
    static Tie tieBetween(const std::vector<CameraShot> &shots, const std::vector<qint64> &takenUs, qint64 fromUs,
                          qint64 toUs)
    {
        const WholeFrameRow &row = GetParam();
        const double tickUs = 1e6 / RecordingEncoder::gridRateFor(30, row.formatFps);
        const qint64 periodUs = qint64(std::llround(1e6 / row.fps));
        const auto lastOffMs = [&](const std::vector<CameraShot> &camera) {
            const qint64 tick = lastTick(camera, row.formatFps);
            EXPECT_NE(tick, FrameGrid::kLeftOut);
            return (double(tick) * tickUs - double(takenUs[std::size_t(camera.back().picture)])) / 1000;
        };
        Tie tie;
        for (std::size_t at = 1; at < shots.size(); ++at) {
            if (shots[at].arrivalUs < fromUs || shots[at].arrivalUs > toUs)
                continue;
            // Its time came a frame late on its way.
            std::vector<CameraShot> late(shots.begin(), shots.begin() + std::ptrdiff_t(at) + 1);
            late.back().sourceUs += periodUs;
            late.back().arrivalUs += periodUs;
            tie.lateMs += lastOffMs(late);
            // The picture before it never came.
            std::vector<CameraShot> lost(shots.begin(), shots.begin() + std::ptrdiff_t(at) + 1);
            lost.erase(lost.end() - 2);
            tie.lostMs += lastOffMs(lost);
            ++tie.count;
        }
        if (tie.count > 0) {
            tie.lateMs /= tie.count;
            tie.lostMs /= tie.count;
        }
        return tie;
    }

    // Half a frame and half a tick.
    static double reachMs()
    {
        const WholeFrameRow &row = GetParam();
        return (0.5 * 1e6 / row.fps + 0.5 * 1e6 / RecordingEncoder::gridRateFor(30, row.formatFps)) / 1000;
    }
};

TEST_P(WholeFrameLateTest, SitsWithinHalfAFrameOfWhenItWasTakenWhetherLostOrLate)
{
    const CameraModel model = sixSeconds(GetParam());
    const std::vector<CameraShot> shots = shoot(model, 3);
    const Tie tie = tieBetween(shots, takenOnTheClock(model, shots, 3), 3'000'000, 5'000'000);
    ASSERT_GT(tie.count, 20);
    EXPECT_LE(std::abs(tie.lateMs), reachMs()) << "a time that came a frame late";
    EXPECT_LE(std::abs(tie.lostMs), reachMs()) << "a frame lost just before";
}

// Frames are lost while the bus is busy, which passes, and a pace still learning an uneven camera
// may read frames lost where none were: times that showed some seven seconds before say no more of
// a time a whole frame late now than a camera that lost none. Taken for another frame lost, such a
// time sat a whole frame late wherever it had come late on its way (a 25 fps camera on a 30 fps
// grid: its flash 53 ms after its click, for a frame read as lost 24 s before).
TEST_P(WholeFrameLateTest, FramesLostSecondsBeforeLeaveTheTieAsItWas)
{
    CameraModel model = sixSeconds(GetParam());
    model.seconds = 12;
    std::vector<CameraShot> shots = shoot(model, 3);
    const std::vector<qint64> takenUs = takenOnTheClock(model, shots, 3);
    const auto at2s = std::find_if(shots.begin() + 1, shots.end(), [](const CameraShot &shot) {
        return shot.arrivalUs >= 2'000'000;
    });
    ASSERT_NE(at2s + 1, shots.end());
    shots.erase(at2s, at2s + 2);
    const Tie tie = tieBetween(shots, takenUs, 9'000'000, 11'000'000);
    ASSERT_GT(tie.count, 20);
    EXPECT_LE(std::abs(tie.lateMs), reachMs()) << "a time that came a frame late";
    EXPECT_LE(std::abs(tie.lostMs), reachMs()) << "a frame lost just before";
}

INSTANTIATE_TEST_SUITE_P(Cameras, WholeFrameLateTest,
                         ::testing::Values(WholeFrameRow{"Format60Delivers25Uneven4Ms", 25, 60, 4},
                                           WholeFrameRow{"Format60Delivers20Uneven5Ms", 20, 60, 5},
                                           WholeFrameRow{"Format30Delivers24Uneven5Ms", 24, 30, 5},
                                           WholeFrameRow{"Format30Delivers15Uneven8Ms", 15, 30, 8},
                                           WholeFrameRow{"Steady15Uneven8Ms", 15, 15, 8}),
                         [](const auto &info) { return std::string(info.param.name); });

// A camera uneven by a good quarter of its period, whose times have shown no frame lost, gives one
// a frame and a quarter late on its way: with its unevenness on top, the time lands anywhere from
// about a frame to two frames late, and the median of the camera's last steps strays from its rate
// by more than an eighth now and then. A frame lost and a time that came late look alike here, and
// the picture is to sit no later than a frame lost would put it, a frame and half a tick after it
// was taken, on average over the pictures it may happen to: wherever its time landed, not only where
// the pace happened to take it for a stray. Past a frame and a half it is still a stray: taken for
// two frames lost, those pictures sat after their own late times, 50 ms after they were taken on
// average.
struct UnevenStrayRow {
    const char *name;
    double fps, formatFps, unevenMs;
};

void PrintTo(const UnevenStrayRow &row, std::ostream *os)
{
    *os << row.name;
}

class UnevenStrayTest : public ::testing::TestWithParam<UnevenStrayRow> {};

TEST_P(UnevenStrayTest, TimeAFrameAndAQuarterLateSitsNoLaterThanAFrameLostWouldPutIt)
{
    const UnevenStrayRow &row = GetParam();
    const double gridFps = RecordingEncoder::gridRateFor(30, row.formatFps);
    const double tickUs = 1e6 / gridFps;
    const double periodUs = 1e6 / row.fps;
    // How late the pictures sit after they were taken, summed apart for the times that landed
    // within a frame and a half and for those past it.
    double lateSum[2] = {};
    int count[2] = {};
    for (unsigned seed = 1; seed <= 5; ++seed) {
        CameraModel model = camera(row.name, row.formatFps, steady(row.fps), row.unevenMs);
        model.latencyMs = 0;
        model.seconds = 8;
        const std::vector<CameraShot> shots = shoot(model, seed);
        const std::vector<qint64> takenUs = takenOnTheClock(model, shots, seed);
        const qint64 lateUs = qint64(std::llround(1.25 * periodUs));
        for (std::size_t at = 1; at < shots.size(); ++at) {
            if (shots[at].arrivalUs < 3'000'000 || shots[at].arrivalUs > 7'000'000)
                continue;
            std::vector<CameraShot> late(shots.begin(), shots.begin() + std::ptrdiff_t(at) + 1);
            late.back().sourceUs += lateUs;
            late.back().arrivalUs += lateUs;
            const qint64 tick = lastTick(late, row.formatFps);
            const qint64 picture = late.back().picture;
            ASSERT_NE(tick, FrameGrid::kLeftOut) << "seed " << seed << ", picture " << picture;
            const double taken = double(takenUs[std::size_t(picture)]);
            // Its time on the recording's clock, as when it was taken is.
            const double time = double(late.back().sourceUs - shots.front().sourceUs + shots.front().arrivalUs);
            const int past = time - taken > 1.5 * periodUs ? 1 : 0;
            lateSum[past] += double(tick) * tickUs - taken;
            ++count[past];
        }
    }
    ASSERT_GT(count[1], 50);
    const double reachMs = (periodUs + 0.5 * tickUs) / 1000;
    EXPECT_LE(lateSum[0] / count[0] / 1000, reachMs) << "times within a frame and a half, of " << count[0];
    EXPECT_LE(lateSum[1] / count[1] / 1000, reachMs) << "times past a frame and a half, of " << count[1];
}

INSTANTIATE_TEST_SUITE_P(Cameras, UnevenStrayTest,
                         ::testing::Values(UnevenStrayRow{"Format60Delivers30Uneven8Ms", 30, 60, 8},
                                           UnevenStrayRow{"Format60Delivers30Uneven9Ms", 30, 60, 9}),
                         [](const auto &info) { return std::string(info.param.name); });

// Such a time is as uneven as any: where a frame was lost, the picture was taken where the pace puts
// the frame after the lost one, and the time strays from that as every time strays from the pace.
// So a time a little later moves where the tie puts the picture no more than a third as far: a time
// on the pace moves its own place by less than that. Taken as it stands, it carried half of its
// unevenness into the middle: a time that came a frame and a quarter late on its way sat a tick
// past the middle, its flash 46 ms after its click.
TEST_P(WholeFrameLateTest, UnevennessOfTheTimeHardlyMovesTheMiddle)
{
    const WholeFrameRow &row = GetParam();
    const CameraModel model = sixSeconds(row);
    const std::vector<CameraShot> shots = shoot(model, 3);
    const double gridFps = RecordingEncoder::gridRateFor(30, row.formatFps);
    const qint64 movedUs = qint64(std::llround(row.unevenMs * 500)); // half the times' scatter
    FrameTimeline timeline(gridFps, row.formatFps);
    std::vector<qint64> shifts;
    for (std::size_t at = 0; at + 1 < shots.size() && shots[at].arrivalUs < 5'000'000; ++at) {
        // The picture after this one comes in its place: the time of the frame after it, a whole
        // frame late, as it stands and a little later.
        const CameraShot &next = shots[at + 1];
        if (at > 0 && shots[at].arrivalUs >= 3'000'000 && next.sourceUs >= 0 && shots[at - 1].sourceUs >= 0) {
            const FrameTimeline::Placed asItStands = timeline.placement(next.arrivalUs, next.sourceUs);
            const FrameTimeline::Placed later =
                timeline.placement(next.arrivalUs + movedUs, next.sourceUs + movedUs);
            if (asItStands.strayPaceUs >= 0 && later.strayPaceUs >= 0 && asItStands.timed && later.timed)
                shifts.push_back(std::abs(later.strayPaceUs - asItStands.strayPaceUs));
        }
        const CameraShot &shot = shots[at];
        const FrameTimeline::Placed placed = timeline.placement(shot.arrivalUs, shot.sourceUs);
        timeline.accept(placed.atUs, shot.sourceUs, shot.arrivalUs);
    }
    ASSERT_GT(shifts.size(), 10u);
    // As a rule: a time near the edge between two readings (a frame lost or late, late on its way
    // but near the pace) may cross it when it moves.
    std::nth_element(shifts.begin(), shifts.begin() + std::ptrdiff_t(shifts.size() / 2), shifts.end());
    EXPECT_LE(shifts[shifts.size() / 2], movedUs / 3) << movedUs / 1000 << " ms later, of " << shifts.size();
}

// A picture without a time, on a camera slower than the grid whose times keep to their pace, arrives
// later than that pace by a good share of a frame but clearly short of a whole one: no frame lost
// puts it there, so its way took that much longer, or (rarely) the camera's rate fell at once,
// just before it. Its arrival is no place to keep it near: on a tick within a tick and a half of
// it, it sat up to two and a half ticks after it was taken, its flash that long after its click.
// Either way it must sit, on average over the pictures it may happen to, no further from when it
// was taken than half its lateness and half a tick.
struct LateWayRow {
    const char *name;
    double fps, formatFps, unevenMs, lateFrames;
};

void PrintTo(const LateWayRow &row, std::ostream *os)
{
    *os << row.name;
}

class LateWayTest : public ::testing::TestWithParam<LateWayRow> {};

TEST_P(LateWayTest, UntimedPictureSitsWithinHalfItsLatenessOfWhenItWasTaken)
{
    const LateWayRow &row = GetParam();
    CameraModel model = camera(row.name, row.formatFps, steady(row.fps), row.unevenMs);
    model.latencyMs = 0;
    model.seconds = 6;
    const std::vector<CameraShot> shots = shoot(model, 5);
    const std::vector<qint64> takenUs = takenOnTheClock(model, shots, 5);
    const double gridFps = RecordingEncoder::gridRateFor(30, row.formatFps);
    const double tickUs = 1e6 / gridFps;
    const qint64 lateUs = qint64(std::llround(row.lateFrames * 1e6 / row.fps));
    double waySum = 0, fellSum = 0;
    int count = 0;
    for (std::size_t at = 1; at < shots.size(); ++at) {
        if (shots[at].arrivalUs < 3'000'000 || shots[at].arrivalUs > 5'000'000)
            continue;
        std::vector<CameraShot> camera(shots.begin(), shots.begin() + std::ptrdiff_t(at) + 1);
        camera.back().sourceUs = -1;
        camera.back().arrivalUs += lateUs;
        const qint64 tick = lastTick(camera, row.formatFps);
        ASSERT_NE(tick, FrameGrid::kLeftOut);
        const double offUs = double(tick) * tickUs - double(takenUs[std::size_t(camera.back().picture)]);
        waySum += offUs;                   // its way took that much longer
        fellSum += offUs - double(lateUs); // it was taken that much later
        ++count;
    }
    ASSERT_GT(count, 15);
    const double reachMs = (0.5 * double(lateUs) + 0.5 * tickUs) / 1000;
    EXPECT_LE(std::abs(waySum / count / 1000), reachMs) << "an arrival late on its way";
    EXPECT_LE(std::abs(fellSum / count / 1000), reachMs) << "a rate that fell at once";
}

INSTANTIATE_TEST_SUITE_P(Cameras, LateWayTest,
                         ::testing::Values(LateWayRow{"Format60Delivers20Late07", 20, 60, 1, 0.7},
                                           LateWayRow{"Format60Delivers17Late07", 16.7, 60, 1, 0.7},
                                           LateWayRow{"Format60Delivers15Late065Uneven3Ms", 15, 60, 3, 0.65},
                                           LateWayRow{"Format30Delivers10Late07", 10, 30, 1, 0.7},
                                           LateWayRow{"Format30Delivers12Late085", 12, 30, 1, 0.85},
                                           LateWayRow{"Steady10Late07", 10, 10, 1, 0.7}),
                         [](const auto &info) { return std::string(info.param.name); });
