// How fast the rate correction learns a microphone's clock from the leads it is told, read by
// read: no encoder, no file.

#include "video/MicrophoneClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr int kRate = 48000;
constexpr qint64 kPeriodUs = 20'000;

// A microphone whose clock runs `ppm` off, read every period. Each read finds its sound anywhere
// up to half a period behind (the hand-overs' unevenness); the largest lead of a second lies
// within a millisecond or so of where the sound stands.
struct DriftingMicrophone {
    double ppm;
    MicrophoneClock clock;
    double leadS = 0; // where the placed sound stands against the clock
    qint64 nowUs = 0;
    std::uint32_t seed = 12345;

    double uneven()
    {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    }
    // The clock runs on to `toUs`; the correction in force puts in sound as it goes.
    void runTo(qint64 toUs)
    {
        leadS += (clock.correction() + ppm * 1e-6) * double(toUs - nowUs) / 1e6;
        nowUs = toUs;
    }
    void read(double behindS)
    {
        clock.observe(nowUs, qint64(std::llround((leadS - behindS) * kRate)), kRate);
    }
    void readEveryPeriodUntil(qint64 untilUs)
    {
        while (nowUs + kPeriodUs <= untilUs) {
            runTo(nowUs + kPeriodUs);
            read(uneven() * double(kPeriodUs) / 2e6);
        }
    }
};

// The reads stop for more than a second (the encoder held up), and the one that ends the pause
// meets the clock late, its sound some milliseconds further behind than the microphone's rate
// leaves it. That lone read is the whole of its second: it says where that read came, not how
// fast the microphone runs, and taken into the rate's fit it keeps the fit from being trusted for
// many seconds, while the sound drifts on by most of the microphone's error.
TEST(MicrophoneClockTest, APauseInTheReadsDoesNotHoldUpLearningTheRate)
{
    struct Case {
        double ppm;
        double lateReadS;
    };
    for (const Case c : {Case{-950, 0.007}, Case{-950, 0.012}, Case{800, 0.007}}) {
        SCOPED_TRACE(testing::Message() << c.ppm << " ppm, the read after the pause " << c.lateReadS * 1e3
                                        << " ms further behind");
        DriftingMicrophone mic{c.ppm, {}};
        mic.readEveryPeriodUntil(6'020'000);
        mic.runTo(7'400'000);
        mic.read(c.lateReadS + 0.001);
        // By a few seconds after the pause the sound drifts no more, and then comes back.
        mic.readEveryPeriodUntil(13'000'000);
        const double at13 = mic.leadS;
        mic.readEveryPeriodUntil(20'000'000);
        EXPECT_LT(std::abs(mic.leadS), std::abs(at13)) << at13 * 1e3 << " ms at 13 s, " << mic.leadS * 1e3 << " at 20 s";
        EXPECT_LT(std::abs(mic.leadS), 0.010);
    }
}

} // namespace
