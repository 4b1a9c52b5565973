/*
 * Exercises the logger, its Qt message handler and the performance switch and store through what
 * they leave behind: bytes in the log, text on standard error and keys in settings files. In the
 * logger cases the fixture first empties the shared paths, a case may then plant a file or a
 * folder there, and only after that does it touch Logger::instance(), because what lies at the
 * path decides how the log opens. Messages then go in directly or through the installed handler,
 * and the results are read back from disk and matched against one line pattern.
 */
#include "AppTestFiles.h"
#include "app/Configer.h"
#include "app/Logger.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <vector>

// Every case of this executable uses the one "log.txt" and "log.ini" beside it; ctest runs them
// one at a time (a resource lock), and each case starts from files of its own making.
namespace {

using apptest::caseName;
using apptest::readFile;
using apptest::writeFile;

// The literal holds no zero byte, so the array is exactly three bytes long, which the mid(3) below
// counts on.
const QByteArray kBom("\xEF\xBB\xBF");


QString logPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/log.txt"); }
QString perfPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/log.ini"); }

// A key as the file on disk holds it, read from a copy: settings objects on one path share an
// in-memory cache inside a process and would show values never written.
QVariant onDisk(const QString &path, const QString &key)
{
    // The folder is new on every call, so the copy has a path that no settings object of this
    // process has cached. It is deleted again on return, after the value has been read out.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("copy.ini"));
    // A missing file gives an invalid QVariant, the same as a missing key. Its toString() is
    // empty, so comparing with a non-empty text still fails in both cases.
    if (!QFile::copy(path, copy))
        return QVariant();
    return QSettings(copy, QSettings::IniFormat).value(key);
}

// The text lines of the log after its byte-order mark.
QStringList logLines()
{
    QByteArray bytes = readFile(logPath());
    // Only a mark at the very start is cut off. A second one further on stays in its line and
    // makes that line fail kLineFormat.
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    // Skipping empty parts keeps the newline that ends the last line from counting as one more
    // line. Blank lines in the log go unnoticed for the same reason.
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(logPath());
        // QFile::remove() does not delete a folder, and two cases below put one at the log's path.
        // Without this step a leftover folder would keep the log of a later case from opening.
        QDir(logPath()).removeRecursively();
        QFile::remove(perfPath());
    }
    // Passing nullptr brings back Qt's default handler, also when a failed ASSERT left the case
    // before its own reset.
    void TearDown() override { qInstallMessageHandler(nullptr); }
};

// Group 1 is the tag and group 2 the rest of the line: "[2026-01-01 00:00:00] [I] earlier run"
// gives "[I]" and "earlier run". Both ends are anchored, so two lines run together at a write
// would not pass as a clean pair of matches in the line counts.
const QRegularExpression kLineFormat(
    QStringLiteral("^\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\] (\\[[DIWCF]\\]) (.*)$"));

TEST_F(LoggerTest, NewLogStartsWithOneByteOrderMarkAndTimeStampedLines)
{
    Logger &log = Logger::instance();
    ASSERT_TRUE(log.isOpen());
    // The mark is already on disk before the first write, and the file holds nothing else.
    EXPECT_EQ(readFile(logPath()), kBom);
    log.write(QStringLiteral("[D] 第一行"));
    const QByteArray bytes = readFile(logPath());
    EXPECT_TRUE(bytes.startsWith(kBom));
    EXPECT_FALSE(bytes.mid(3).contains(kBom));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    const auto m = kLineFormat.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(2), QStringLiteral("第一行"));
}

TEST_F(LoggerTest, ReopenedLogAppendsWithoutSecondMarkAndClearLeavesOnlyTheMark)
{
    // The earlier log has to be in place before instance() is called, so that opening finds a file
    // with content and must append to it.
    writeFile(logPath(), kBom + "[2026-01-01 00:00:00] [I] earlier run\n");
    Logger &log = Logger::instance();
    log.write(QStringLiteral("[I] this run"));
    const QByteArray bytes = readFile(logPath());
    EXPECT_TRUE(bytes.startsWith(kBom + "[2026-01-01 00:00:00] [I] earlier run\n"));
    EXPECT_EQ(bytes.count(kBom), 1);
    // One line from the earlier run and one from this one.
    EXPECT_EQ(logLines().size(), 2);

    log.clear();
    EXPECT_EQ(readFile(logPath()), kBom);
    // Writing after the clear shows that the log is still usable and that the write neither adds
    // another mark nor brings old lines back.
    log.write(QStringLiteral("[I] after clear"));
    EXPECT_EQ(readFile(logPath()).count(kBom), 1);
    EXPECT_EQ(logLines().size(), 1);
}

TEST_F(LoggerTest, UnopenableLogWarnsAndDropsLines)
{
    ASSERT_TRUE(QDir().mkpath(logPath())); // a folder where the file should be
    // The capture must be in place before instance(), since the warning comes while the log is
    // being created.
    test::MessageCapture capture;
    Logger &log = Logger::instance();
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(capture.texts(QtWarningMsg), QStringList{QStringLiteral("Could not open log file.")});
    // Neither call may fail or replace the folder when no file is open; the last check sees the
    // folder still there.
    log.write(QStringLiteral("[D] dropped"));
    log.clear();
    EXPECT_TRUE(QFileInfo(logPath()).isDir());
}

