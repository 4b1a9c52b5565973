#pragma once

#include <opencv2/core.hpp>

// A picture for colour lookups: every row holds each of the 256 levels once in every channel,
// paired differently per row, followed by rows of random colours.
namespace levels {

// 8-bit BGR, 256 pixels wide, `orderedRows` + `randomRows` high; the first row is the grey ramp.
cv::Mat everyLevel(int orderedRows = 64, int randomRows = 64, int seed = 7);

} // namespace levels
