/*
 * Checks how the colour filter reads .cube table files: which files it accepts, what it stores and
 * what it logs. Each test writes a file into a temporary folder, passes its path to loadLut() and
 * looks at the table fields. A load either yields a complete table or leaves none, even if one was
 * loaded before. The version counter and the gamma follow the loads and are checked across
 * sequences of calls, so the order of the steps in those tests matters.
 */
#include "CubeWriter.h"
#include "portraitprocessor/ColorFilter.h"
#include "support/FifoSwap.h"
#include "support/MessageCapture.h"

#include <QTemporaryDir>
#include <optional>
#include <gtest/gtest.h>

namespace {

class CubeFile : public ::testing::Test {
protected:
    // Writes the file as well as returning its path, so each call replaces what that name held
    // before.
    QString path(const QString &name, const QStringList &lines, const char *eol = "\n")
    {
        return cube::write(m_dir.path(), name, lines, eol);
    }

    QTemporaryDir m_dir;
};

// The lines come from a function, so a table is built when its case runs and not when the list of
// cases is set up. `size` is the edge length expected afterwards, 0 for a refused file.
struct ParseCase {
    const char *name;
    std::function<QStringList()> lines;
    bool loads;
    int size;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class CubeParse : public CubeFile, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(CubeParse, AcceptsExactlyTheCompleteTables)
{
    const ParseCase c = GetParam();
    ColorFilter filter;
    EXPECT_EQ(filter.loadLut(path(QStringLiteral("t.cube"), c.lines())), c.loads);
    EXPECT_EQ(filter.lutLoaded, c.loads);
    EXPECT_EQ(filter.lutSize, c.size);
    // The cast comes first so that the whole product is computed as size_t. A refused file has
    // size 0 and therefore needs an empty table.
    EXPECT_EQ(filter.lut.size(), size_t(c.size) * c.size * c.size);
}

// Lets the cases write the head as a braced list, which could not stand as the left operand of +
// itself.
QStringList with(QStringList head, const QStringList &tail)
{
    return head + tail;
}

// A complete table of edge 2 whose data row `row` (0..7) is `text`.
QStringList withRow(int row, const QString &text)
{
    QStringList lines = cube::table(2);
    // The eight data rows of an edge-2 table are its last lines, so counting from the end works
    // whatever header precedes them. Row 3 is the fourth data row.
    lines[lines.size() - 8 + row] = text;
    return lines;
}

// A table is complete when its data rows number exactly the edge cubed: 35937 for edge 33, 8 for
// edge 2. The range line in UnknownKeywordCountsAsData has three fields and makes nine rows of
// eight, so the file is refused. 1e39 is above the largest float, about 3.4e38, and would become
// infinite, while 1e30 still fits.
INSTANTIATE_TEST_SUITE_P(
    ColorFilter, CubeParse,
    ::testing::Values(
        ParseCase{"Size33Complete", [] { return cube::table(33); }, true, 33},
        ParseCase{"Size33OneRowShort", [] { return cube::table(33, cube::identity, 1); }, false, 0},
        ParseCase{"DomainLinesAreNotData",
                  [] {
                      // The title and the domain lines have three or more fields each, so they
                      // would count as data rows if their keywords were not recognised.
                      return with({"TITLE \"a title of three words\"", "DOMAIN_MIN 0.0 0.0 0.0",
                                   "DOMAIN_MAX 2.0 2.0 2.0", "LUT_3D_SIZE 2"},
                                  cube::dataRows(2, cube::identity));
                  },
                  true, 2},
        // A keyword this reader does not know reads as a data row (kept so on purpose).
        ParseCase{"UnknownKeywordCountsAsData",
                  [] { return with({"LUT_3D_SIZE 2", "LUT_3D_INPUT_RANGE 0.0 1.0"}, cube::dataRows(2, cube::identity)); },
                  false, 0},
        ParseCase{"CommentsBlankAndShortLinesSkipped",
                  [] {
                      // "0.5 0.5" has only two fields and does not count as a row, so the eight
                      // real rows still match the size.
                      return with({"# made by hand", "", "   # indented comment", "LUT_3D_SIZE 2", "0.5 0.5", "\t"},
                                  cube::dataRows(2, cube::identity));
                  },
                  true, 2},
        ParseCase{"SizeLineAfterTheData", [] { return with(cube::dataRows(2, cube::identity), {"LUT_3D_SIZE 2"}); },
                  true, 2},
        ParseCase{"KeywordsAreCaseSensitive", [] { return with({"lut_3d_size 2"}, cube::dataRows(2, cube::identity)); },
                  false, 0},
        ParseCase{"SizeMustBeAnInteger", [] { return with({"LUT_3D_SIZE 2.0"}, cube::dataRows(2, cube::identity)); },
                  false, 0},
        ParseCase{"NoSizeLine", [] { return cube::dataRows(2, cube::identity); }, false, 0},
        ParseCase{"OneRowTooMany", [] { return with(cube::table(2), {"0 0 0"}); }, false, 0},
        ParseCase{"SizeOne", [] { return QStringList{"LUT_3D_SIZE 1", "0.2 0.4 0.6"}; }, true, 1},
        // Numbers that are none: each would turn the pixels near it black.
        ParseCase{"NanRow", [] { return withRow(3, QStringLiteral("nan 0.5 0.5")); }, false, 0},
        ParseCase{"NanInLastField", [] { return withRow(7, QStringLiteral("1 1 NaN")); }, false, 0},
        ParseCase{"InfRow", [] { return withRow(0, QStringLiteral("inf inf inf")); }, false, 0},
        ParseCase{"NegativeInf", [] { return withRow(5, QStringLiteral("0 -inf 1")); }, false, 0},
        ParseCase{"BeyondFloat", [] { return withRow(6, QStringLiteral("1e39 1 1")); }, false, 0},
        ParseCase{"LargeButFinite", [] { return withRow(6, QStringLiteral("1e30 1 1")); }, true, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CubeFile, WindowsLineEndingsAndLooseSpacing)
{
    QStringList lines{"LUT_3D_SIZE 2"};
    // Every separator becomes space, tab, space and each row gets blanks at both ends, so the
    // reader has to split on runs of whitespace and drop the carriage return.
    for (const QString &row : cube::dataRows(2, cube::identity))
        lines << QStringLiteral("  ") + QString(row).replace(QLatin1Char(' '), QLatin1String(" \t ")) + QStringLiteral("  ");
    ColorFilter filter;
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("crlf.cube"), lines, "\r\n")));
    // Red runs fastest, so an entry's index is r + 2 g + 4 b for edge 2. Index 1 is pure red, and
    // 6 = 2 + 4 is green plus blue.
    EXPECT_EQ(filter.lut[1], cv::Vec3f(1, 0, 0));
    EXPECT_EQ(filter.lut[6], cv::Vec3f(0, 1, 1));
}

TEST_F(CubeFile, FieldsThatAreNotNumbersReadAsZero)
{
    ColorFilter filter;
    // The word in the second field reads as 0 and the fourth field is ignored; neither makes the
    // file incomplete.
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("t.cube"), {"LUT_3D_SIZE 1", "0.5 abc 0.25 extra"})));
    EXPECT_EQ(filter.lut[0], cv::Vec3f(0.5f, 0.0f, 0.25f));
}

