/*
 * Drives a real main window through trims of its working set, a language change with restart, and
 * the import of a JSON file, while the test supplies the clock, the process start, the quit and
 * the file dialog. A fixture installs these replacements as lambdas that read and write one shared
 * record, so a test sets its answers there first, acts through the test-access wrapper, then
 * checks the counters and the ordered event list. Message boxes are modal, so the answer to a box
 * is armed before the action that opens it.
 */
#include "ShellTestAccess.h"

#include "mainwindow/IIpcServer.h"
#include "support/ModalHelper.h"
#include "widgets/BeautifyWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using windowtest::WindowFixture;
using S = ShellTestAccess;
using shelltest::waitUntil;

// The window's outside effects, answered and written down by the test.
// The last trim time belongs to the process, so each window starts its clock well past any
// earlier window's in the same process.
qint64 freshEpoch()
{
    // Every call moves on by 1,000,000 ms, so the first returns 1,000,000 and the second
    // 2,000,000. The step must stay far above the 1500 ms spacing and above the largest offset a
    // test adds to its base (101,800), or a trim left over from an earlier window could suppress
    // one expected here.
    static qint64 epoch = 0;
    epoch += 1'000'000;
    return epoch;
}

// Single-shot timers are coarse: they may fire up to 5 % of their interval early.
constexpr qint64 earliest(qint64 plannedMs)
{
    // Integer arithmetic rounds down: 450 gives 427 and 2200 gives 2090.
    return plannedMs * 95 / 100;
}

// Both the script and the log of one test: the replaced services look up these fields at the
// moment they are called, so a test may change an answer after the window has been built.
struct Outside {
    qint64 now = freshEpoch();
    // While set, it is asked on each reading, so a test can hand out a planned series of times;
    // `now` is then ignored.
    std::function<qint64()> clock; // answers instead of `now` when set
    int trims = 0;
    // Restarts, quits, file dialogs and, in the language tests, server destruction and window
    // closing share this list, so its order shows which came first.
    QStringList events;
    QString chosenFile;
    // Runs inside the start call, before its result is returned, which lets a test look at the
    // window's state at the very moment of the restart.
    std::function<void()> onRestart;
    // Whether the new copy of the program starts.
    bool restartStarts = true;
};

class Settings : public WindowFixture {
protected:
    void TearDown() override
    {
        // The window goes first, while its services still work. The services are then put back
        // because their lambdas hold a pointer to this fixture's `m_outside`, which would dangle
        // once the fixture is destroyed; the server factory may capture the fixture too.
        WindowFixture::TearDown();
        MainWindow::setServices(MainWindowServices::defaults());
        MainWindow::setIpcServerFactory({});
    }

    MainWindow *buildWindow()
    {
        // Starts from the defaults so that services not replaced below keep their normal
        // behaviour.
        MainWindowServices services = MainWindowServices::defaults();
        Outside *o = &m_outside;
        services.now = [o] { return QDateTime::fromMSecsSinceEpoch(o->clock ? o->clock() : o->now); };
        services.trimWorkingSet = [o] { ++o->trims; };
        services.startDetached = [o](const QString &program, const QStringList &arguments) {
            // Only the file name of the program is logged, so the expected text does not depend on
            // the build folder. Without arguments the entry ends in a space.
            o->events.append(QStringLiteral("restart %1 %2").arg(QFileInfo(program).fileName(), arguments.join(' ')));
            if (o->onRestart)
                o->onRestart();
            return o->restartStarts;
        };
        services.quitApplication = [o] { o->events.append(QStringLiteral("quit")); };
        services.getOpenFileName = [o](QWidget *, const QString &caption, const QString &, const QString &filter) {
            // Logged before answering, so a cancelled dialog leaves an entry as well.
            o->events.append(caption + QLatin1Char('|') + filter);
            return o->chosenFile;
        };
        // Must come before makeWindow(), so that the window already finds the replacements while
        // it is being constructed.
        MainWindow::setServices(services);
        return makeWindow();
    }
    // Builds a new wrapper around the current window on each call; the tests use it only after
    // buildWindow().
    S shell() const { return S(m_window.get()); }

