/*
 * Drives the process-wide settings store against real INI files in a temporary folder and compares
 * three things: what the store returns, what has reached the disk and what was logged. A case puts
 * the file's starting bytes in place, calls store() to point the singleton at that file, uses
 * getters and setters, and looks at the result through onDisk(). Two write routes run through the
 * cases: a missing or null key is written at once, while a change to an existing key waits for the
 * event loop or a sync. The parameterised suites reuse the same fixture for hand-edited files,
 * UTF-16 files, things that are no regular file, and the value rules of the configured...()
 * readers.
 */
#include "AppTestFiles.h"
#include "app/ConfigRules.h"
#include "app/Configer.h"
#include "support/FifoSwap.h"
#include "support/MessageCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <cmath>
#include <limits>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using apptest::caseName;
using apptest::readFile;
using apptest::writeFile;

// Every case points the process-wide store at a file of its own.
class ConfigerTest : public ::testing::Test {
protected:
    // Only the path is chosen here and no file is created, so a case that writes nothing first
    // starts with every key missing.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_ini = m_dir.filePath(QStringLiteral("CameraConfig.ini"));
    }
    // Call it after the starting bytes are written and before the first getter or setter. The
    // reset acts on the singleton itself, so code that fetches Configer::instance() on its own,
    // such as the configured...() readers, sees the same file.
    Configer *store() const
    {
        Configer::instance()->resetForTesting(m_ini);
        return Configer::instance();
    }
    // What the file on disk holds right now. Read from a copy: settings objects on the same path
    // share one in-memory cache inside a process and would show unwritten changes.
    QVariant onDisk(const QString &key) const
    {
        // A fresh name for each call keeps the shared cache out of the way: the first call reads
        // snapshot-1.ini, the next snapshot-2.ini. A polling loop that reused one name could keep
        // seeing the values of its first look.
        const QString copy = m_dir.filePath(QStringLiteral("snapshot-%1.ini").arg(++m_snapshots));
        // QFile::copy refuses to overwrite, so a leftover of the same name has to go first.
        QFile::remove(copy);
        // With no file to copy, the invalid QVariant converts to 0 or an empty string, and
        // isValid() tells it from a stored value.
        if (!QFile::copy(m_ini, copy))
            return QVariant();
        return QSettings(copy, QSettings::IniFormat).value(key);
    }
    // Mutable because onDisk() is const yet has to use up a number on each call.
    mutable int m_snapshots = 0;

    // Its destructor removes the folder with all that a case left there: the settings file,
    // snapshots and backups.
    QTemporaryDir m_dir;
    QString m_ini;
};

TEST_F(ConfigerTest, GetterOnMissingKeyWritesTheDefaultToDiskAtOnce)
{
    // Nothing was written before this, so the getter meets a missing key and has to create the
    // file as well as the entry.
    Configer *c = store();
    EXPECT_EQ(c->getInt(QStringLiteral("IPC/WebSocketPort"), 18900), 18900);
    // No event loop has run and nothing was synced since the getter returned, so text found here
    // was written by the getter call itself.
    const QByteArray text = readFile(m_ini);
    EXPECT_TRUE(text.contains("[IPC]")) << text.constData();
    EXPECT_TRUE(text.contains("WebSocketPort=18900")) << text.constData();

    EXPECT_TRUE(c->getBool(QStringLiteral("Camera/AssumeBT601WhenUnknown"), true));
    EXPECT_DOUBLE_EQ(c->getDouble(QStringLiteral("Segmentation/NearAreaRatio"), 0.07), 0.07);
    EXPECT_EQ(c->getString(QStringLiteral("CameraConfig/RecordFileFormat"), QStringLiteral("mp4")), QStringLiteral("mp4"));
    // Compared as text, to pin the spelling in the file and not just a value that converts to
    // true.
    EXPECT_EQ(onDisk(QStringLiteral("Camera/AssumeBT601WhenUnknown")).toString(), QStringLiteral("true"));
    EXPECT_EQ(onDisk(QStringLiteral("CameraConfig/RecordFileFormat")).toString(), QStringLiteral("mp4"));
}