TEST_F(CubeFile, FailedLoadLeavesNoTable)
{
    ColorFilter filter;
    // A good table goes in first, so the checks below show that the failed load removed it and not
    // merely that nothing was stored.
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("good.cube"), cube::table(3))));
    test::MessageCapture capture;
    const QString bad = path(QStringLiteral("bad.cube"), cube::table(3, cube::identity, 1));
    EXPECT_FALSE(filter.loadLut(bad));
    EXPECT_FALSE(filter.lutLoaded);
    EXPECT_EQ(filter.lutSize, 0);
    EXPECT_TRUE(filter.lut.empty());
    EXPECT_FALSE(filter.isActive());
    // Comparing the whole list means that exactly one warning is allowed for the failed load.
    EXPECT_EQ(capture.texts(QtWarningMsg),
              QStringList{QStringLiteral("[ColorFilter] LUT 文件加载失败: \"%1\"").arg(bad)});

    EXPECT_FALSE(filter.loadLut(m_dir.path() + QStringLiteral("/missing.cube")));
    EXPECT_FALSE(filter.lutLoaded);
}

// A FIFO as the table's path, there from the start or put there by another program after the
// path was looked at: the frame worker does not wait on it, and it is refused with the line every
// other bad table gets.
class CubeFifo : public CubeFile, public ::testing::WithParamInterface<bool> {};