    Outside m_outside;
};

// ---- memory trims ----------------------------------------------------------------------------

struct SpacingCase {
    // Milliseconds between the two requests, and the total number of trims expected after both.
    qint64 gap;
    int trims;
};

class TrimSpacing : public Settings, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(TrimSpacing, SecondRequestRunsOnlyAfter1500Ms)
{
    buildWindow();
    // Drops whatever building the window may have counted, so the total covers just the two
    // requests below. With a gap of 1499 only the first runs; with 1500 both do, as the limit
    // itself is far enough.
    m_outside.trims = 0;
    shell().trimMemory();
    m_outside.now += GetParam().gap;
    shell().trimMemory();
    EXPECT_EQ(m_outside.trims, GetParam().trims);
}

INSTANTIATE_TEST_SUITE_P(Table, TrimSpacing,
                         ::testing::Values(SpacingCase{1000, 1}, SpacingCase{1499, 1}, SpacingCase{1500, 2},
                                           SpacingCase{1600, 2}),
                         [](const ::testing::TestParamInfo<SpacingCase> &info) {
                             // GoogleTest needs unique names of letters and digits here, for
                             // example Gap1499Ms.
                             return "Gap" + std::to_string(info.param.gap) + "Ms";
                         });

struct EffectFlag {
    const char *name;
    // A pointer to member, so one test body can set and clear a different flag of the window for
    // each case.
    bool MainWindow::*flag;
};

class IdleTrim : public Settings, public ::testing::WithParamInterface<EffectFlag> {};

TEST_P(IdleTrim, AnyEffectOnSkipsTheTrimAndKeepsTheLastTime)
{
    buildWindow();
    m_outside.trims = 0;
    // Sets the last trim time to a known T, from which the steps below are measured.
    shell().trimMemory();
    ASSERT_EQ(m_outside.trims, 1);

    shell().get(GetParam().flag) = true;
    m_outside.now += 2000;
    shell().trimMemoryIfIdle();
    EXPECT_EQ(m_outside.trims, 1);

    // Had the skipped trim counted, this one would fall inside its spacing.
    shell().get(GetParam().flag) = false;
    // The clock now stands at T + 1600. Measured from the real trim at T this is past 1500 and
    // runs; had the skipped request stored T + 2000, the clock would be 400 ms before it and the
    // count would stay at 1.
    m_outside.now -= 400;
    shell().trimMemoryIfIdle();
    EXPECT_EQ(m_outside.trims, 2);
}

INSTANTIATE_TEST_SUITE_P(EveryEffect, IdleTrim,
                         ::testing::Values(EffectFlag{"Beauty", S::m_beautyOn},
                                           EffectFlag{"ColourPresetAlone", S::m_filterPresetOn},
                                           EffectFlag{"LutAlone", S::m_filterLutOn}, EffectFlag{"GreenScreen", S::m_greenOn},
                                           EffectFlag{"Blur", S::m_blurOn}, EffectFlag{"Replacement", S::m_replaceOn}),
                         [](const ::testing::TestParamInfo<EffectFlag> &info) { return std::string(info.param.name); });

