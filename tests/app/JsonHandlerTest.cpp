/*
 * Saves and loads JSON through the handler in a temporary folder and checks the bytes on disk, the
 * value returned and the log lines. A good save has to survive a round trip unchanged, a load that
 * fails has to yield null with a single line naming its cause, and a failed save has to leave the
 * earlier file as it was. The two cases about lack of space run the save in a child process,
 * because the limit or mount they set up must not stay with the test process, and they pass the
 * verdict back as an exit code.
 */
#include "AppTestFiles.h"
#include "app/JsonHandler.h"
#include "support/FifoSwap.h"
#include "support/MessageCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using apptest::readFile;
using apptest::writeFile;

using json = nlohmann::ordered_json;

// The UTF-8 byte order mark, which the handler puts in front of what it saves and accepts, but
// does not require, when it loads.
const QByteArray kBom("\xEF\xBB\xBF");

class JsonHandlerTest : public ::testing::Test {
protected:
    // Only joins the name to the folder; nothing is created, so a case decides for itself what
    // exists there.
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

TEST_F(JsonHandlerTest, EmptyObjectIntoNewNestedFolderIsMarkAndBraces)
{
    // Neither json_517 nor sub exists yet, so the save has to create both levels.
    const QString file = path(QStringLiteral("json_517/sub/CameraSceneConfig.json"));
    test::MessageCapture capture;
    ASSERT_TRUE(JsonHandler::instance()->saveJson(json::object(), file));
    // Exactly five bytes: the mark and the braces, with no line break or indent for an empty
    // object.
    EXPECT_EQ(readFile(file), QByteArray("\xEF\xBB\xBF{}"));
    EXPECT_EQ(capture.texts(QtDebugMsg).size(), 1);
    EXPECT_TRUE(capture.contains(QStringLiteral("[JsonHandler] JSON保存成功，路径：")));
    // Nothing but the file itself is left in the folder (no temporary files).
    EXPECT_EQ(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("CameraSceneConfig.json")});
}

TEST_F(JsonHandlerTest, RoundTripKeepsKeyOrderIndentAndRawUtf8)
{
    json doc = json::object();
    doc["zeta"] = 1;
    doc["mid"] = json::array({true, nullptr, 2.5});
    // Chinese text stands as a key as well as a value, so escaping either would show up in the
    // checks on the raw bytes.
    doc["alpha"] = json::object({{"名称", "场景一"}, {"b", "x"}});
    const QString file = path(QStringLiteral("scenes.json"));
    ASSERT_TRUE(JsonHandler::instance()->saveJson(doc, file));

    const QByteArray bytes = readFile(file);
    ASSERT_TRUE(bytes.startsWith(kBom));
    const QByteArray text = bytes.mid(3);
    EXPECT_TRUE(text.contains("\"名称\": \"场景一\"")) << "non-ASCII is written as UTF-8, not escaped";
    EXPECT_FALSE(text.contains("\\u"));
    // Pins the layout: no space before the first key, an indent of four and the first key inserted
    // on the first line.
    EXPECT_TRUE(text.startsWith("{\n    \"zeta\": 1,")) << text.constData();
    EXPECT_FALSE(text.endsWith('\n'));

    const json back = JsonHandler::instance()->loadJson(file);
    EXPECT_EQ(back, doc);
    std::vector<std::string> keys;
    for (auto it = back.begin(); it != back.end(); ++it)
        keys.push_back(it.key());
    // The keys were chosen out of alphabetical order: a plain nlohmann::json sorts them and would
    // give alpha, mid, zeta.
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "mid", "alpha"}));
}

TEST_F(JsonHandlerTest, LoadsWithAndWithoutByteOrderMark)
{
    // An array at the top level shows that the handler takes any kind of document and not just
    // objects.
    writeFile(path(QStringLiteral("a.json")), kBom + "[1, 2]");
    writeFile(path(QStringLiteral("b.json")), "{\"k\": \"v\"}");
    test::MessageCapture capture;
    EXPECT_EQ(JsonHandler::instance()->loadJson(path(QStringLiteral("a.json"))), json::array({1, 2}));
    EXPECT_EQ(JsonHandler::instance()->loadJson(path(QStringLiteral("b.json"))), json({{"k", "v"}}));
    EXPECT_TRUE(capture.texts(QtWarningMsg).isEmpty());
    EXPECT_EQ(capture.count(QStringLiteral("[JsonHandler] JSON加载成功，路径：")), 2);
    EXPECT_TRUE(capture.contains(QStringLiteral("，JSON类型： array")));
    EXPECT_TRUE(capture.contains(QStringLiteral("，JSON类型： object")));
}

