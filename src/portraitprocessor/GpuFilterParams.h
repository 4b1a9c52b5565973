#pragma once

// The colour-filter settings the OpenGL filter path needs to reproduce the CPU colour stage.
struct GpuFilterParams {
    int preset = 0;
    float presetIntensity = 0.0f;
    float smooth = 0.0f;
    float whiten = 0.0f;
    // 0 unless a table is loaded and its intensity is above 0.01.
    float lutIntensity = 0.0f;
    float lutGamma = 1.0f;
    // 0 under the same condition as lutIntensity.
    int lutSize = 0;
    // Changes whenever the table changes, so the GPU copy knows when to upload it again.
    int lutVersion = 0;
};