// The connection handler asks for trims 2200 and 3800 ms after the first connection (both run) and
// 350 and 1800 ms after a switch (the second falls inside the spacing).
TEST_F(Settings, TrimsAfterTheFirstConnectionAndAfterASwitch)
{
    const int other = addOtherCamera();
    // Each request reads the clock once; it answers with the time the request was planned for,
    // so that the count does not depend on how late a loaded machine runs the timers.
    const qint64 base = freshEpoch();
    // The gaps decide the result: 3800 - 2200 = 1600 runs, the jump to 100,350 runs, and 101,800 -
    // 100,350 = 1450 is refused. Four requests therefore give three trims.
    QList<qint64> planned = {base + 2200, base + 3800, base + 100'350, base + 101'800};
    QList<qint64> requestedAt;
    QElapsedTimer sinceConnect;
    m_outside.clock = [&] {
        requestedAt.append(sinceConnect.elapsed());
        return planned.isEmpty() ? qint64(0) : planned.takeFirst();
    };
    buildWindow();
    // Each successful connection restarts the timer, so the requests after the switch are measured
    // from the second connection and not from the first.
    QObject::connect(&shell().cameraManager(), &UvcCameraManager::cameraConnected, m_window.get(),
                     [&](bool connected) {
                         if (connected)
                             sinceConnect.start();
                     });
    ASSERT_TRUE(waitUntil([&] { return requestedAt.size() >= 2; }, 8000));
    // Timed from this test's own handler, which runs after the window's has armed the timers.
    EXPECT_GT(requestedAt[0], earliest(2200) - 300);
    // The real distance between timers is checked apart from the planned clock values: 3800 - 2200
    // = 1600, with 250 ms of tolerance either way.
    EXPECT_NEAR(requestedAt[1] - requestedAt[0], 1600, 250);
    EXPECT_EQ(m_outside.trims, 2);

    ASSERT_TRUE(shell().switchToDevice(m_rig->camera(other).qtId.toUtf8()));
    ASSERT_TRUE(waitUntil([&] { return requestedAt.size() >= 4; }, 5000));
    EXPECT_LT(requestedAt[2], 1000);
    EXPECT_NEAR(requestedAt[3] - requestedAt[2], 1450, 250);
    EXPECT_EQ(m_outside.trims, 3);
    // Lets the event loop run a little longer, so that a surplus request would show up in the
    // count.
    QTest::qWait(300);
    EXPECT_EQ(requestedAt.size(), 4) << "no further trims";
}

// Switching the last effect off with the camera ready asks for idle trims 450 and 1200 ms later;
// the second falls inside the spacing, so one trim runs.
TEST_F(Settings, SwitchingTheLastEffectOffTrimsOnce)
{
    const qint64 base = freshEpoch();
    QList<qint64> planned = {base + 2200, base + 3800};
    QList<qint64> requestedAt;
    QElapsedTimer sinceOff;
    m_outside.clock = [&] {
        // Requests made before the effect is switched off are marked -1, since the timer has not
        // been started by then.
        requestedAt.append(sinceOff.isValid() ? sinceOff.elapsed() : -1);
        return planned.isEmpty() ? qint64(0) : planned.takeFirst();
    };
    buildWindow();
    ASSERT_TRUE(waitUntil([&] { return requestedAt.size() >= 2; }, 8000)) << "the first connection's trims";
    ASSERT_TRUE(shell().get(S::m_cameraReady));
    ASSERT_EQ(m_outside.trims, 2);

    BeautifyWidget *panel = shell().get(S::m_beautifyWidget).data();
    ASSERT_TRUE(panel);
    emit panel->sig_filterPresetEnabled(true);
    ASSERT_TRUE(shell().get(S::m_filterPresetOn));
    // Refilled only once the two connection trims have used up the first pair. The gap of 750 ms
    // is below 1500, so the second request is refused and the total goes from 2 to 3.
    planned = {base + 10'450, base + 11'200};
    // Started before the signal, so the measured delay cannot come out shorter than the window's
    // own; that keeps the lower bound of 427 ms valid.
    sinceOff.start();
    emit panel->sig_filterPresetEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return requestedAt.size() >= 4; }, 5000));
    EXPECT_GE(requestedAt[2], earliest(450));
    EXPECT_NEAR(requestedAt[3] - requestedAt[2], 750, 250);
    EXPECT_EQ(m_outside.trims, 3);
    QTest::qWait(300);
    EXPECT_EQ(requestedAt.size(), 4) << "no further trims";
}

// ---- language --------------------------------------------------------------------------------

