#pragma once

// One-Euro low-pass filter for one scalar sampled at a fixed rate: strong smoothing while the
// value rests, little lag while it moves fast. Used on every landmark coordinate.
class OneEuroFilter {
public:
    float filter(float x);
    // The next sample starts the filter afresh, passing through unsmoothed.
    void reset() { initialised = false; }

    float rate = 30.0f;
    float minCutoff = 1.5f;
    float beta = 0.5f;
    float dCutoff = 1.0f;

private:
    float alpha(float cutoff) const;

    bool initialised = false;
    float previousValue = 0.0f;
    float previousDerivative = 0.0f;
};