struct TagCase {
    QtMsgType type;
    const char *tag;
};

// GoogleTest finds this overload through the namespace of TagCase. It prints the bare letter, so
// "[D]" becomes "D".
void PrintTo(const TagCase &c, std::ostream *os) { *os << std::string(c.tag).substr(1, 1); }

class LoggerTagTest : public LoggerTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(LoggerTagTest, HandlerWritesTheTypesTagToLogAndStandardError)
{
    // Creating the log before the handler is installed keeps its creation out of the handler; the
    // nested case has a test of its own further down.
    Logger::instance();
    qInstallMessageHandler(logMessageHandler);
    testing::internal::CaptureStderr();
    // The text carries brackets and a tag of its own, so the checks also show that the handler
    // leaves such parts alone. For a debug message the full line is "[D] [CAM-DIAG] 摄像头 [D]".
    const QString text = QStringLiteral("[CAM-DIAG] 摄像头 %1").arg(QString::fromLatin1(GetParam().tag));
    switch (GetParam().type) {
    // noquote() stops QDebug from putting the QString in quotes and escaping it, which would break
    // the exact comparison.
    case QtDebugMsg: qDebug().noquote() << text; break;
    case QtInfoMsg: qInfo().noquote() << text; break;
    case QtWarningMsg: qWarning().noquote() << text; break;
    case QtCriticalMsg: qCritical().noquote() << text; break;
    default: break;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);

    const QString expected = QString::fromLatin1(GetParam().tag) + QLatin1Char(' ') + text;
    // The echo carries no time stamp, only tag, text and newline, and is decoded with the local
    // encoding, while the log is read as UTF-8.
    EXPECT_EQ(QString::fromLocal8Bit(err.c_str()), expected + QLatin1Char('\n'));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    const auto m = kLineFormat.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(1) + QLatin1Char(' ') + m.captured(2), expected);
}

// QtFatalMsg is left out because it ends the process; the death test covers it.
INSTANTIATE_TEST_SUITE_P(Types, LoggerTagTest,
                         ::testing::Values(TagCase{QtDebugMsg, "[D]"}, TagCase{QtInfoMsg, "[I]"},
                                           TagCase{QtWarningMsg, "[W]"}, TagCase{QtCriticalMsg, "[C]"}),
                         [](const auto &info) { return caseName(std::string(info.param.tag).substr(1, 1)); });

using LoggerDeathTest = LoggerTest;

TEST_F(LoggerDeathTest, FatalMessageIsLoggedWithItsTagBeforeTheProcessEnds)
{
    // In this style the child runs the test program anew up to the death statement instead of
    // continuing from a bare fork, which suits a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, so the parent neither creates a log nor installs a handler.
    // The zeroed limit keeps the abort from leaving a core file, and the pattern is matched
    // against the child's standard error.
    EXPECT_DEATH(
        {
            struct rlimit noCore {};
            setrlimit(RLIMIT_CORE, &noCore);
            Logger::instance();
            qInstallMessageHandler(logMessageHandler);
            qFatal("[main] 致命错误 %d", 42);
        },
        "\\[F\\] \\[main\\] 致命错误 42");
    // The parent reads the file the dead child left, so the line must have reached the file before
    // the abort.
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    const auto m = kLineFormat.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(1), QStringLiteral("[F]"));
    EXPECT_EQ(m.captured(2), QStringLiteral("[main] 致命错误 42"));
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWholeAndAddUp)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    Logger::instance();
    qInstallMessageHandler(logMessageHandler);
    testing::internal::CaptureStderr(); // the echo is not under test here
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                qWarning("[FPS-DIAG] thread=%d line=%d 帧率诊断 elapsed=%d", t, i, i % 17);
        });
    }
    // All writers must be done before the capture ends and the file is counted.
    for (std::thread &th : threads)
        th.join();
    testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);

    const QRegularExpression body(QStringLiteral("^\\[FPS-DIAG\\] thread=(\\d) line=(\\d+) 帧率诊断 elapsed=\\d+$"));
    // next[t] is the line number expected next from thread t. Lines of different threads may
    // interleave freely; only the order within one thread is checked.
    std::vector<int> next(kThreads, 0);
    const QStringList lines = logLines();
    // 8 threads with 500 lines each make 4000; lost or split lines change the count.
    ASSERT_EQ(lines.size(), kThreads * kLines);
    for (const QString &line : lines) {
        const auto m = kLineFormat.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(1), QStringLiteral("[W]"));
        const auto b = body.match(m.captured(2));
        ASSERT_TRUE(b.hasMatch()) << line.toStdString();
        const int t = b.captured(1).toInt();
        // Each thread's lines keep the order in which it wrote them.
        EXPECT_EQ(b.captured(2).toInt(), next[t]);
        // Continuing from the number just read, not from the expected one, makes a single gap
        // report one failure instead of one for each later line.
        next[t] = b.captured(2).toInt() + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines);
}