// A plug-in server stand-in that holds a real port, as the server does.
class PortHoldingServer : public QObject, public IIpcServer {
public:
    // The window becomes the parent and so deletes the server at the latest with itself. The event
    // list must outlive the server, because the destructor still writes to it.
    PortHoldingServer(MainWindow *window, QStringList *events) : QObject(window), m_events(events) {}
    ~PortHoldingServer() override { m_events->append(QStringLiteral("server gone")); }
    // Port 0 lets the system pick a free port, so parallel runs do not collide; port() tells which
    // one it was.
    bool start() override { return m_listener.listen(QHostAddress::LocalHost, 0); }
    void notifyStateChanged() override {}
    void notifyPropertyValueChanged(const QString &, int) override {}
    QString apiNameForDisplayName(const QString &displayName) const override { return displayName; }
    quint16 port() const { return m_listener.serverPort(); }

private:
    QTcpServer m_listener;
    QStringList *m_events;
};

class Language : public Settings {
protected:
    MainWindow *startWindow()
    {
        // Has to be set before the window is built. Each call replaces `m_server`, so after a
        // second start the pointer refers to the newer server.
        MainWindow::setIpcServerFactory([this](MainWindow *window) -> IIpcServer * {
            m_server = new PortHoldingServer(window, &m_outside.events);
            return m_server;
        });
        MainWindow *window = buildWindow();
        window->show();
        EXPECT_TRUE(waitUntil([this] { return shell().get(S::m_cameraReady); }));
        return window;
    }
    void chooseEnglish()
    {
        QComboBox *combo = shell().get(S::m_languageCombo);
        const int row = combo->findData(QStringLiteral("en"));
        // A fatal assertion ends only this helper, not the calling test, but the test is still
        // marked as failed.
        ASSERT_GE(row, 0);
        combo->setCurrentIndex(row);
    }
    // Turns null by itself when the window deletes the server, so a test can tell a live server
    // from a deleted one.
    QPointer<PortHoldingServer> m_server;
};

TEST_F(Language, CancelStoresTheCodeAndKeepsTheTextsOnScreen)
{
    MainWindow *window = startWindow();
    QString title;
    test::answerMessageBox(QMessageBox::Cancel, [&](QMessageBox *box) { title = box->windowTitle(); });
    chooseEnglish();
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/Language")), QStringLiteral("en"));
    // An empty list also proves that the server was not destroyed, as its destructor would have
    // left an entry.
    EXPECT_TRUE(m_outside.events.isEmpty()) << m_outside.events.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shell().get(S::m_cameraReady));
    // The first tab still carries its Chinese text although "en" is already stored.
    EXPECT_EQ(window->findChild<QTabWidget *>()->tabText(0), QStringLiteral("效果"));
}

// The new copy must find the camera and the plug-in port free: the old one lets go of both first.
TEST_F(Language, OkFreesTheServerAndCameraThenRestartsClosesAndQuits)
{
    startWindow();
    ASSERT_TRUE(m_server);
    // Copied now because the server no longer exists when the restart is observed.
    const quint16 port = m_server->port();
    ASSERT_NE(port, 0);
    // Both start with the failing value, so the test also fails if the restart callback never
    // runs.
    bool cameraReadyAtRestart = true;
    bool portFreeAtRestart = false;
    m_outside.onRestart = [&] {
        cameraReadyAtRestart = shell().get(S::m_cameraReady);
        QTcpServer probe;
        // Listening succeeds only if the old server has let go of the port. The probe is local and
        // releases it again at the end of the callback.
        portFreeAtRestart = probe.listen(QHostAddress::LocalHost, port);
    };
    struct CloseWitness : QObject {
        QStringList *events;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Close)
                events->append(QStringLiteral("close"));
            // Returning false passes the event on, so the window really closes and the filter
            // merely takes note.
            return false;
        }
    } witness;
    witness.events = &m_outside.events;
    m_window->installEventFilter(&witness);

    test::answerMessageBox(QMessageBox::Ok);
    chooseEnglish();
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    EXPECT_EQ(m_outside.events, (QStringList{QStringLiteral("server gone"), QStringLiteral("restart %1 ").arg(program),
                                             QStringLiteral("close"), QStringLiteral("quit")}));
    EXPECT_FALSE(cameraReadyAtRestart) << "the camera was still held";
    EXPECT_TRUE(portFreeAtRestart) << "the plug-in port was still held";
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/Language")), QStringLiteral("en"));
    m_window->removeEventFilter(&witness);
}

