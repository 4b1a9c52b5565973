// libFuzzer target: any bytes as a ".cube" file. A table that loads is also applied to a small
// picture, so a table the reader accepts but the lookup cannot use shows up here too.
#include "FuzzSupport.h"
#include "portraitprocessor/ColorFilter.h"

#include <opencv2/core.hpp>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::silenceMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzsupport::scratchPath("table.cube");
    fuzzsupport::writeInput(path, data, size);

    ColorFilter filter;
    if (filter.loadLut(path)) {
        cv::Mat picture(7, 5, CV_8UC3);
        cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(256));
        const cv::Mat out = filter.applyLut(picture);
        if (out.size() != picture.size() || out.type() != picture.type())
            __builtin_trap();
    }
    return 0;
}
