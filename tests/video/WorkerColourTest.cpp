// The worker's converted pictures keep the colours the camera encoded, whatever matrix and range
// the frame declares.
#include "ProcessorStandIns.h"

#include "portraitprocessor/FrameColour.h"
#include "support/YuvReference.h"
#include "video/FrameProcessorWorker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using PF = QVideoFrameFormat::PixelFormat;
using CS = QVideoFrameFormat::ColorSpace;
using CR = QVideoFrameFormat::ColorRange;

// The colours of the fault report among them: a saturated green, and the near-black and
// near-white a full-range camera sends.
const std::vector<QRgb> kBars{qRgb(26, 229, 26),  qRgb(40, 40, 40),    qRgb(230, 230, 230), qRgb(0, 0, 0),
                              qRgb(255, 255, 255), qRgb(235, 30, 40),  qRgb(20, 40, 200),   qRgb(240, 220, 30),
                              qRgb(30, 210, 220),  qRgb(210, 40, 200), qRgb(224, 172, 140), qRgb(128, 128, 128),
                              qRgb(90, 60, 30),    qRgb(16, 16, 16),   qRgb(250, 250, 250), qRgb(60, 120, 90)};
constexpr int kColumns = 8;
// 136 pixels wide: the converters' wide loops and their tails both carry patches.
const QSize kPatch(17, 16);

// A case keeps apart what the frame declares (space, range) and how its pixels are really coded
// (encoded). For frames that declare nothing the two differ, and encoded then holds the coding the
// worker must assume. name is a bare pointer, so its characters must outlive the test run.
struct ColourCase {
    const char *name;
    PF format;
    CS space;
    CR range;
    bool assumeBt601; // the setting for frames that declare no colour space
    test::YuvCoding encoded;
};

// GoogleTest finds this overload through the argument's namespace and prints the name where it
// would otherwise dump the struct's bytes.
void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class WorkerColour : public testing::TestWithParam<ColourCase> {
protected:
    // The setting is not tied to a worker, so a case that turned it off would otherwise leave it
    // off for tests that run later in the same process.
    void TearDown() override { FrameColour::setAssumeBt601WhenUnknown(true); }

    standin::StandInScope standIns;
};

TEST_P(WorkerColour, PlainConversionGivesBackTheSourceColours)
{
    const ColourCase &c = GetParam();
    FrameColour::setAssumeBt601WhenUnknown(c.assumeBt601);
    const QImage source = test::colourBars(kBars, kColumns, kPatch);
    const QVideoFrame frame = test::yuvFrame(source, c.format, c.encoded, c.space, c.range);
    ASSERT_TRUE(frame.isValid());

    FrameProcessorWorker worker;
    QImage result;
    // Worker and test share one thread, so the lambda runs inside processFrame and result is
    // filled when that call returns.
    QObject::connect(&worker, &FrameProcessorWorker::frameProcessed, &worker,
                     [&](const QImage &image, qint64) { result = image; });
    worker.processFrame(frame, IPortraitProcessor::None, false, false, 0);
    // An unanswered frame leaves result null with size 0x0, so this stops the test before pixels
    // are read from it.
    ASSERT_EQ(result.size(), source.size());

    for (size_t i = 0; i < kBars.size(); ++i) {
        // Sampling the centre keeps clear of patch edges. Patches are 17 wide, so the first edge
        // falls between columns 16 and 17, a pair that shares its chroma and shows a mix of both
        // colours.
        const QPoint at = test::patchCentre(i, kColumns, kPatch);
        const QRgb want = kBars[i];
        const QRgb got = result.pixel(at);
        // Two levels per channel leave room for rounding on the way to YUV and back.
        EXPECT_NEAR(qRed(got), qRed(want), 2) << "patch " << i;
        EXPECT_NEAR(qGreen(got), qGreen(want), 2) << "patch " << i;
        EXPECT_NEAR(qBlue(got), qBlue(want), 2) << "patch " << i;
    }
}

// Builds 25 cases: for each of the four layouts, four declared combinations of matrix and range
// plus two undeclared ones, then the single BT.2020 case.
std::vector<ColourCase> allCases()
{
    struct Layout {
        const char *name;
        PF format;
    };
    const Layout layouts[] = {{"Nv12", QVideoFrameFormat::Format_NV12},
                              {"Yuyv", QVideoFrameFormat::Format_YUYV},
                              {"Uyvy", QVideoFrameFormat::Format_UYVY},
                              {"I420", QVideoFrameFormat::Format_YUV420P}};
    // The cases store c_str() pointers into these strings and are read long after this function
    // returns, hence static.
    static std::vector<std::string> names;
    // Short strings keep their characters inside the string object, so a reallocation would leave
    // earlier name pointers dangling. The loops add 24 names; raise the 64 before adding more than
    // it holds.
    names.reserve(64);
    std::vector<ColourCase> cases;
    for (const Layout &layout : layouts) {
        for (bool bt709 : {false, true}) {
            for (bool full : {false, true}) {
                names.push_back(std::string(layout.name) + (bt709 ? "Bt709" : "Bt601") + (full ? "Full" : "Video"));
                cases.push_back({names.back().c_str(), layout.format,
                                 bt709 ? QVideoFrameFormat::ColorSpace_BT709 : QVideoFrameFormat::ColorSpace_BT601,
                                 full ? QVideoFrameFormat::ColorRange_Full : QVideoFrameFormat::ColorRange_Video, true,
                                 {bt709, full}});
            }
        }
        names.push_back(std::string(layout.name) + "UndefinedAssumedBt601");
        cases.push_back({names.back().c_str(), layout.format, QVideoFrameFormat::ColorSpace_Undefined,
                         QVideoFrameFormat::ColorRange_Unknown, true, {false, false}});
        names.push_back(std::string(layout.name) + "UndefinedWithTheSettingOffIsBt709");
        // Same undeclared frame as the case above, but encoded as BT.709: with the setting off the
        // worker has to pick the other matrix, while the range is still taken as video range.
        cases.push_back({names.back().c_str(), layout.format, QVideoFrameFormat::ColorSpace_Undefined,
                         QVideoFrameFormat::ColorRange_Unknown, false, {true, false}});
    }
    // BT.2020 frames are drawn with BT.709 and converted the same way.
    cases.push_back({"Nv12Bt2020FullIsConvertedAsBt709", QVideoFrameFormat::Format_NV12,
                     QVideoFrameFormat::ColorSpace_BT2020, QVideoFrameFormat::ColorRange_Full, true, {true, true}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerColour, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<ColourCase> &info) { return std::string(info.param.name); });

} // namespace
