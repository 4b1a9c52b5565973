/*
 * Converts between exposure times, denominators and one-based positions through a nearest-match
 * scan of kDenominators. Stored values are first turned into a time and then into a position, so
 * both stored forms share one path.
 */
#include "mainwindow/ShutterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ShutterTable {

int indexForDenominator(int denominator)
{
    if (denominator == 0)
        return kCount;
    int best = 0;
    long long bestDistance = -1;
    for (int i = 0; i < kCount; ++i) {
        // Widened first, so a denominator near the int limits cannot overflow the subtraction.
        const long long distance = std::llabs(static_cast<long long>(kDenominators[i]) - denominator);
        // Strictly smaller only: the earlier, larger denominator keeps a tie.
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best + 1;
}

int indexToExposureUs(int index)
{
    const int i = std::clamp(index, 1, kCount);
    const long exposure = std::lround(1000000.0 / kDenominators[i - 1]);
    return int(std::clamp<long>(exposure, kMinExposureUs, kMaxExposureUs));
}

int exposureToIndex(int exposureUs)
{
    // Clamping first also keeps the divisor above zero; 10000 us gives denominator 100, which is
    // position 47.
    const int time = std::clamp(exposureUs, kMinExposureUs, kMaxExposureUs);
    return indexForDenominator(int(std::lround(1000000.0 / time)));
}

int denominatorAt(int index)
{
    return kDenominators[std::clamp(index, 1, kCount) - 1];
}

int storedToExposureUs(int stored)
{
    return stored < kMinExposureUs ? indexToExposureUs(stored) : stored;
}

int storedToIndex(int stored)
{
    return exposureToIndex(storedToExposureUs(stored));
}

} // namespace ShutterTable
