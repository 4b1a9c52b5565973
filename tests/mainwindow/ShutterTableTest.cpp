/*
 * Checks the shutter table through the three static conversions of MainWindow: denominator to
 * position, position to exposure in microseconds, and exposure back to position. Each table row
 * names the conversion it wants, and a single parameterized test dispatches on that and compares
 * one integer. A separate loop then feeds every position through two of the conversions and
 * expects it back. No window is created, since the functions are called on the class itself.
 */
#include "mainwindow/MainWindow.h"
#include "mainwindow/ShutterTable.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

enum class Mapping { IndexForDenominator, IndexToExposureUs, ExposureToIndex };

struct ShutterCase {
    const char *name;
    Mapping mapping;
    int input;
    // A table position for the two index mappings, but microseconds for IndexToExposureUs.
    int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ShutterCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const ShutterCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShutterMapping : public ::testing::TestWithParam<ShutterCase> {};

TEST_P(ShutterMapping, GivesTheTablePosition)
{
    const ShutterCase &c = GetParam();
    switch (c.mapping) {
    case Mapping::IndexForDenominator:
        EXPECT_EQ(MainWindow::shutterIndexForDenominator(c.input), c.expected);
        break;
    case Mapping::IndexToExposureUs:
        EXPECT_EQ(MainWindow::shutterIndexToExposureUs(c.input), c.expected);
        break;
    case Mapping::ExposureToIndex:
        EXPECT_EQ(MainWindow::exposureToShutterIndex(c.input), c.expected);
        break;
    }
}

// Positions count from 1, and input outside the table is limited to its nearest end. Rounding
// shows in 16667: 1/60 s is 16666.67 µs, which truncation would turn into 16666.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutterMapping,
    ::testing::Values(
        // No denominator means the longest exposure.
        ShutterCase{"Denominator0IsTheLastPosition", Mapping::IndexForDenominator, 0, 56},
        // Halfway between 4700 and 4380: the larger denominator keeps the tie.
        ShutterCase{"TieGoesToTheLargerDenominator", Mapping::IndexForDenominator, 4540, 2},
        ShutterCase{"ExactEntryIsItsPosition", Mapping::IndexForDenominator, 5020, 1},
        ShutterCase{"BeyondTheFastestEntry", Mapping::IndexForDenominator, 100000, 1},
        ShutterCase{"NegativeDenominatorIsNearestTheSlowest", Mapping::IndexForDenominator, -5, 56},
        // 1/5020 s is 199.2 µs; 1/10 s is 100000 µs.
        ShutterCase{"FirstPositionIsTheShortestExposure", Mapping::IndexToExposureUs, 1, 199},
        ShutterCase{"LastPositionIsTheLongestExposure", Mapping::IndexToExposureUs, 56, 100000},
        ShutterCase{"PositionRoundsToTheNearestMicrosecond", Mapping::IndexToExposureUs, 51, 16667},
        ShutterCase{"PositionBelowTheTableIsLimited", Mapping::IndexToExposureUs, 0, 199},
        ShutterCase{"PositionAboveTheTableIsLimited", Mapping::IndexToExposureUs, 57, 100000},
        ShutterCase{"TwentyMillisecondsIsOneFiftieth", Mapping::ExposureToIndex, 20000, 52},
        ShutterCase{"TenMillisecondsIsOneHundredth", Mapping::ExposureToIndex, 10000, 47},
        ShutterCase{"ShorterThanTheTableIsLimited", Mapping::ExposureToIndex, 150, 1},
        ShutterCase{"LongerThanTheTableIsLimited", Mapping::ExposureToIndex, 200000, 56},
        ShutterCase{"ZeroExposureIsLimited", Mapping::ExposureToIndex, 0, 1}),
    [](const ::testing::TestParamInfo<ShutterCase> &info) { return std::string(info.param.name); });

// Every position survives the trip through its exposure time, so the card never jumps when a
// value it sent comes back to be shown.
TEST(ShutterTable, EveryPositionRoundTripsThroughItsExposure)
{
    // Starts at 1 and includes kCount, because positions are not zero-based.
    for (int index = 1; index <= ShutterTable::kCount; ++index)
        EXPECT_EQ(MainWindow::exposureToShutterIndex(MainWindow::shutterIndexToExposureUs(index)), index)
            << "position " << index << " (1/" << ShutterTable::denominatorAt(index) << ")";
}

} // namespace