TEST_P(CubeFifo, IsRefusedWithoutWaiting)
{
    const bool swappedIn = GetParam();
    const QString fifo = m_dir.filePath(QStringLiteral("look.cube"));
    // For the swapped case a real table must stand at the path first; the comparison confirms that
    // it is the very path being swapped.
    if (swappedIn)
        ASSERT_EQ(path(QStringLiteral("look.cube"), cube::table(2)), fifo);
    else
        ASSERT_TRUE(test::makeFifo(fifo));
    // Held outside the condition so that the swap lives on through the load below, and is not
    // created at all in the other case.
    std::optional<test::FifoSwap> swap;
    if (swappedIn)
        swap.emplace(fifo);

    ColorFilter filter;
    test::MessageCapture capture;
    // Starts as true, so a load that never ran or never returned cannot pass for a refusal.
    bool loaded = true;
    EXPECT_TRUE(test::finishesWithin(15000, fifo, [&] { loaded = filter.loadLut(fifo); })) << "waited on the FIFO";
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(filter.lutLoaded);
    EXPECT_EQ(capture.texts(QtWarningMsg), QStringList{QStringLiteral("[ColorFilter] LUT 文件加载失败: \"%1\"").arg(fifo)});
    // The load must leave the FIFO in place. In the swapped case this also confirms that the swap
    // took place.
    EXPECT_TRUE(test::isFifo(fifo));
}

INSTANTIATE_TEST_SUITE_P(Placed, CubeFifo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "AfterTheLook" : "FromTheStart");
                         });

// A table refused for a value that is no number leaves the picture as it was, not black.
TEST_F(CubeFile, TableWithNanKeepsThePicture)
{
    ColorFilter filter;
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("good.cube"), cube::table(2))));
    test::MessageCapture capture;
    // Row 0 is the table's black entry, replaced here by three values that are no numbers.
    const QString bad = path(QStringLiteral("nan.cube"), withRow(0, QStringLiteral("nan nan nan")));
    EXPECT_FALSE(filter.loadLut(bad));
    EXPECT_EQ(capture.texts(QtWarningMsg),
              QStringList{QStringLiteral("[ColorFilter] LUT 文件加载失败: \"%1\"").arg(bad)});
    const cv::Mat picture(8, 8, CV_8UC3, cv::Scalar(40, 90, 160));
    // No table is left and no other effect is set, so the picture has to come back unchanged.
    const cv::Mat out = filter.apply(picture, {}, false);
    ASSERT_EQ(out.size(), picture.size());
    EXPECT_EQ(cv::norm(out, picture, cv::NORM_INF), 0.0);
}

// Clearing counts once even with no table loaded (0 to 1), a successful load counts twice (1 to 3)
// and a failed one once (3 to 4). The second good load then brings it to 6 and the last clear to
// 7; copying the table in between does not count.
TEST_F(CubeFile, VersionCountsEveryChangeOfTheTable)
{
    ColorFilter filter;
    EXPECT_EQ(filter.lutVersion, 0u);
    filter.clearLut();
    EXPECT_EQ(filter.lutVersion, 1u);
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("a.cube"), cube::table(2))));
    EXPECT_EQ(filter.lutVersion, 3u);
    EXPECT_FALSE(filter.loadLut(path(QStringLiteral("b.cube"), cube::table(2, cube::identity, 1))));
    EXPECT_EQ(filter.lutVersion, 4u);

    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("a.cube"), cube::table(2))));
    // The target starts with an unrelated entry, so copyLut() has to replace its content and not
    // append to it.
    std::vector<cv::Vec3f> copy{cv::Vec3f(9, 9, 9)};
    filter.copyLut(copy);
    EXPECT_EQ(copy, filter.lut);
    filter.copyLut(filter.lut); // copying onto itself keeps the table
    EXPECT_EQ(filter.lut.size(), 8u);
    filter.clearLut();
    EXPECT_EQ(filter.lutVersion, 7u);
    EXPECT_TRUE(filter.lut.empty());
    EXPECT_FALSE(filter.lutLoaded);
}