// A copy that cannot start leaves this one running as it was, with the reason on screen.
TEST_F(Language, ARestartThatCannotStartKeepsTheProgramRunningWithAWarning)
{
    MainWindow *window = startWindow();
    window->setPreviewEnabled(true);
    m_outside.restartStarts = false;
    QString warning;
    // The restart is confirmed; the box after it is the warning.
    test::answerMessageBox(QMessageBox::Ok, [&warning](QMessageBox *) {
        // Armed from inside the first answer, so it is meant for the next box and cannot take the
        // confirmation itself.
        test::answerMessageBox(QMessageBox::Ok, [&warning](QMessageBox *box) { warning = box->text(); });
    });
    chooseEnglish();
    ASSERT_TRUE(waitUntil([&warning] { return !warning.isEmpty(); }));

    EXPECT_TRUE(warning.startsWith(QStringLiteral("无法重新启动软件："))) << warning.toStdString();
    EXPECT_FALSE(m_outside.events.contains(QStringLiteral("quit")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(shell().get(S::m_cameraReady)) << "the camera was not taken back";
    EXPECT_TRUE(shell().get(S::m_scenes)[shell().get(S::m_currentSceneIndex)].devicePreview)
        << "the preview did not come back";
    ASSERT_TRUE(m_server) << "the plug-in server was not started again";
    EXPECT_NE(m_server->port(), 0);
    EXPECT_EQ(settingValue(QStringLiteral("UIConfig/Language")), QStringLiteral("en"));
}

// ---- import ----------------------------------------------------------------------------------

class Import : public Settings {
protected:
    void SetUp() override
    {
        Settings::SetUp();
        ASSERT_TRUE(m_outsideDir.isValid());
    }
    static void write(const QString &path, const QByteArray &content)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        // The marker keeps a missing file distinct from an empty one, so a comparison with
        // expected content fails clearly.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    QString target(const QString &name) const { return QDir(shell().userJsonDir()).filePath(name); }

    QTemporaryDir m_outsideDir;
};

TEST_F(Import, NewFileIsCopiedIntoTheDataFolder)
{
    buildWindow();
    m_outside.chosenFile = m_outsideDir.filePath(QStringLiteral("mine.json"));
    write(m_outside.chosenFile, "{\"a\":1}");
    QString title, text;
    test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
    });
    shell().importConfiguration();
    // value(0) yields an empty string if no dialog was opened, so the check fails without reading
    // past the end of the list.
    EXPECT_EQ(m_outside.events.value(0), QStringLiteral("导入配置文件|Json文件(*.json);"));
    EXPECT_EQ(read(target(QStringLiteral("mine.json"))), QByteArray("{\"a\":1}"));
    EXPECT_EQ(title, QStringLiteral("导入成功"));
    EXPECT_EQ(text, QStringLiteral("文件已成功拷贝到：\n") + target(QStringLiteral("mine.json")));
}