TEST_F(ConfigerTest, GetterReturnsTheStoredValueConvertedAndLeavesTheFileAlone)
{
    // 70000 is no valid port, yet the plain getter hands it back: it converts but applies no
    // range. The range rule belongs to configuredWebSocketPort(), which turns the same text into
    // 18900 in the table at the end.
    writeFile(m_ini, "[IPC]\nWebSocketPort=70000\n[Camera]\nAssumeBT601WhenUnknown=false\n"
                     "[CameraConfig]\nVID=abc\n");
    Configer *c = store();
    EXPECT_EQ(c->getInt(QStringLiteral("IPC/WebSocketPort"), 18900), 70000);
    EXPECT_FALSE(c->getBool(QStringLiteral("Camera/AssumeBT601WhenUnknown"), true));
    EXPECT_EQ(c->getInt(QStringLiteral("CameraConfig/VID"), 0), 0) << "text that is not a number reads as 0";
    EXPECT_EQ(onDisk(QStringLiteral("IPC/WebSocketPort")).toInt(), 70000) << "the user's value stays in the file";
}

TEST_F(ConfigerTest, NullValueIsRewrittenWithTheDefault)
{
    // @Invalid() is how QSettings spells a null QVariant in an INI file. The key exists, so a
    // check for presence alone would take it as set and return 0 instead of 1280.
    writeFile(m_ini, "[Segmentation]\nRvmMaxLongSide=@Invalid()\n");
    Configer *c = store();
    EXPECT_EQ(c->getInt(QStringLiteral("Segmentation/RvmMaxLongSide"), 1280), 1280);
    EXPECT_EQ(onDisk(QStringLiteral("Segmentation/RvmMaxLongSide")).toInt(), 1280);
    EXPECT_TRUE(readFile(m_ini).contains("RvmMaxLongSide=1280"));
}

TEST_F(ConfigerTest, SetterOnExistingKeyReachesTheFileOnlyWhenTheEventLoopRuns)
{
    // The key has to be in the file beforehand; a setter on a missing key takes the immediate
    // route, and the check for the old value 1 below would fail.
    writeFile(m_ini, "[UIConfig]\nLastSceneIndex=1\n");
    Configer *c = store();
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 4);
    EXPECT_EQ(c->getInt(QStringLiteral("UIConfig/LastSceneIndex"), 0), 4) << "the store sees its own change";
    EXPECT_EQ(onDisk(QStringLiteral("UIConfig/LastSceneIndex")).toInt(), 1) << "no flush before the loop runs";
    // qWaitFor processes events between its polls, and that is what gives the deferred flush its
    // chance to run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk(QStringLiteral("UIConfig/LastSceneIndex")).toInt() == 4; }));
}

TEST_F(ConfigerTest, SetterOnNewOrNullKeyReachesTheFileAtOnce)
{
    // Covers both triggers of the immediate route: GreenBackgroundPath is present but null, while
    // the other two keys are missing, one from an existing group and one from a group the file
    // lacks.
    writeFile(m_ini, "[Beautify]\nGreenBackgroundPath=@Invalid()\n");
    Configer *c = store();
    c->setString(QStringLiteral("Beautify/ReplaceBackgroundPath"), QStringLiteral("/pics/beach.png"));
    c->setString(QStringLiteral("Beautify/GreenBackgroundPath"), QStringLiteral("/pics/green.png"));
    c->setInt(QStringLiteral("CameraConfig/VID"), 0x1d6b);
    // No events are processed between the setters and these reads, so a value that was merely
    // queued would come back empty or as 0.
    EXPECT_EQ(onDisk(QStringLiteral("Beautify/ReplaceBackgroundPath")).toString(), QStringLiteral("/pics/beach.png"));
    EXPECT_EQ(onDisk(QStringLiteral("Beautify/GreenBackgroundPath")).toString(), QStringLiteral("/pics/green.png"));
    EXPECT_EQ(onDisk(QStringLiteral("CameraConfig/VID")).toInt(), 0x1d6b);
}

TEST_F(ConfigerTest, KeysWithEmptyOrSinglePartsLandWhereADirectWriteWould)
{
    Configer *c = store();
    // QSettings folds repeated slashes, so "Group//Name" and "Group/Name" name one entry and both
    // reads below give 5. A store that split keys by hand could put the value under another name.
    c->setInt(QStringLiteral("Group//Name"), 5);
    c->setString(QStringLiteral("Plain"), QStringLiteral("x"));
    EXPECT_EQ(onDisk(QStringLiteral("Group//Name")).toInt(), 5);
    EXPECT_EQ(onDisk(QStringLiteral("Group/Name")).toInt(), 5);
    // A key without a group goes to the General section of an INI file, and QSettings finds it
    // again by its bare name.
    EXPECT_EQ(onDisk(QStringLiteral("Plain")).toString(), QStringLiteral("x"));
}

