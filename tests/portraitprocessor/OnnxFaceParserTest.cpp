#include "OnnxTestSupport.h"

#include "portraitprocessor/GpuExecutionProvider.h"
#include "portraitprocessor/OnnxFaceParser.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <set>

using namespace onnxtest;

namespace {

const QString kParser = "face_parsing_bisenet_512.onnx";

// Pure red, green and blue blocks on black; the stand-in parser gives them classes 1, 12 and 4.
cv::Mat colourBlocks(cv::Size size)
{
    cv::Mat m(size, CV_8UC3, cv::Scalar::all(0));
    // The last quarter is not painted and stays black: a 400 pixel wide frame has blocks at 0, 100
    // and 200, and black from 300.
    const int w = size.width / 4;
    m(cv::Rect(0, 0, w, size.height)).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(w, 0, w, size.height)).setTo(cv::Scalar(0, 255, 0));
    m(cv::Rect(2 * w, 0, w, size.height)).setTo(cv::Scalar(255, 0, 0));
    return m;
}

// Samples the centre of a block, away from its edges: block 1 of a 400x300 frame is read at x =
// 150, y = 150. The map must be non-empty and CV_8UC1, as at<uchar> checks neither in a release
// build.
int labelAt(const cv::Mat &map, cv::Size size, int block)
{
    const int w = size.width / 4;
    return map.at<uchar>(size.height / 2, block * w + w / 2);
}

std::set<int> classesIn(const cv::Mat &map)
{
    std::set<int> seen;
    for (int y = 0; y < map.rows; ++y)
        for (int x = 0; x < map.cols; ++x)
            seen.insert(map.at<uchar>(y, x));
    return seen;
}

} // namespace

struct ParserCase {
    const char *name;
    const char *folder; // empty: the model folder
    // Filled into the load message, so it is checked even for models whose output is refused
    // later.
    const char *layout; // expected in the load line
    bool parses;
    const char *warning; // when it does not parse
};

void PrintTo(const ParserCase &c, std::ostream *os)
{
    *os << c.name;
}

class FaceParserVariant : public ::testing::TestWithParam<ParserCase> {};

// A bad output shape shows only in parse: load succeeds for every case, and the refused ones then
// give an empty map and a warning.
TEST_P(FaceParserVariant, LoadsAndLabelsOrRefusesTheOutput)
{
    const ParserCase c = GetParam();
    const QString path = QString(c.folder).isEmpty() ? model(kParser) : variant(c.folder, kParser);
    test::MessageCapture log;
    OnnxFaceParser parser;
    ASSERT_TRUE(parser.load(path));
    EXPECT_FALSE(parser.usesGpu());
    EXPECT_EQ(parser.inputWidth, 512);
    EXPECT_EQ(parser.inputHeight, 512);
    EXPECT_TRUE(log.contains(QString("[OnnxFaceParser] ORT 模型加载成功 (CPU) 输入: 512x512 (%1)").arg(c.layout)))
        << log.texts().join("\n").toStdString();

    const cv::Size size(400, 300);
    const cv::Mat map = parser.parse(colourBlocks(size));
    if (!c.parses) {
        EXPECT_TRUE(map.empty());
        EXPECT_TRUE(log.contains(c.warning));
        // The label checks below would read from an empty map.
        return;
    }
    ASSERT_EQ(map.type(), CV_8UC1);
    ASSERT_EQ(map.size(), size);
    EXPECT_EQ(labelAt(map, size, 0), 1);  // red
    EXPECT_EQ(labelAt(map, size, 1), 12); // green
    EXPECT_EQ(labelAt(map, size, 2), 4);  // blue: ties with 5, the lower class wins
    EXPECT_EQ(labelAt(map, size, 3), 0);  // black
}

INSTANTIATE_TEST_SUITE_P(
    Models, FaceParserVariant,
    ::testing::Values(ParserCase{"Planar", "", "NCHW", true, ""},
                      ParserCase{"ChannelLast", "parser_nhwc", "NHWC", true, ""},
                      ParserCase{"DynamicSize", "parser_dynamic", "NCHW", true, ""},
                      ParserCase{"SixtyFiveClasses", "parser_c65", "NHWC", false,
                                 "[OnnxFaceParser] 输出尺寸异常: C= 65"},
                      ParserCase{"ThreeDims", "parser_3d", "NCHW", false, "[OnnxFaceParser] 输出 shape 异常, 维度= 3"}),
    [](const auto &info) { return std::string(info.param.name); });

// Covers a frame larger than the 512x512 model input and of another aspect ratio.
TEST(FaceParser, FullFrameMapHoldsOnlyProducedClasses)
{
    OnnxFaceParser parser;
    ASSERT_TRUE(parser.load(model(kParser)));
    const cv::Size size(1280, 720);
    const cv::Mat map = parser.parse(colourBlocks(size));
    ASSERT_EQ(map.size(), size);
    // Nearest-neighbour enlargement: no blended values appear at the block edges.
    EXPECT_EQ(classesIn(map), (std::set<int>{0, 1, 4, 12}));
}

TEST(FaceParser, GreyOrFourChannelFramesGiveNoMap)
{
    OnnxFaceParser parser;
    ASSERT_TRUE(parser.load(model(kParser)));
    EXPECT_TRUE(parser.parse(cv::Mat(64, 64, CV_8UC1, cv::Scalar(128))).empty());
    EXPECT_TRUE(parser.parse(cv::Mat(64, 64, CV_8UC4, cv::Scalar(0, 0, 255, 255))).empty());
    EXPECT_TRUE(parser.parse(cv::Mat()).empty());
}

// A failed load drops the session of the earlier successful one, while modelPath keeps naming the
// earlier file.
TEST(FaceParser, MissingFileDisablesParsingButKeepsTheModelPath)
{
    OnnxFaceParser parser;
    ASSERT_TRUE(parser.load(model(kParser)));
    test::MessageCapture log;
    const QString missing = modelsDir() + "/nowhere/" + kParser;
    EXPECT_FALSE(parser.load(missing));
    EXPECT_FALSE(parser.isLoaded());
    EXPECT_EQ(parser.modelPath(), model(kParser));
    EXPECT_TRUE(log.contains("[OnnxFaceParser] 模型文件不存在:"));
    EXPECT_TRUE(parser.parse(colourBlocks({64, 64})).empty());
}

TEST(FaceParser, GpuSessionWarmsUpAtLoad)
{
    setGpuExecutionProviderSucceedsForTesting(true);
    test::MessageCapture log;
    OnnxFaceParser parser;
    const bool loaded = parser.load(model(kParser));
    // Switched back before the assertion, because a failing ASSERT_TRUE leaves the function and
    // would keep the hook on.
    setGpuExecutionProviderSucceedsForTesting(false);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(parser.usesGpu());
    EXPECT_TRUE(log.contains("[OnnxFaceParser] ORT 模型加载成功 (GPU)"));
    EXPECT_TRUE(log.contains("[OnnxFaceParser] GPU 预热完成"));
    const cv::Size size(200, 100);
    EXPECT_EQ(labelAt(parser.parse(colourBlocks(size)), size, 0), 1);
}