TEST_F(CubeFile, LogTablesGetGamma)
{
    // A log-encoded look lifts nearly the whole upper cube to white.
    const auto logLike = [](float r, float g, float b) {
        // On the 17-step grid the smallest input above zero is 1/16, and (1/16)^0.004 is about
        // 0.989. Everything except a zero channel thus ends up close to 1.
        return cv::Vec3f(std::pow(r, 0.004f), std::pow(g, 0.004f), std::pow(b, 0.004f));
    };
    ColorFilter filter;
    test::MessageCapture capture;
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("log.cube"), cube::table(17, logLike))));
    EXPECT_FLOAT_EQ(filter.lutGamma, 0.45f);
    EXPECT_TRUE(capture.contains(QStringLiteral("[ColorFilter] 检测到 log LUT, 自动设置 gamma= 0.45")));

    // Loading an ordinary table takes the gamma back to 1, so a log table's setting does not carry
    // over to the next one.
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("plain.cube"), cube::table(17))));
    EXPECT_FLOAT_EQ(filter.lutGamma, 1.0f);

    // Clearing does not touch the gamma; only the next load decides it again.
    ASSERT_TRUE(filter.loadLut(path(QStringLiteral("log.cube"), cube::table(17, logLike))));
    filter.clearLut();
    EXPECT_FLOAT_EQ(filter.lutGamma, 0.45f);
}

TEST_F(CubeFile, ReadingIsReportedLineByLine)
{
    ColorFilter filter;
    test::MessageCapture capture;
    const QString file = path(QStringLiteral("t.cube"),
                              with({"# comment", "TITLE \"x\"", "LUT_3D_SIZE 2", "1 2"}, cube::dataRows(2, cube::identity)));
    ASSERT_TRUE(filter.loadLut(file));
    const QStringList debug = capture.texts(QtDebugMsg);
    const int summary = debug.indexOf(QStringLiteral("[LUT] 解析完成: size= 2 数据行= 8 期望= 8 跳过= 2"));
    // indexOf() gives -1 when the line is absent, and the positions below are counted from it, so
    // the test must stop here and show what was logged.
    ASSERT_GE(summary, 0) << debug.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(debug.contains(QStringLiteral("[LUT] size = 2")));
    // Qt's debug stream puts strings in quotes and escapes the quotes inside them, hence the
    // doubled escaping.
    EXPECT_TRUE(debug.contains(QStringLiteral("[LUT] 跳过: \"TITLE \\\"x\\\"\"")));
    EXPECT_TRUE(debug.contains(QStringLiteral("[LUT] 无法解析的行: \"1 2\"")));
    // Guards the indices below: after the summary come a heading with the first eight entries (+1
    // to +9) and a heading with the last eight (+10 to +18). The table has only eight entries, so
    // both lists show the same ones, from 0 to 7.
    ASSERT_GT(debug.size(), summary + 18);
    EXPECT_EQ(debug[summary + 1], QStringLiteral("[LUT] 前8个值:"));
    EXPECT_EQ(debug[summary + 2], QStringLiteral("   0 : 0 0 0"));
    EXPECT_EQ(debug[summary + 10], QStringLiteral("[LUT] 后8个值:"));
    EXPECT_EQ(debug[summary + 18], QStringLiteral("   7 : 1 1 1"));
    EXPECT_TRUE(debug.contains(QStringLiteral("[ColorFilter] LUT 加载成功: \"%1\" 维度: 2 gamma: 1").arg(file)));
}

} // namespace
