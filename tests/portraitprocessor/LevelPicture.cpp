#include "LevelPicture.h"

namespace levels {

cv::Mat everyLevel(int orderedRows, int randomRows, int seed)
{
    cv::Mat picture(orderedRows + randomRows, 256, CV_8UC3);
    for (int y = 0; y < orderedRows; ++y) {
        auto *row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < 256; ++x) {
            // Odd multipliers walk through all 256 values, so each channel meets every level in
            // every row, beside a different level of the other two.
            const int red = x;
            const int green = (x * (2 * y + 1) + 37 * y) & 255;
            const int blue = (x * (4 * y + 3) + 101 * y) & 255;
            row[x] = y == 0 ? cv::Vec3b(uchar(x), uchar(x), uchar(x)) : cv::Vec3b(uchar(blue), uchar(green), uchar(red));
        }
    }
    if (randomRows > 0) {
        cv::Mat noise = picture.rowRange(orderedRows, orderedRows + randomRows);
        cv::RNG rng(static_cast<uint64>(seed));
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    }
    return picture;
}

} // namespace levels