TEST_F(ConfigerTest, SyncWritesPendingChangesWithoutAnEventLoop)
{
    writeFile(m_ini, "[UIConfig]\nLastSceneIndex=1\n");
    Configer *c = store();
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 9);
    // The key existed already, so the change is still pending at this point; the static call has
    // to push it out without any events being processed.
    Configer::syncIfCreated();
    EXPECT_EQ(onDisk(QStringLiteral("UIConfig/LastSceneIndex")).toInt(), 9);
}

// The first use may come from any thread; the store must still be one object and its deferred
// flush must still be driven by the GUI thread's loop.
TEST_F(ConfigerTest, FirstUseFromWorkerThreadsYieldsOneStoreFlushedByTheGuiLoop)
{
    writeFile(m_ini, "[UIConfig]\nLastSceneIndex=1\n");
    // Sized up front so that no element moves while the threads run. Each thread writes only its
    // own slot, which needs no lock.
    std::vector<Configer *> seen(8, nullptr);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // The threads spin until all have been started, so that their first calls to
            // instance() fall as close together as possible.
            while (!go.load()) {
            }
            seen[i] = Configer::instance();
        });
    }
    go = true;
    for (std::thread &t : threads)
        t.join();
    // The joins above order every thread's write to its slot before these reads.
    for (Configer *c : seen)
        EXPECT_EQ(c, seen.front());
    // A QObject's timers and queued calls run in the loop of the thread it belongs to. Tied to a
    // worker that has ended, the deferred flush would never run.
    EXPECT_EQ(seen.front()->thread(), QCoreApplication::instance()->thread());

    // The worker also opens the file, so the settings object itself is born on that thread.
    const QString ini = m_ini;
    // The key exists, so setInt only schedules a write. The worker ends without running an event
    // loop, which leaves the GUI thread's loop, driven by the polling below, to carry it out. The
    // path is captured by value, so the thread does not touch the fixture.
    std::thread writer([ini] {
        Configer::instance()->resetForTesting(ini);
        Configer::instance()->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 6);
    });
    writer.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return onDisk(QStringLiteral("UIConfig/LastSceneIndex")).toInt() == 6; }));
}

// A hand-edited settings file holds things the store cannot write back. The first write of a run
// rewrites the whole file, so what would be lost is kept once, beside it, and the user is told.
struct HandEdit {
    // Becomes the last part of the test name, so it may hold only letters, digits and underscores.
    const char *name;
    QByteArray bytes;
    // True when writing the file back through the store would drop something: a comment, a
    // meaningless line or the original encoding. It decides both whether a backup is expected and
    // whether a warning is.
    bool lossy;
};

// GoogleTest finds this through the argument's namespace; without it, the parameter would be
// printed as a dump of raw bytes.
void PrintTo(const HandEdit &row, std::ostream *os)
{
    *os << row.name;
}

// Writes the mark FF FE and then each UTF-16 code unit with its low byte first: 'L' (U+004C)
// becomes 4C 00. A character outside the basic plane arrives as two QChars and so keeps both
// surrogates.
QByteArray utf16WithMark(const QString &text)
{
    QByteArray bytes("\xFF\xFE");
    for (QChar c : text) {
        // The bytes are appended one char at a time because half of them are zero for ASCII text,
        // and appending a C string would stop at the first zero.
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

class HandEditedFile : public ConfigerTest, public ::testing::WithParamInterface<HandEdit> {};

TEST_P(HandEditedFile, IsCopiedOnceBeforeTheFirstWrite)
{
    const HandEdit &row = GetParam();
    const QString backup = m_ini + QStringLiteral(".bak");
    writeFile(m_ini, row.bytes);
    // The older backup separates the two outcomes: a lossy file must replace it, and a clean one
    // must leave it alone.
    writeFile(backup, "an older copy");

    ::test::MessageCapture capture;
    // The capture above is already running, so a warning given while the file is opened counts as
    // well as one given at the first write.
    Configer *c = store();
    // Three calls in a row can write. Were the copy taken again at a later one, it would hold the
    // store's own rewrite and no longer equal row.bytes. In the Clean row the port is present, so
    // there the first write comes from RvmMaxLongSide.
    EXPECT_EQ(c->getInt(QStringLiteral("IPC/WebSocketPort"), 18900), 18900);
    EXPECT_EQ(c->getInt(QStringLiteral("Segmentation/RvmMaxLongSide"), 1280), 1280);
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 3);
    ASSERT_TRUE(readFile(m_ini).contains("WebSocketPort=18900")) << "the defaults were written";

    const auto warnings = capture.matching(QStringLiteral("CameraConfig.ini.bak"));
    if (row.lossy) {
        // Compared byte for byte: the copy must keep the UTF-16 and Latin-1 rows in their own
        // encoding, not as converted text.
        EXPECT_EQ(readFile(backup), row.bytes);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].type, QtWarningMsg);
        // The backup path starts with the settings path, so a plain search for m_ini would be met
        // by the backup's name. The closing quote makes sure the settings file is named by itself.
        EXPECT_TRUE(warnings[0].text.contains(m_ini + QLatin1Char('"'))) << warnings[0].text.toStdString();
        EXPECT_TRUE(warnings[0].text.contains(backup)) << warnings[0].text.toStdString();
    } else {
        EXPECT_EQ(readFile(backup), QByteArray("an older copy")) << "a file the store keeps whole needs no copy";
        EXPECT_TRUE(warnings.empty());
    }
}

