#pragma once

#include <array>

// The Km control's shutter positions. The camera takes an exposure time in microseconds, the card
// shows a position 1..56 and the text 1/N; these map between the two.
namespace ShutterTable {

// Exposure denominators N (exposure 1/N s), position 1 first.
inline constexpr std::array<int, 56> kDenominators = {
    5020, 4700, 4380, 4060, 3740, 3420, 3100, 2940, 2780, 2620, 2460, 2300, 2140, 1980,
    1820, 1660, 1500, 1420, 1340, 1260, 1180, 1100, 1020, 940,  860,  780,  700,  660,
    620,  580,  540,  500,  460,  420,  380,  340,  300,  280,  260,  240,  220,  200,
    180,  160,  140,  120,  100,  90,   80,   70,   60,   50,   40,   30,   20,   10};
inline constexpr int kCount = int(kDenominators.size());

// The exposure times the camera is given, in microseconds: about 1/5020 s and 1/10 s.
inline constexpr int kMinExposureUs = 199;
inline constexpr int kMaxExposureUs = 100000;

// The position of the nearest denominator; on a tie the larger one (the earlier position). 0 has
// no exposure and stands for the longest one.
int indexForDenominator(int denominator);
// The exposure time of a position (limited to 1..kCount), inside the exposure limits.
int indexToExposureUs(int index);
// The position whose exposure is nearest to the time (limited to the exposure limits first).
int exposureToIndex(int exposureUs);
// The denominator shown for a position, the position limited to 1..kCount.
int denominatorAt(int index);

// A Km bound or default as kept in a scene, as an exposure time. Scene files of older versions
// keep them as positions; a number below the shortest exposure time can only be one of those.
int storedToExposureUs(int stored);
// The card position of such a bound.
int storedToIndex(int stored);

} // namespace ShutterTable
