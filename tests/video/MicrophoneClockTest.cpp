// The rate loop alone, on the leads a microphone's reads give: a microphone some ppm off whose
// sound lost early in the first minute was put back a fraction of a millisecond off its size, so
// that the sound after it stands that much from where it stood. A step is no rate: the rate the
// loop takes from its first-minute fit, and so where the sound sits, must be the microphone's.

#include "video/MicrophoneClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <vector>

namespace {

constexpr double kPerUs = 0.048; // samples at 48 kHz

struct StepCase {
    const char *name;
    double ppm;      // the microphone's own clock error
    qint64 periodUs; // it hands its sound over this often
    qint64 lossAtUs; // the loss put back here, `stepUs` off its size (positive: too much)
    double stepUs;
};

void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

// Where the sound handed over sits on the clock (µs, positive: ahead) at each second of a minute,
// the loop correcting it, with the loss put back `stepUs` off its size.
std::vector<double> placesOverAMinute(const StepCase &c, double stepUs)
{
    MicrophoneClock clock;
    // The sound produced so far, in samples, with the correction and the step in it; the sound
    // handed over so far ends at the last period's end.
    double produced = 0;
    double handedOver = 0;
    qint64 periodEndUs = 0;
    qint64 nextPeriodUs = c.periodUs;
    std::uint32_t reads = 12345; // the encoder reads every 5 to 25 ms, unevenly
    bool putBack = false;
    std::vector<double> places;
    for (qint64 nowUs = 0; nowUs < 60'000'000;) {
        reads = reads * 1664525u + 1013904223u;
        const qint64 nextUs = nowUs + 5'000 + qint64(reads >> 8) % 20'001;
        while (nextPeriodUs <= nextUs) {
            produced += double(nextPeriodUs - periodEndUs) * kPerUs * (1 + c.ppm * 1e-6 + clock.correction());
            periodEndUs = nextPeriodUs;
            handedOver = produced;
            nextPeriodUs += c.periodUs;
        }
        if (nowUs / 1'000'000 != nextUs / 1'000'000)
            places.push_back(handedOver / kPerUs - double(periodEndUs));
        nowUs = nextUs;
        if (!putBack && nowUs >= c.lossAtUs) {
            putBack = true;
            produced += stepUs * kPerUs;
            handedOver += stepUs * kPerUs;
            clock.lossPutBack();
        }
        clock.observe(nowUs, qint64(std::floor(handedOver)) - qint64(double(nowUs) * kPerUs), 48000);
    }
    return places;
}

class PutBackStepTest : public ::testing::TestWithParam<StepCase> {};

// The sound after a loss put back a little off stands that much from where it would stand had it
// gone back exactly, and the loop brings it back over its minute; a rate read from the step would
// carry the sound further off, second by second.
TEST_P(PutBackStepTest, LevelStepIsNoRate)
{
    const StepCase &c = GetParam();
    const std::vector<double> plain = placesOverAMinute(c, 0);
    const std::vector<double> stepped = placesOverAMinute(c, c.stepUs);
    ASSERT_EQ(plain.size(), stepped.size());
    double furthestUs = 0;
    for (std::size_t s = 0; s < plain.size(); ++s)
        furthestUs = std::max(furthestUs, std::abs(stepped[s] - plain[s]));
    std::cout << c.name << ": " << c.stepUs / 1000 << " ms step, the sound at most " << furthestUs / 1000
              << " ms from where it sits without it" << std::endl;
    EXPECT_LE(furthestUs, std::abs(c.stepUs) + 100);
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, PutBackStepTest,
    ::testing::Values(StepCase{"Slow206ppmShort", -206, 15'000, 7'700'000, -600},
                      StepCase{"Slow206ppmLong", -206, 15'000, 7'700'000, 600},
                      StepCase{"SteadyShort", 0, 10'000, 5'300'000, -700},
                      StepCase{"Fast600ppmLong", 600, 20'000, 8'300'000, 500}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