// The lossy rows hold a comment, a line without '=', UTF-16 text or a byte that is not valid
// UTF-8. The two clean rows mark the limits: a blank line counts as nothing to lose, and a
// semicolon inside quotes is part of the value, not the start of a comment.
INSTANTIATE_TEST_SUITE_P(
    Table, HandEditedFile,
    ::testing::Values(
        HandEdit{"Comment", "; camera on the left monitor\n[UIConfig]\nLanguage=en\n", true},
        HandEdit{"HashComment", "[UIConfig]\n# was zh\nLanguage=en\n", true},
        HandEdit{"TrailingComment", "[UIConfig]\nLanguage=en ; English please\n", true},
        HandEdit{"GarbageLine", "[UIConfig]\nLanguage=en\nthis line means nothing\n", true},
        HandEdit{"Utf16WithMark", utf16WithMark(QStringLiteral("[UIConfig]\r\nLanguage=en\r\n")), true},
        HandEdit{"Latin1Bytes", "[CameraConfig]\nAudioInputDeviceId=Mikrofon f\xFCr USB\n", true},
        HandEdit{"Clean", "[UIConfig]\nLanguage=en\n\n[IPC]\nWebSocketPort=18900\n", false},
        HandEdit{"CleanQuotedSemicolon", "[Beautify]\nReplaceBackgroundPath=\"/pics/a;b.png\"\n", false}),
    [](const ::testing::TestParamInfo<HandEdit> &info) { return std::string(info.param.name); });

// A write that cannot reach the disk is reported, whether it is flushed at once or later by the
// event loop.
TEST_F(ConfigerTest, FailedWritesAreLogged)
{
    writeFile(m_ini, "[UIConfig]\nLastSceneIndex=1\n");
    Configer *c = store();
    // Loads the file while it is still there, and shows that LastSceneIndex is an existing key, so
    // that the setter further down takes the deferred route.
    EXPECT_EQ(c->getInt(QStringLiteral("UIConfig/LastSceneIndex"), 0), 1);
    // The file turns into a folder: nothing can be written there any more, not even by root.
    ASSERT_TRUE(QFile::remove(m_ini));
    ASSERT_TRUE(QDir().mkpath(m_ini));

    ::test::MessageCapture capture;
    // The key is missing, so the getter tries to write at once and the failure is logged before it
    // returns. Its result is not needed here.
    c->getInt(QStringLiteral("IPC/WebSocketPort"), 18900);
    EXPECT_EQ(capture.count(QStringLiteral("[Configer] 配置写入失败")), 1) << capture.texts().join('\n').toStdString();
    // Without this the line from the immediate write would already satisfy the wait below, before
    // the deferred one had failed.
    capture.clear();
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 4);
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.count(QStringLiteral("[Configer] 配置写入失败")) == 1; }))
        << capture.texts().join('\n').toStdString();
    const auto failures = capture.matching(QStringLiteral("[Configer] 配置写入失败"));
    ASSERT_FALSE(failures.empty());
    EXPECT_TRUE(failures.front().text.contains(m_ini));
}

