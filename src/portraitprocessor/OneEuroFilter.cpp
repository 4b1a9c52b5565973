/*
 * Blends each sample with the previous result, trusting the sample more as the smoothed speed
 * grows.
 */
#include "portraitprocessor/OneEuroFilter.h"

#include <cmath>

float OneEuroFilter::alpha(float cutoff) const
{
    const float twoPi = 6.2831855f;
    // At rate 30, cutoff 1.5 gives about 0.24: a quarter step towards the sample.
    return 1.0f / (1.0f + rate / (twoPi * cutoff));
}

float OneEuroFilter::filter(float x)
{
    if (!initialised) {
        previousValue = x;
        previousDerivative = 0.0f;
        initialised = true;
        return x;
    }
    const float derivative = (x - previousValue) * rate;
    const float ad = alpha(dCutoff);
    const float d = ad * derivative + (1.0f - ad) * previousDerivative;
    previousDerivative = d;
    // The magnitude makes falls and rises equally responsive.
    const float a = alpha(minCutoff + beta * std::fabs(d));
    const float result = a * x + (1.0f - a) * previousValue;
    previousValue = result;
    return result;
}