TEST_F(Import, AnsweringNoLeavesTheOldFileAndShowsNoFurtherBox)
{
    buildWindow();
    write(target(QStringLiteral("mine.json")), "old");
    m_outside.chosenFile = m_outsideDir.filePath(QStringLiteral("mine.json"));
    write(m_outside.chosenFile, "new");
    QString question;
    test::answerMessageBox(QMessageBox::No, [&](QMessageBox *box) {
        question = box->text();
        // No must be the default button, so that pressing Enter by reflex does not overwrite a
        // file. The cast gives both sides the same pointer type.
        EXPECT_EQ(static_cast<QAbstractButton *>(box->defaultButton()), box->button(QMessageBox::No));
    });
    bool furtherBox = false;
    // A box after the answer would block; this closes it and notes it.
    QTimer sweeper;
    QObject::connect(&sweeper, &QTimer::timeout, [&] {
        // Waits until the question has been read, so the sweeper leaves the expected box to its
        // own handler.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && !question.isEmpty()) {
            furtherBox = true;
            modal->close();
        }
    });
    sweeper.start(20);
    shell().importConfiguration();
    QTest::qWait(100);
    EXPECT_EQ(question, QStringLiteral("已存在同名文件：mine.json\n是否覆盖？"));
    EXPECT_FALSE(furtherBox);
    EXPECT_EQ(read(target(QStringLiteral("mine.json"))), QByteArray("old"));
}

// The chosen file vanished before the copy: the old target must survive the failure.
TEST_F(Import, FailedCopyKeepsTheOldTarget)
{
    buildWindow();
    write(target(QStringLiteral("mine.json")), "old");
    // Deliberately never written: the path is chosen, but no file exists there when the copy
    // starts.
    m_outside.chosenFile = m_outsideDir.filePath(QStringLiteral("mine.json"));
    QString failure;
    test::answerMessageBox(QMessageBox::Yes, [&](QMessageBox *) {
        // The window title and the text are joined, so one prefix check covers both.
        test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { failure = box->windowTitle() + box->text(); });
    });
    shell().importConfiguration();
    QTest::qWait(50);
    EXPECT_TRUE(failure.startsWith(QStringLiteral("导入失败文件拷贝失败！\n源文件：") + m_outside.chosenFile))
        << failure.toStdString();
    EXPECT_EQ(read(target(QStringLiteral("mine.json"))), QByteArray("old"));
    // Hidden files are listed too. The prefix checked below ends in a dot, so the target mine.json
    // itself does not match, while a name such as mine.json.tmp would.
    const QStringList leftovers = QDir(shell().userJsonDir()).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : leftovers)
        EXPECT_FALSE(name.startsWith(QStringLiteral("mine.json."))) << "temporary file left: " << name.toStdString();
}

TEST_F(Import, TheTargetImportedOntoItselfLosesNothing)
{
    buildWindow();
    // Source and target are the same path, so an import that removed the target before copying
    // would destroy its own source.
    m_outside.chosenFile = target(QStringLiteral("mine.json"));
    write(m_outside.chosenFile, "keep me");
    QString title;
    test::answerMessageBox(QMessageBox::Yes, [&](QMessageBox *) {
        test::answerMessageBox(QMessageBox::Ok, [&](QMessageBox *box) { title = box->windowTitle(); });
    });
    shell().importConfiguration();
    QTest::qWait(50);
    EXPECT_EQ(title, QStringLiteral("导入成功"));
    EXPECT_EQ(read(m_outside.chosenFile), QByteArray("keep me"));
}

TEST_F(Import, ReplacingAnExistingFileAfterYes)
{
    buildWindow();
    write(target(QStringLiteral("mine.json")), "old");
    m_outside.chosenFile = m_outsideDir.filePath(QStringLiteral("mine.json"));
    write(m_outside.chosenFile, "new");
    // Two boxes follow each other: the overwrite question, then the report of the result.
    test::answerMessageBox(QMessageBox::Yes, [&](QMessageBox *) { test::answerMessageBox(QMessageBox::Ok); });
    shell().importConfiguration();
    QTest::qWait(50);
    EXPECT_EQ(read(target(QStringLiteral("mine.json"))), QByteArray("new"));
}

TEST_F(Import, CancelledDialogDoesNothing)
{
    buildWindow();
    // An empty path is what the file dialog returns when the user cancels. No box answer is armed,
    // since none is expected.
    m_outside.chosenFile.clear();
    shell().importConfiguration();
    EXPECT_EQ(m_outside.events.size(), 1) << "only the dialog";
}

} // namespace