// Another program puts a FIFO in the file's place while the program runs. The next setting written
// would wait in its open for good, on the GUI thread, and with it every window and the signal that
// ends the program. The store says so once, keeps this run's values in memory and leaves the FIFO
// alone, as it does with one found there at start.
TEST_F(ConfigerTest, FifoPutInPlaceWhileRunningIsNeverWaitedOn)
{
    writeFile(m_ini, "[UIConfig]\nLastSceneIndex=1\n");
    Configer *c = store();
    EXPECT_EQ(c->getInt(QStringLiteral("UIConfig/LastSceneIndex"), 0), 1);
    // mkfifo fails on a path that exists, so the regular file has to go first.
    ASSERT_TRUE(QFile::remove(m_ini));
    ASSERT_TRUE(::test::makeFifo(m_ini));

    ::test::MessageCapture capture;
    // Immediate write, deferred flush and explicit sync all run under one limit of 15 seconds, so
    // a wait in any of them shows up as a failure instead of a hung test run.
    const bool inTime = ::test::finishesWithin(15000, m_ini, [c] {
        c->setInt(QStringLiteral("IPC/WebSocketPort"), 18917);  // a key the file lacks: written at once
        c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 4); // flushed from the event loop
        QCoreApplication::processEvents();
        c->sync();
    });
    EXPECT_TRUE(inTime) << "a write waited on the FIFO";
    EXPECT_TRUE(::test::isFifo(m_ini)) << "something took the FIFO's place";
    // A FIFO holds no values to read back, so both results come from memory. The default of 0
    // would show if a value had been lost.
    EXPECT_EQ(c->getInt(QStringLiteral("UIConfig/LastSceneIndex"), 0), 4) << "the run keeps its own values";
    EXPECT_EQ(c->getInt(QStringLiteral("IPC/WebSocketPort"), 0), 18917);
    const auto refusals = capture.matching(QStringLiteral("[Configer] 配置文件已不是可读的普通文件"));
    // Several write attempts, one warning. Its wording differs from the line logged for an odd
    // file found at start, which OddSettingsFile looks for, and neither text contains the other.
    ASSERT_EQ(refusals.size(), 1u) << capture.texts().join('\n').toStdString();
    EXPECT_EQ(refusals[0].type, QtWarningMsg);
    EXPECT_TRUE(refusals[0].text.contains(m_ini));
}

// The store works on a private copy of the file; a change someone makes to the file itself while
// the program runs is kept beside this run's own changes, and the copy goes with the run.
TEST_F(ConfigerTest, ChangesMadeToTheFileWhileRunningAreKept)
{
    writeFile(m_ini, "[UIConfig]\nLanguage=zh\nLastSceneIndex=1\n");
    Configer *c = store();
    EXPECT_EQ(c->getInt(QStringLiteral("UIConfig/LastSceneIndex"), 0), 1);
    // Of the same size, and most likely within the same instant as the copy was made.
    writeFile(m_ini, "[UIConfig]\nLanguage=en\nLastSceneIndex=1\n");
    // From here each side has changed one key: the outsider Language, this run LastSceneIndex. The
    // setter is deferred, so the two meet when the change is flushed.
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 2);
    QCoreApplication::processEvents();
    c->sync();
    // Both changes must be in the file. Copying the private file over it would bring Language back
    // to zh, and dropping the run's change would leave the index at 1.
    EXPECT_EQ(onDisk(QStringLiteral("UIConfig/LastSceneIndex")).toInt(), 2);
    EXPECT_EQ(onDisk(QStringLiteral("UIConfig/Language")).toString(), QStringLiteral("en"));
    // The running store has to take over the outside change too. The default passed is zh, the
    // same as the old value, so en can only come from the edit.
    EXPECT_EQ(c->readString(QStringLiteral("UIConfig/Language"), QStringLiteral("zh")), QStringLiteral("en"));
}