// A log first created from inside the handler warns from inside the handler (it cannot open the
// file here); that nested message must neither deadlock nor recurse into the log's creation.
TEST_F(LoggerTest, WarningFromInsideTheHandlerDoesNotDeadlock)
{
    // The folder makes opening fail, and the log is deliberately not created here: the first
    // message below has to do it from within the handler.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    qInstallMessageHandler(logMessageHandler);
    testing::internal::CaptureStderr();
    qDebug("outer message");
    const std::string err = testing::internal::GetCapturedStderr();
    qInstallMessageHandler(nullptr);
    // The nested warning reaches standard error (through our handler or Qt's own fallback).
    EXPECT_NE(err.find("Could not open log file."), std::string::npos) << err;
    // The message that set off the creation must still come out, although the log could not open.
    EXPECT_NE(err.find("[D] outer message"), std::string::npos) << err;
    EXPECT_FALSE(Logger::instance().isOpen());
}

// CAMERA_PERF (C conventions for the base; malformed counts as 0) against "Perf/Enable".
struct PerfCase {
    const char *env; // nullptr: unset
    bool setting;
    bool expected;
};

// Handles the null env itself, because streaming a null char pointer is undefined.
void PrintTo(const PerfCase &c, std::ostream *os)
{
    *os << "CAMERA_PERF=" << (c.env ? c.env : "(unset)") << " Perf/Enable=" << c.setting;
}

class PerfSwitchTest : public ::testing::TestWithParam<PerfCase> {};

TEST_P(PerfSwitchTest, EnvironmentGreaterThanZeroWinsOtherwiseTheSettingDecides)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("CameraConfig.ini"));
    // The temporary QSettings writes the file when it is destroyed at the end of this statement,
    // before Configer is pointed at it.
    QSettings(ini, QSettings::IniFormat).setValue(QStringLiteral("Perf/Enable"), GetParam().setting);
    Configer::instance()->resetForTesting(ini);
    // The unset branch is needed as well: a value inherited from the shell or left by an earlier
    // case would otherwise decide the result.
    if (GetParam().env)
        qputenv("CAMERA_PERF", GetParam().env);
    else
        qunsetenv("CAMERA_PERF");
    EXPECT_EQ(isPerfEnabled(), GetParam().expected);
}

// Each value is paired with both settings to show who decides. "1" and "0x10" (16) give true even
// with the setting off; "0", "-3" and the malformed "abc" are not above zero, so the result equals
// the setting.
INSTANTIATE_TEST_SUITE_P(
    Table, PerfSwitchTest,
    ::testing::Values(PerfCase{nullptr, false, false}, PerfCase{nullptr, true, true}, PerfCase{"1", false, true},
                      PerfCase{"1", true, true}, PerfCase{"0", false, false}, PerfCase{"0", true, true},
                      PerfCase{"abc", false, false}, PerfCase{"abc", true, true}, PerfCase{"0x10", false, true},
                      PerfCase{"0x10", true, true}, PerfCase{"-3", false, false}, PerfCase{"-3", true, true}),
    [](const auto &info) {
        // Both parameters go into the name because names within a suite must be unique; a null env
        // is replaced first, as std::string cannot be built from it.
        return "Env_" + caseName(info.param.env ? (std::string("v") + info.param.env) : std::string("unset"))
            + (info.param.setting ? "_SettingTrue" : "_SettingFalse");
    });

TEST(PerfSwitch, MissingSettingIsWrittenWithFalse)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("CameraConfig.ini"));
    Configer::instance()->resetForTesting(ini);
    qunsetenv("CAMERA_PERF");
    EXPECT_FALSE(isPerfEnabled());
    // Comparing the text tells a written "false" from an absent key, which would read as an empty
    // string.
    EXPECT_EQ(onDisk(ini, QStringLiteral("Perf/Enable")).toString(), QStringLiteral("false"));
}

TEST_F(LoggerTest, PerformanceStoreKeepsTheNewest120Lines)
{
    // One line more than the store keeps, so exactly the oldest, n=1, has to go. The elapsed
    // values follow from i % 9: 2 for n=2, and 4 for n=121 (121 - 117).
    for (int i = 1; i <= 121; ++i)
        appendPerfLog(QStringLiteral("[Perf frame] n=%1 elapsed=%2").arg(i).arg(i % 9));
    const QStringList lines = onDisk(perfPath(), QStringLiteral("Perf/Log")).toString().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 120);
    EXPECT_EQ(lines.first(), QStringLiteral("[Perf frame] n=2 elapsed=2"));
    EXPECT_EQ(lines.last(), QStringLiteral("[Perf frame] n=121 elapsed=4"));
}

TEST_F(LoggerTest, PerformanceStoreDropsEmptyLinesOnTheNextCall)
{
    appendPerfLog(QStringLiteral("first"));
    // Had the empty line been kept, the stored value would read "first\n\nsecond".
    appendPerfLog(QString());
    appendPerfLog(QStringLiteral("second"));
    EXPECT_EQ(onDisk(perfPath(), QStringLiteral("Perf/Log")).toString(),
              QStringLiteral("first\nsecond"));
}

} // namespace