struct LoadFailure {
    const char *name;
    // Says what the test puts at the path before loading; content matters for Bytes alone.
    enum Kind { Bytes, Missing, EmptyPath, Folder, Fifo, FifoAfterTheLook } kind;
    QByteArray content;
    QtMsgType level;
    // Only the start of the line, since the path and any parser details come after it.
    const char *message;
};

void PrintTo(const LoadFailure &c, std::ostream *os) { *os << c.name; }

class JsonLoadFailureTest : public JsonHandlerTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(JsonLoadFailureTest, YieldsNullWithItsOwnLineAndLevel)
{
    const LoadFailure &c = GetParam();
    QString file = path(QStringLiteral("doc.json"));
    switch (c.kind) {
    case LoadFailure::Bytes: writeFile(file, c.content); break;
    case LoadFailure::Missing: break;
    case LoadFailure::EmptyPath: file.clear(); break;
    case LoadFailure::Folder: ASSERT_TRUE(QDir().mkpath(file)); break;
    case LoadFailure::Fifo: ASSERT_TRUE(test::makeFifo(file)); break;
    // Holds a valid object on purpose: if the load got the file and not the FIFO, it would return
    // {} and the check for null would fail.
    case LoadFailure::FifoAfterTheLook: writeFile(file, "{}"); break;
    }
    // Another program puts a FIFO in the file's place after the caller looked at it.
    std::optional<test::FifoSwap> swap;
    // The optional lives outside the if so that the swap is still in place during the load below,
    // and it stays empty for the other rows.
    if (c.kind == LoadFailure::FifoAfterTheLook)
        swap.emplace(file);
    test::MessageCapture capture;
    // A FIFO would hold the read for good; a watchdog ends the wait.
    EXPECT_TRUE(test::finishesWithin(15000, file, [&file] { EXPECT_TRUE(JsonHandler::instance()->loadJson(file).is_null()); }))
        << "the read waited on a FIFO";
    const auto messages = capture.messages();
    // Counts messages of every level, so an extra debug line fails the case just as an extra
    // warning does.
    ASSERT_EQ(messages.size(), 1u) << capture.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages[0].type, c.level);
    EXPECT_TRUE(messages[0].text.startsWith(QString::fromUtf8(c.message))) << messages[0].text.toStdString();
}