// A run killed before its normal close leaves its private copy; the next run clears it, and only
// the copies of processes that are gone.
TEST_F(ConfigerTest, CopiesLeftByProcessesThatAreGoneAreClearedAtTheNextStart)
{
    // Qt takes its temporary folder from TMPDIR on Unix, so the clearing under test looks only in
    // here and not among the real temporary files of the machine.
    const QString temp = m_dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const QByteArray before = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp));
    // Forking a child that ends at once yields a process number that was really in use and is now
    // gone; a made-up number could belong to a running process.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    // _exit leaves without running exit handlers or destructors, so the child does not tear down
    // the test state it inherited.
    if (gone == 0)
        ::_exit(0);
    // Until it is reaped, an ended child remains as a zombie and its number still counts as an
    // existing process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const auto leave = [&](const QString &name) {
        EXPECT_TRUE(QDir(temp).mkpath(name));
        writeFile(temp + QLatin1Char('/') + name + QStringLiteral("/CameraConfig.ini"), "[UIConfig]\nLanguage=en\n");
    };
    const QString orphan = QStringLiteral("marovel-settings-%1-AbCdEf").arg(gone);
    // The parent of the test process stands for another run that is still alive; its copy must
    // stay.
    const QString living = QStringLiteral("marovel-settings-%1-GhIjKl").arg(::getppid());
    // Shares the prefix but has no process number where one is expected, so it must not be taken
    // for a leftover copy.
    const QString other = QStringLiteral("marovel-settings-notes");
    leave(orphan);
    leave(living);
    leave(other);

    Configer *c = store();
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 3);
    c->sync();
    // A null array means TMPDIR was not set, as opposed to set but empty, so it is removed again
    // and not left as an empty string.
    if (before.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", before);

    EXPECT_FALSE(QFileInfo::exists(temp + QLatin1Char('/') + orphan));
    EXPECT_TRUE(QFileInfo::exists(temp + QLatin1Char('/') + living));
    EXPECT_TRUE(QFileInfo::exists(temp + QLatin1Char('/') + other));
    const QStringList own = QDir(temp).entryList({QStringLiteral("marovel-settings-%1-*").arg(::getpid())}, QDir::Dirs);
    EXPECT_EQ(own.size(), 1) << "this run's copy is named after its process";
    EXPECT_EQ(onDisk(QStringLiteral("UIConfig/LastSceneIndex")).toInt(), 3);
}

