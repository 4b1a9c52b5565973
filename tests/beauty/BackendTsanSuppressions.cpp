// ThreadSanitizer reads its options before main, so the suppressions travel inside the executable.
// Neither Mesa's software rasteriser nor OpenCV's TBB worker pool is instrumented: both synchronise
// in ways the tool cannot see and are reported racing inside themselves. A parallel loop body of
// ours that cv::Mat::forEach hands to a pool thread shows up as a race against the caller that
// built it.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "called_from_lib:swrast_dri.so\n"
           "race:libtbb.so.12\n"
           "called_from_lib:libtbb.so.12\n"
           "race:opencv2/core/utility.hpp\n";
}