// Close neighbours have different outcomes. Zero bytes count as an empty file and are logged at
// debug level, while a lone mark is content that reaches the parser and fails there as a syntax
// error. The literal null parses well, but null is also the value for failure, so it gets a
// warning of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonLoadFailureTest,
    ::testing::Values(
        LoadFailure{"ZeroBytes", LoadFailure::Bytes, QByteArray(), QtDebugMsg, "[JsonHandler] 加载JSON：文件为空，路径："},
        LoadFailure{"MarkOnly", LoadFailure::Bytes, kBom, QtWarningMsg, "[JsonHandler] 加载JSON失败：解析语法错误，路径："},
        LoadFailure{"Comment", LoadFailure::Bytes, "{\n  // note\n  \"a\": 1\n}", QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：解析语法错误，路径："},
        LoadFailure{"Truncated", LoadFailure::Bytes, "{\"a\": [1, 2", QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：解析语法错误，路径："},
        LoadFailure{"LiteralNull", LoadFailure::Bytes, "null", QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：解析结果为null，路径："},
        LoadFailure{"MissingFile", LoadFailure::Missing, QByteArray(), QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：文件不存在，路径："},
        LoadFailure{"EmptyPath", LoadFailure::EmptyPath, QByteArray(), QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：路径为空"},
        LoadFailure{"Folder", LoadFailure::Folder, QByteArray(), QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：不是普通文件，未读取，路径："},
        LoadFailure{"Fifo", LoadFailure::Fifo, QByteArray(), QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：不是普通文件，未读取，路径："},
        LoadFailure{"FifoAfterTheLook", LoadFailure::FifoAfterTheLook, QByteArray(), QtWarningMsg,
                    "[JsonHandler] 加载JSON失败：不是普通文件，未读取，路径："}),
    [](const ::testing::TestParamInfo<LoadFailure> &info) { return std::string(info.param.name); });

TEST_F(JsonHandlerTest, ParseErrorNamesTheBytePosition)
{
    const QString file = path(QStringLiteral("comment.json"));
    // The position is counted from 1: {"a": 1 and the space after it take eight bytes, so the
    // slash that starts the comment is byte 9.
    writeFile(file, "{\"a\": 1 /* c */}");
    test::MessageCapture capture;
    EXPECT_TRUE(JsonHandler::instance()->loadJson(file).is_null());
    ASSERT_EQ(capture.texts(QtWarningMsg).size(), 1);
    EXPECT_TRUE(capture.texts(QtWarningMsg).first().contains(QStringLiteral("，错误位置： 9 ，错误：")))
        << capture.texts(QtWarningMsg).first().toStdString();
}

TEST_F(JsonHandlerTest, FailedSavesReportFalseAndLeaveTheOldFileByteIdentical)
{
    const QString file = path(QStringLiteral("scenes.json"));
    ASSERT_TRUE(JsonHandler::instance()->saveJson(json({{"scene", 1}}), file));
    const QByteArray before = readFile(file);

    test::MessageCapture capture;
    json bad = json::object();
    // FF and FE never occur in UTF-8, so nlohmann throws when it serialises the string. The save
    // has to turn that into false and a warning before the old file is touched.
    bad["name"] = std::string("\xFF\xFE broken");
    EXPECT_FALSE(JsonHandler::instance()->saveJson(bad, file));
    EXPECT_TRUE(capture.contains(QStringLiteral("[JsonHandler] 保存JSON失败：JSON序列化异常，路径：")));
    EXPECT_FALSE(JsonHandler::instance()->saveJson(json::object(), QString()));
    EXPECT_TRUE(capture.contains(QStringLiteral("[JsonHandler] 保存JSON失败：目标路径为空")));
    EXPECT_EQ(capture.texts(QtWarningMsg).size(), 2);
    EXPECT_EQ(readFile(file), before);
}

TEST_F(JsonHandlerTest, FailedFirstSaveLeavesNoFile)
{
    const QString file = path(QStringLiteral("new/scenes.json"));
    json bad = json::object();
    // C3 opens a two-byte sequence that never ends, another string that cannot be serialised. With
    // no earlier file there, not even an empty one may appear.
    bad["name"] = std::string("\xC3");
    test::MessageCapture capture;
    EXPECT_FALSE(JsonHandler::instance()->saveJson(bad, file));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(JsonHandlerTest, SaveIntoAPathUnderAFileFailsWithTheFolderWarning)
{
    // "plain" is a regular file, so no folder can be made below it and the save must stop at that
    // step.
    writeFile(path(QStringLiteral("plain")), "x");
    test::MessageCapture capture;
    EXPECT_FALSE(JsonHandler::instance()->saveJson(json::object(), path(QStringLiteral("plain/sub/a.json"))));
    EXPECT_TRUE(capture.contains(QStringLiteral("[JsonHandler] 保存JSON失败：父目录创建失败，路径：")));
}

// A full disk, simulated by a file-size limit in a child process: the write fails, the save
// reports it, and the scenes on disk stay exactly as they were.
TEST_F(JsonHandlerTest, SaveUnderFileSizeLimitFailsAndKeepsTheOldFile)
{
    // In this style the child starts the test program afresh and runs this case again instead of
    // carrying on from a bare fork, which does not go well with threads. It therefore has its own
    // temporary folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString file = path(QStringLiteral("scenes.json"));
    ASSERT_TRUE(JsonHandler::instance()->saveJson(json({{"scene", "old"}}), file));
    const QByteArray before = readFile(file);

    // Each name alone takes 33 bytes in UTF-8, so 2000 entries need over 66000 bytes, far above
    // the limit of 4096 set below.
    json big = json::array();
    for (int i = 0; i < 2000; ++i)
        big.push_back({{"index", i}, {"name", "场景名称很长的一段文字"}});

    // SIGXFSZ would by default kill the child at the limit; ignored, it lets the write fail with
    // an error the save can report. The limit is set after the first save, which therefore
    // succeeds. Exit code 1 means the big save claimed success, 2 that the old file changed or
    // something was left beside it, hidden files included, and 0 that all is well. The warning
    // must also appear on the child's stderr.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool saved = JsonHandler::instance()->saveJson(big, file);
            // The child runs the case from the start, so it checks its own copy of the files.
            const bool intact = readFile(file) == before
                && QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList{QStringLiteral("scenes.json")};
            // _Exit skips the fixture's teardown: the child's folder goes by hand.
            m_dir.remove();
            std::_Exit(saved ? 1 : (intact ? 0 : 2));
        },
        ::testing::ExitedWithCode(0), "保存JSON失败：文件流异常");
}

// Mounts a 64 KiB file system in memory at `dir`, visible to this process only. Must run in a
// process with a single thread (a fresh fork): a new user namespace needs that.
bool mountSmallTmpfs(const QByteArray &dir)
{
    // A mount namespace of its own needs privileges, so this first try succeeds for root and an
    // ordinary user goes on to the branch below.
    if (unshare(CLONE_NEWNS) != 0) {
        // Not allowed to mount here: become root of a user namespace of our own.
        const uid_t uid = getuid();
        // Both ids are read before the new user namespace exists: inside it they show as the
        // overflow id until the maps are written.
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // Each of these files takes its text in one write.
        const auto put = [](const char *file, const QByteArray &text) {
            const int fd = open(file, O_WRONLY);
            const bool ok = fd >= 0 && write(fd, text.constData(), size_t(text.size())) == text.size();
            if (fd >= 0)
                close(fd);
            return ok;
        };
        // Has to come before gid_map: the kernel lets an unprivileged process write that map only
        // once setgroups is denied. If this write fails, the one to gid_map fails too and is
        // checked.
        put("/proc/self/setgroups", "deny");
        // The three numbers are the id inside, the id outside and how many are mapped: for user
        // 1000 the text is "0 1000 1", which makes that user root in here.
        if (!put("/proc/self/uid_map", "0 " + QByteArray::number(uid) + " 1")
            || !put("/proc/self/gid_map", "0 " + QByteArray::number(gid) + " 1"))
            return false;
    }
    // Nothing mounted here may reach the machine's own mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    return mount("tmpfs", dir.constData(), "tmpfs", 0, "size=64k") == 0;
}

// A full disk: the save fails, says why in the system's own words, and the scenes on disk stay
// exactly as they were.
TEST_F(JsonHandlerTest, FullDiskIsReportedWithItsRealCause)
{
    const QByteArray dir = QFile::encodeName(path(QStringLiteral("disk")));
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(dir)));
    // 4000 names of 33 bytes come to 132000 bytes, about twice what the 64 KiB file system can
    // hold.
    json big = json::array();
    for (int i = 0; i < 4000; ++i)
        big.push_back({{"index", i}, {"name", "场景名称很长的一段文字"}});

    // The exit status has room for the verdict only; the warnings travel through this pipe, made
    // before the fork so that both sides have it.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // 77 is kept for a machine that refuses the mount, which the parent turns into a skipped
        // test and not a failure.
        if (!mountSmallTmpfs(dir))
            std::_Exit(77);
        const QString file = QString::fromLocal8Bit(dir) + QStringLiteral("/CameraSceneConfig.json");
        // The first save must come after the mount, which hides whatever the folder held before.
        // Exit code 3 means that this small save already failed.
        if (!JsonHandler::instance()->saveJson(json({{"scene_1", "old"}}), file))
            std::_Exit(3);
        const QByteArray before = readFile(file);
        test::MessageCapture capture;
        JsonHandler::SaveFailure failure;
        const bool saved = JsonHandler::instance()->saveJson(big, file, &failure);
        const QByteArray report = capture.texts(QtWarningMsg).join(QLatin1Char('\n')).toUtf8();
        (void)!write(pipeFds[1], report.constData(), size_t(report.size()));
        const bool intact = readFile(file) == before
            && QDir(QString::fromLocal8Bit(dir)).entryList(QDir::Files | QDir::Hidden)
                   == QStringList{QStringLiteral("CameraSceneConfig.json")};
        // The caller is told the system's own number, so that it can say "the disk is full".
        if (!saved && intact && failure.error != ENOSPC)
            std::_Exit(4);
        // _Exit runs no destructors, so the child's copy of m_dir does not delete the folder the
        // parent is still using.
        std::_Exit(saved ? 1 : (intact ? 0 : 2));
    }
    // As long as the parent held a write end itself, read would never report the end of the data
    // and the loop below would not finish.
    close(pipeFds[1]);
    QByteArray report;
    char buffer[4096];
    // Reads to the end before waiting for the child: one blocked on a full pipe could not exit,
    // and waitpid would wait for good.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "this machine lets no test mount a file system";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the save reported success; 2: the old file or folder changed; 4: the error number was lost";
    const QString warnings = QString::fromUtf8(report);
    EXPECT_EQ(warnings.count(QStringLiteral("[JsonHandler] 保存JSON失败：文件流异常，路径：")), 1) << report.constData();
    // The text the system gives for ENOSPC, in the quotes QDebug puts around a string; a general
    // stream error would not tell the user that the disk is full.
    EXPECT_TRUE(warnings.contains(QStringLiteral("，错误： \"No space left on device\""))) << report.constData();
}

} // namespace