// The mirror of utf16WithMark: the mark is FE FF and the high byte comes first, so 'L' becomes 00
// 4C.
QByteArray utf16BigEndianWithMark(const QString &text)
{
    QByteArray bytes("\xFE\xFF");
    for (QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

struct Utf16File {
    const char *name;
    // Each row supplies only the byte order; the test feeds the same text to either encoder.
    QByteArray (*encode)(const QString &);
};

void PrintTo(const Utf16File &row, std::ostream *os)
{
    *os << row.name;
}

class Utf16SettingsFile : public ConfigerTest, public ::testing::WithParamInterface<Utf16File> {};

// The INI reader reads UTF-16 as no key at all: the user's values would be ignored and then lost.
TEST_P(Utf16SettingsFile, IsReadAfterItsCopyIsKept)
{
    // The comment line, the CRLF ends and the accented path are there to be damaged by a wrong
    // conversion: U+00E9 is E9 00 in the little-endian file but C3 A9 in UTF-8.
    const QByteArray original = GetParam().encode(
        QStringLiteral("; mine\r\n[UIConfig]\r\nLanguage=en\r\n[IPC]\r\nWebSocketPort=18917\r\n[Beautify]\r\n"
                       "ReplaceBackgroundPath=/home/\u00e9t\u00e9/plage.png\r\n"));
    writeFile(m_ini, original);
    ::test::MessageCapture capture;
    Configer *c = store();
    // The defaults passed (zh, 18900) differ from the values in the file (en, 18917), so a file
    // read as having no keys would be noticed.
    EXPECT_EQ(c->readString(QStringLiteral("UIConfig/Language"), QStringLiteral("zh")), QStringLiteral("en"));
    EXPECT_EQ(c->getInt(QStringLiteral("IPC/WebSocketPort"), 18900), 18917);
    EXPECT_EQ(c->getString(QStringLiteral("Beautify/ReplaceBackgroundPath"), QString()),
              QStringLiteral("/home/\u00e9t\u00e9/plage.png"));
    // The first key the file lacks. The getters above find theirs, so this call makes sure a write
    // takes place and with it the need for a backup.
    c->getInt(QStringLiteral("Segmentation/RvmMaxLongSide"), 1280);

    const QString backup = m_ini + QStringLiteral(".bak");
    EXPECT_EQ(readFile(backup), original) << "the copy is the file as the user left it";
    // onDisk() reads through plain QSettings, so finding the port here shows that the rewritten
    // file is no longer UTF-16 and still holds the user's value.
    EXPECT_EQ(onDisk(QStringLiteral("IPC/WebSocketPort")).toInt(), 18917);
    EXPECT_EQ(onDisk(QStringLiteral("Segmentation/RvmMaxLongSide")).toInt(), 1280);
    const auto warnings = capture.matching(backup);
    ASSERT_EQ(warnings.size(), 1u) << capture.texts().join('\n').toStdString();
    EXPECT_EQ(warnings[0].type, QtWarningMsg);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Utf16SettingsFile,
                         ::testing::Values(Utf16File{"LittleEndian", &utf16WithMark},
                                           Utf16File{"BigEndian", &utf16BigEndianWithMark}),
                         [](const ::testing::TestParamInfo<Utf16File> &info) { return std::string(info.param.name); });

// Something in the file's place that is no settings file: the store runs on its defaults for the
// run, says so once, and neither reads nor rewrites it.
struct OddFile {
    const char *name;
    // Runs after SetUp and before store(). It returns void because the ASSERT macros used in the
    // rows can only return from a void function.
    void (*make)(const QString &path);
};

void PrintTo(const OddFile &row, std::ostream *os)
{
    *os << row.name;
}

class OddSettingsFile : public ConfigerTest, public ::testing::WithParamInterface<OddFile> {};

TEST_P(OddSettingsFile, IsRefusedAndLeftAlone)
{
    GetParam().make(m_ini);
    const QFileInfo before(m_ini);
    // Only a regular file may be read here: opening the FIFO row for reading would block until a
    // writer came.
    const QByteArray bytesBefore = before.isFile() ? readFile(m_ini) : QByteArray();

    ::test::MessageCapture capture;
    Configer *c = store();
    EXPECT_EQ(c->getInt(QStringLiteral("IPC/WebSocketPort"), 18900), 18900);
    EXPECT_EQ(c->readString(QStringLiteral("UIConfig/Language"), QStringLiteral("zh")), QStringLiteral("zh"));
    c->setInt(QStringLiteral("UIConfig/LastSceneIndex"), 3);
    c->setBool(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered"), true);
    EXPECT_EQ(c->getInt(QStringLiteral("UIConfig/LastSceneIndex"), 0), 3) << "the run keeps its own values";
    // Together with the event pass below, this gives every write route its chance before the file
    // is looked at again.
    c->sync();
    QCoreApplication::processEvents();

    // A second object is needed because a QFileInfo caches what it has read about the file.
    const QFileInfo after(m_ini);
    EXPECT_EQ(after.isDir(), before.isDir());
    EXPECT_EQ(after.isFile(), before.isFile()) << "nothing takes its place";
    EXPECT_EQ(after.size(), before.size());
    if (before.isFile()) {
        EXPECT_EQ(readFile(m_ini), bytesBefore);
    }
    // A backup belongs to a rewrite, and a refused file is never rewritten.
    EXPECT_FALSE(QFileInfo::exists(m_ini + QStringLiteral(".bak")));
    const auto refusals = capture.matching(QStringLiteral("[Configer] 配置文件不是可读的普通文件"));
    ASSERT_EQ(refusals.size(), 1u) << capture.texts().join('\n').toStdString();
    EXPECT_EQ(refusals[0].type, QtWarningMsg);
    EXPECT_TRUE(refusals[0].text.contains(m_ini));
    // Being refused is not a failed write: the store must not try to write and then report that as
    // an error.
    EXPECT_EQ(capture.count(QStringLiteral("[Configer] 配置写入失败")), 0) << capture.texts().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddSettingsFile,
    ::testing::Values(OddFile{"Folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }},
                      // Opening it would wait for a writer for good.
                      OddFile{"Fifo",
                              [](const QString &path) {
                                  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                              }},
                      OddFile{"TooLarge",
                              [](const QString &path) {
                                  // Starts with a readable Language=en, so a store that read the
                                  // file in spite of its size would return en and fail the check
                                  // for zh.
                                  QByteArray bytes("[UIConfig]\nLanguage=en\n");
                                  // A file of exactly kMaxFileBytes is still within the limit, so
                                  // the loop goes on until the size is above it, by at most one
                                  // padding line.
                                  while (bytes.size() <= Configer::kMaxFileBytes)
                                      bytes += "; padding that no settings file of this program holds\n";
                                  writeFile(path, bytes);
                              }}),
    [](const ::testing::TestParamInfo<OddFile> &info) { return std::string(info.param.name); });

TEST(ConfigRules, NonNumericRatioFallsBackToTheDefault)
{
    // Every ordered comparison with NaN is false, so a rule that only rejected values below 0 or
    // above 1 would let it through.
    EXPECT_FLOAT_EQ(nearAreaRatioFromSetting(std::numeric_limits<double>::quiet_NaN()), 0.07f);
    EXPECT_FLOAT_EQ(nearAreaRatioFromSetting(std::numeric_limits<double>::infinity()), 0.07f);
}

struct RangeCase {
    const char *key;
    const char *stored; // nullptr: the key is missing
    double expected;
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.key << '=' << (c.stored ? c.stored : "(missing)"); }

class ConfigRulesTest : public ConfigerTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(ConfigRulesTest, ReaderAppliesTheKeysRule)
{
    const RangeCase &rc = GetParam();
    const QString key = QString::fromLatin1(rc.key);
    // The key is split at its first slash, so IPC/WebSocketPort with "0" becomes a section [IPC]
    // holding WebSocketPort=0. With no stored text, no file is written.
    if (rc.stored)
        writeFile(m_ini, QStringLiteral("[%1]\n%2=%3\n")
                             .arg(key.section(QLatin1Char('/'), 0, 0), key.section(QLatin1Char('/'), 1),
                                  QString::fromLatin1(rc.stored))
                             .toUtf8());
    // Called for its effect only: the readers below take no store and go to the singleton, which
    // must point at this file first.
    store();
    double got = 0;
    if (key == QLatin1String("IPC/WebSocketPort"))
        got = configuredWebSocketPort();
    else if (key == QLatin1String("Segmentation/NearAreaRatio"))
        got = configuredNearAreaRatio();
    else
        got = configuredRvmMaxLongSide();
    // Both sides are narrowed to float because 0.07 as a float and 0.07 as a double are different
    // numbers. The whole numbers in the table are small enough to be exact in a float.
    EXPECT_FLOAT_EQ(static_cast<float>(got), static_cast<float>(rc.expected));
    // A rejected or clamped value is replaced only in what the reader returns: for 70000 it gives
    // 18900, while the file still says 70000.
    if (rc.stored)
        EXPECT_EQ(onDisk(key).toString(), QString::fromLatin1(rc.stored)) << "the file keeps what the user wrote";
    else
        EXPECT_TRUE(onDisk(key).isValid()) << "a missing key is written with its default";
}

// Two kinds of rule: a port or ratio out of range falls back to its default (70000 gives 18900,
// 1.5 gives 0.07), while the long side is clamped to the nearer limit (100 gives 256, 4000 gives
// 1920). The limits themselves are accepted: 1 and 65535, 0 and 1, 256 and 1920.
INSTANTIATE_TEST_SUITE_P(
    KeyTable, ConfigRulesTest,
    ::testing::Values(RangeCase{"IPC/WebSocketPort", nullptr, 18900}, RangeCase{"IPC/WebSocketPort", "0", 18900},
                      RangeCase{"IPC/WebSocketPort", "70000", 18900}, RangeCase{"IPC/WebSocketPort", "-1", 18900},
                      RangeCase{"IPC/WebSocketPort", "1", 1}, RangeCase{"IPC/WebSocketPort", "65535", 65535},
                      RangeCase{"IPC/WebSocketPort", "8080", 8080}, RangeCase{"IPC/WebSocketPort", "abc", 18900},
                      RangeCase{"Segmentation/NearAreaRatio", nullptr, 0.07},
                      RangeCase{"Segmentation/NearAreaRatio", "1.5", 0.07},
                      RangeCase{"Segmentation/NearAreaRatio", "-0.1", 0.07},
                      RangeCase{"Segmentation/NearAreaRatio", "0", 0.0},
                      RangeCase{"Segmentation/NearAreaRatio", "1", 1.0},
                      RangeCase{"Segmentation/NearAreaRatio", "0.25", 0.25},
                      RangeCase{"Segmentation/RvmMaxLongSide", nullptr, 1280},
                      RangeCase{"Segmentation/RvmMaxLongSide", "100", 256},
                      RangeCase{"Segmentation/RvmMaxLongSide", "4000", 1920},
                      RangeCase{"Segmentation/RvmMaxLongSide", "256", 256},
                      RangeCase{"Segmentation/RvmMaxLongSide", "1920", 1920},
                      RangeCase{"Segmentation/RvmMaxLongSide", "720", 720}),
    [](const auto &info) {
        // Takes the part after the slash and adds the stored text, so "0.25" gives
        // NearAreaRatio_v0_25 and a missing port gives WebSocketPort_missing. Names must stay
        // unique after caseName() has replaced the signs and dots.
        return caseName(std::string(info.param.key).substr(std::string(info.param.key).find('/') + 1) + "_"
                        + (info.param.stored ? std::string("v") + info.param.stored : std::string("missing")));
    });

} // namespace
