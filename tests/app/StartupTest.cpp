/*
 * Checks program start-up from the outside: a case prepares files and environment variables, lets
 * the probe run to its exit, and then judges the record file, the settings file, log.txt and the
 * captured stderr. SetUp() fills m_env with what the cases share, a case adds its own entries, and
 * run() hands the whole set to the child, so an entry has to be in place before run() is called.
 * The child appends to its record, which means that lines of an earlier run in the same case stay
 * unless the case removes the file. The parameterized fixtures inherit all this and vary only the
 * inputs and the expected outcome.
 */
#include "AppTestFiles.h"
#include "support/BuildPaths.h"
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>

// The real start-up (main) with a scripted virtual-camera system, run as a child process from a
// folder of its own: the settings file, the log and the DLLs are that folder's.
namespace {

using apptest::readFile;
using apptest::writeFile;

// UTF-8 byte order mark, three bytes long. The log case writes it into the old log and expects it
// exactly once at the head of the new one.
const QByteArray kBom("\xEF\xBB\xBF");

class StartupTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so no case works with a missing
    // folder or probe.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_probe = m_dir.filePath(QStringLiteral("marovel"));
        // With the probe copied into the temporary folder, the executable's directory and the
        // working directory set in run() are the same place. QFile::copy takes the permissions
        // along, so the copy can be executed.
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(buildpaths::startupProbe), m_probe));
        // The child gets the surrounding environment with the entries below laid over it; insert()
        // replaces a value that is already there.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("MAROVEL_PROBE_RECORD"), file(QStringLiteral("record.txt")));
        // This entry also arms the timer that ends the event loop; without it the hook returns
        // early and the probe would run until the time limit. The code is not zero so that an exit
        // code of 0 from the process can be told apart from the loop's own result.
        m_env.insert(QStringLiteral("MAROVEL_PROBE_EXIT_CODE"), QStringLiteral("3"));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The window keeps its scenes in the per-user data folder and listens for the plug-in:
        // both stay private to the case.
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), file(QStringLiteral("xdg")));
        m_env.insert(QStringLiteral("MAROVEL_PROBE_ANY_IPC_PORT"), QStringLiteral("1"));
    }

    // The settings file with the case's own lines.
    void writeIni(const QByteArray &lines) { writeFile(ini(), lines + "\n"); }

    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString ini() const { return file(QStringLiteral("CameraConfig.ini")); }

    // The ASSERTs leave only this helper, not the case that calls it, though the case is still
    // marked as failed. QFile::copy does not overwrite, so a second call in one case would fail.
    void installTranslations()
    {
        ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("translations"))));
        for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
            const QString name = QStringLiteral("/Paxtellino_%1.qm").arg(lang);
            ASSERT_TRUE(QFile::copy(QString::fromUtf8(buildpaths::translations) + name,
                                    file(QStringLiteral("translations")) + name));
        }
    }

    // The record as one string, for failure messages and for substring checks; contains() on the
    // list from recorded() matches whole lines only.
    QString recordedText() const { return recorded().join(QLatin1Char('\n')); }

    // Two bytes are enough for a DLL here: the scripted system writes the path it is given to the
    // record and does not open the file.
    void installDlls()
    {
        writeFile(file(QStringLiteral("softcam/x64/softcam.dll")), "MZ");
        writeFile(file(QStringLiteral("softcam/x32/softcam.dll")), "MZ");
    }

    // Runs the probe to its end, or kills it after `limitMs`; returns the exit code.
    int run(int limitMs = 60000)
    {
        // The checks in this function are EXPECTs because an ASSERT needs a function that returns
        // void.
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.setWorkingDirectory(m_dir.path());
        p.start(m_probe, {});
        const bool ended = p.waitForFinished(limitMs);
        EXPECT_TRUE(ended) << "probe did not end within " << limitMs << " ms";
        if (!ended) {
            // After the kill, the second wait lets the process really end, so that the stderr read
            // below is complete and no running child is left to the QProcess destructor. A killed
            // probe also fails the NormalExit check, which prints that stderr.
            p.kill();
            p.waitForFinished();
        }
        // Replaced at each run: after two runs in one case, m_stderr holds the second one's output
        // only.
        m_stderr = QString::fromLocal8Bit(p.readAllStandardError());
        // exitCode() has a meaning only after a normal exit, hence the check before it is
        // returned.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << m_stderr.toStdString();
        return p.exitCode();
    }

    QStringList recorded() const
    {
        // The lines come in the order of the events, because the hooks append one line per event.
        // Skipping empty parts drops the piece after the last line break.
        return QString::fromUtf8(readFile(file(QStringLiteral("record.txt")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The anchor matters: "unregister x64 ..." also contains "register " and would be counted
    // without it.
    QStringList registrations() const { return recorded().filter(QRegularExpression(QStringLiteral("^register "))); }

    // The folder and everything in it are removed when the fixture is destroyed at the end of the
    // case.
    QTemporaryDir m_dir;
    QString m_probe;
    QProcessEnvironment m_env;
    QString m_stderr;
};

TEST_F(StartupTest, FirstStartRegistersAndWritesNoStartupKeys)
{
    installDlls();
    writeIni("");
    // With "1" the scripted tool ends with exit code 0 for both DLLs; otherwise it ends with 4, a
    // failure.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_REGISTER_RESULT"), QStringLiteral("1"));
    EXPECT_EQ(run(), 0) << "exit code is 0 whatever the loop returned";

    const QStringList regs = registrations();
    ASSERT_EQ(regs.size(), 2);
    // A record line reads "register x64 <path>". Its start and its end are checked separately
    // because the path between them runs through the temporary folder. The order counts too: x64
    // comes first, then x32.
    EXPECT_TRUE(regs[0].startsWith(QStringLiteral("register x64 ")) && regs[0].endsWith(QStringLiteral("softcam/x64/softcam.dll")));
    EXPECT_TRUE(regs[1].startsWith(QStringLiteral("register x32 ")) && regs[1].endsWith(QStringLiteral("softcam/x32/softcam.dll")));
    QSettings settings(ini(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")).toString(), QStringLiteral("true"));
    // The window writes its own defaults; start-up's two keys are read only.
    EXPECT_FALSE(settings.contains(QStringLiteral("UIConfig/Language")));
    EXPECT_FALSE(settings.contains(QStringLiteral("Diagnostics/EnableLog")));
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("log.txt")))) << "diagnostics are off: the log is not touched";
}

TEST_F(StartupTest, FailedRegistrationWritesNoFlag)
{
    // As on Linux: no filter DLL anywhere beside the executable.
    writeIni("");
    // The tool would succeed if it were started, so a missing flag can only come from the missing
    // DLLs.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_REGISTER_RESULT"), QStringLiteral("1"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(registrations().isEmpty());
    QSettings settings(ini(), QSettings::IniFormat);
    EXPECT_FALSE(settings.contains(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")));
    EXPECT_FALSE(settings.contains(QStringLiteral("UIConfig/Language")));
}

TEST_F(StartupTest, OnThisMachineRegistrationFailsWithoutStartingAnything)
{
    // The DLLs mean nothing on Linux: the virtual camera is the loopback module, which start-up
    // only looks for (and this machine has none).
    installDlls();
    writeIni("");
    // With this entry the hooks install no scripted system, and the program keeps the one it has
    // for this platform.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_DEFAULT_SOFTCAM"), QStringLiteral("1"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(registrations().isEmpty());
    EXPECT_FALSE(QSettings(ini(), QSettings::IniFormat).contains(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")))
        << "no flag is written";
}

// One device list and whether a start with the registered flag already set should register again.
struct VisibilityCase {
    const char *name;
    const char *devices;
    bool expectRegistration;
};

// GoogleTest finds this overload through the parameter's type and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const VisibilityCase &c, std::ostream *os) { *os << c.name; }

class StartupVisibilityTest : public StartupTest, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(StartupVisibilityTest, RegisteredFlagIsCheckedAgainstTheDeviceList)
{
    installDlls();
    writeIni("[VirtualCamera]\nSoftcamDualArchRegistered=true\n");
    // The hook splits this text at ';' and offers the names one by one, stopping when the visitor
    // returns true.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_DEVICES"), QString::fromUtf8(GetParam().devices));
    m_env.insert(QStringLiteral("MAROVEL_PROBE_REGISTER_RESULT"), QStringLiteral("1"));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(recorded().contains(QStringLiteral("enumerate")));
    // A repeated registration covers both architectures, so the count is 2 or 0 and never one DLL
    // alone. The flag reads "true" afterwards either way, since the tool succeeds when it is
    // started.
    EXPECT_EQ(registrations().size(), GetParam().expectRegistration ? 2 : 0) << recorded().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")).toString(),
              QStringLiteral("true"));
}

// The listed cases show that two different names count as the virtual camera, and that "softcam"
// is found in lower case inside a longer name. An ordinary webcam alone does not count, so the
// flag in the file is not believed and both DLLs are registered again.
INSTANTIATE_TEST_SUITE_P(
    Devices, StartupVisibilityTest,
    ::testing::Values(VisibilityCase{"Listed", "Integrated Webcam;Kestrova Virtual Camera", false},
                      VisibilityCase{"ListedLowerCase", "my softcam device", false},
                      VisibilityCase{"NotListed", "Integrated Webcam", true}, VisibilityCase{"NoDevices", "", true}),
    [](const ::testing::TestParamInfo<VisibilityCase> &info) { return std::string(info.param.name); });

struct LoopbackStartCase {
    const char *name;
    const char *flag; // the line in the settings file, or empty
    const char *devices;
    const char *flagAfter; // empty: the key stays absent
};

void PrintTo(const LoopbackStartCase &c, std::ostream *os) { *os << c.name; }

class StartupLoopbackTest : public StartupTest, public ::testing::WithParamInterface<LoopbackStartCase> {};

// The device list alone decides here. Loading the module would go through runProgram(), which the
// scripted system records as a line starting with "run ", so such a line means that start-up tried
// to start something.
TEST_P(StartupLoopbackTest, LooksForTheModuleAndStartsNothing)
{
    const LoopbackStartCase &c = GetParam();
    writeIni(QByteArray(c.flag));
    // This entry takes precedence over the other scripted system, so nothing in the case goes
    // through regsvr32.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_LOOPBACK"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("MAROVEL_PROBE_DEVICES"), QString::fromUtf8(c.devices));
    EXPECT_EQ(run(), 0);
    const QStringList rec = recorded();
    EXPECT_TRUE(rec.contains(QStringLiteral("enumerate")));
    EXPECT_TRUE(rec.filter(QRegularExpression(QStringLiteral("^run "))).isEmpty()) << rec.join(QLatin1Char('\n')).toStdString();
    // value() gives a null string for a missing key, and that compares equal to an empty
    // flagAfter; one comparison serves both kinds of case.
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")).toString(),
              QString::fromUtf8(c.flagAfter));
}

// A found camera sets the flag, but a missing one does not take it back: NotLoadedAnyMore starts
// with "true" and still has it afterwards. A device with a similar name does not set it either.
INSTANTIATE_TEST_SUITE_P(
    Machines, StartupLoopbackTest,
    ::testing::Values(LoopbackStartCase{"NotLoaded", "", "", ""},
                      LoopbackStartCase{"NotLoadedAnyMore", "[VirtualCamera]\nSoftcamDualArchRegistered=true\n", "", "true"},
                      LoopbackStartCase{"LoadedUnderOtherName", "", "OBS Virtual Camera", ""},
                      LoopbackStartCase{"Loaded", "", "Kestrova Virtual Camera", "true"}),
    [](const ::testing::TestParamInfo<LoopbackStartCase> &info) { return std::string(info.param.name); });

TEST_F(StartupTest, FlagFalseRegistersWithoutAskingTheDeviceList)
{
    installDlls();
    writeIni("[VirtualCamera]\nSoftcamDualArchRegistered=false\n");
    // The camera is listed on purpose. Had start-up asked the device list first, it would have
    // found the camera, and "enumerate" would stand in rec[0] before the registration.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_DEVICES"), QStringLiteral("Kestrova Virtual Camera"));
    m_env.insert(QStringLiteral("MAROVEL_PROBE_REGISTER_RESULT"), QStringLiteral("0"));
    EXPECT_EQ(run(), 0);
    const QStringList rec = recorded();
    // Guards the access to rec[0] below.
    ASSERT_GE(rec.size(), 2);
    EXPECT_TRUE(rec[0].startsWith(QStringLiteral("register x64"))) << "no enumeration before the registration";
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")).toString(),
              QStringLiteral("false"))
        << "a failed registration writes nothing";
}

TEST_F(StartupTest, EnabledLogIsEmptiedAndCarriesStartAndEndLines)
{
    writeIni("[Diagnostics]\nEnableLog=true\n");
    // The old log has a mark of its own. If the new run appended to it, the old line would still
    // be found, and a second mark would show in the count.
    writeFile(file(QStringLiteral("log.txt")), kBom + "[2026-01-01 00:00:00] [I] previous run\n");
    EXPECT_EQ(run(), 0);

    const QByteArray bytes = readFile(file(QStringLiteral("log.txt")));
    ASSERT_TRUE(bytes.startsWith(kBom));
    EXPECT_EQ(bytes.count(kBom), 1);
    // Skips the three bytes of the mark, so that the first line starts with its timestamp.
    const QString text = QString::fromUtf8(bytes.mid(3));
    EXPECT_FALSE(text.contains(QStringLiteral("previous run")));
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // Only the end of each line is compared because the timestamp in front differs from run to
    // run.
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[D] [main] 诊断日志已启用, log.txt 已清空"))) << lines.first().toStdString();
    // The 3 is the code set in SetUp(): the log shows what the loop returned, while the process
    // itself ends with 0. As the last line it also shows that nothing is logged after the loop has
    // returned.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[D] [main] app.exec() 返回, ret= 3"))) << lines.last().toStdString();
    // Start-up's own reads never write defaults back.
    QSettings settings(ini(), QSettings::IniFormat);
    // Compared as text, so a rewrite of the value in another spelling, such as 1, would be
    // noticed.
    EXPECT_EQ(settings.value(QStringLiteral("Diagnostics/EnableLog")).toString(), QStringLiteral("true"));
    EXPECT_FALSE(settings.contains(QStringLiteral("UIConfig/Language")));
    EXPECT_TRUE(m_stderr.contains(QStringLiteral("[D] [main] app.exec() 返回, ret= 3")));
}

// Qt's own texts come from Debian's qt6-translations-l10n; a machine without it starts all the
// same, in Chinese with Qt's dialogs in English, and says why in the log.
TEST_F(StartupTest, WithoutQtsTranslationsTheProgramStartsAndSaysSo)
{
    // The log has to be on because the warning is looked for in log.txt. The qt.conf written below
    // takes effect because Qt reads it from the executable's folder, which is the case's own.
    writeIni("[Diagnostics]\nEnableLog=true\n[UIConfig]\nLanguage=zh\n");
    // Qt's own folders as they are, but its translations looked for where there are none.
    writeFile(file(QStringLiteral("qt.conf")),
              "[Paths]\nPrefix=" + QLibraryInfo::path(QLibraryInfo::PrefixPath).toUtf8()
                  + "\nPlugins=" + QLibraryInfo::path(QLibraryInfo::PluginsPath).toUtf8()
                  + "\nLibraries=" + QLibraryInfo::path(QLibraryInfo::LibrariesPath).toUtf8()
                  + "\nTranslations=" + file(QStringLiteral("no-qt-translations")).toUtf8() + "\n");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(recorded().contains(QStringLiteral("window shown=1 frameless=1"))) << recorded().join(QLatin1Char('\n')).toStdString();
    const QString log = QString::fromUtf8(readFile(file(QStringLiteral("log.txt"))));
    EXPECT_TRUE(log.contains(QStringLiteral("[W] 加载 Qt 自带翻译失败 (Debian 软件包 qt6-translations-l10n 未安装?)： \"%1/qtbase_zh_CN.qm\"")
                                 .arg(file(QStringLiteral("no-qt-translations")))))
        << log.toStdString();
}

TEST_F(StartupTest, ImmediateExitRunsNoDestructorsButKeepsLateSettings)
{
    writeIni("[UIConfig]\nLastSceneIndex=1\n");
    // The hook writes this through Configer in aboutToQuit, the last moment before the process
    // ends. The file starts with 1, so a 7 in it afterwards proves that the late value reached the
    // disk although no destructor ran.
    m_env.insert(QStringLiteral("MAROVEL_PROBE_SET_ON_QUIT"), QStringLiteral("UIConfig/LastSceneIndex=7"));
    EXPECT_EQ(run(), 0);

    const QStringList rec = recorded();
    // Shows that the loop ended in the regular way and that recording still worked then; the
    // missing destructor lines below mean something only because of this.
    EXPECT_TRUE(rec.contains(QStringLiteral("loop ended"))) << rec.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rec.contains(QStringLiteral("window shown=1 frameless=1"))) << rec.join(QLatin1Char('\n')).toStdString();
    // The hooks write such a line for a static object, for the application and for each top-level
    // window; none of them may appear.
    EXPECT_TRUE(rec.filter(QStringLiteral("destructor")).isEmpty()) << rec.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("UIConfig/LastSceneIndex")).toInt(), 7);
}

TEST_F(StartupTest, ApplicationCarriesItsIdentityFontAndIcon)
{
    writeIni("");
    EXPECT_EQ(run(), 0);
    const QStringList rec = recorded();
    // The fields are the application name, the version and the organization; icon=1 says that the
    // window icon yields a picture at 32 by 32.
    EXPECT_TRUE(rec.contains(QStringLiteral("identity Marovel 1.0.0 QWV icon=1"))) << rec.join(QLatin1Char('\n')).toStdString();
    // Family, size in points and weight, where 700 is bold.
    EXPECT_TRUE(rec.contains(QStringLiteral("font DengXian 12 700"))) << rec.join(QLatin1Char('\n')).toStdString();
}

TEST_F(StartupTest, LanguageComesFromAnExistingSettingsFileOnly)
{
    installTranslations();
    // There is no settings file at this point, as the case has not called writeIni() yet.
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(recorded().contains(QStringLiteral("language zh translated=录制"))) << recorded().join(QLatin1Char('\n')).toStdString();

    writeIni("[UIConfig]\nLanguage=en\n");
    // The second run would append to the first one's record; without the old lines the check below
    // can only match the new start.
    QFile::remove(file(QStringLiteral("record.txt")));
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(recorded().contains(QStringLiteral("language en translated=Record"))) << recorded().join(QLatin1Char('\n')).toStdString();
}

// A first run (no registration flag yet) on a file the user edited: the registration's write is
// the first of the run, and the copy and the user's keys must survive it.
struct HandEditedStart {
    const char *name;
    bool utf16;
};

void PrintTo(const HandEditedStart &c, std::ostream *os) { *os << c.name; }

// Both cases use the same text and differ only in how its bytes are encoded.
class StartupHandEditedTest : public StartupTest, public ::testing::WithParamInterface<HandEditedStart> {};

// Encodes as little-endian UTF-16 behind its byte order mark, low byte first: 'L' (U+004C) becomes
// 4C 00. The loop goes over UTF-16 code units, so characters made of a surrogate pair come out
// right as well.
QByteArray utf16WithMark(const QString &text)
{
    QByteArray bytes("\xFF\xFE");
    for (QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

TEST_P(StartupHandEditedTest, RegistrationKeepsTheCopyAndTheUsersKeys)
{
    // Holds what a rewrite through QSettings would lose: comments in both styles and a key given
    // twice with different values. The other keys have effects that the case can observe in the
    // running program.
    const QString text = QStringLiteral("; set up by hand\r\n[UIConfig]\r\nLanguage=en\r\n[IPC]\r\nWebSocketPort=18917\r\n"
                                        "[Diagnostics]\r\n# to send to support\r\nEnableLog=true\r\n"
                                        "[CameraConfig]\r\nRecordFileFormat=mkv\r\nRecordFileFormat=mov\r\n");
    const QByteArray original = GetParam().utf16 ? utf16WithMark(text) : text.toUtf8();
    writeFile(ini(), original);
    installDlls();
    installTranslations();
    m_env.insert(QStringLiteral("MAROVEL_PROBE_REGISTER_RESULT"), QStringLiteral("1"));
    EXPECT_EQ(run(), 0);

    const QString backup = ini() + QStringLiteral(".bak");
    // Compared byte for byte, so the encoding, the line ends, the comments and the repeated key
    // all count.
    EXPECT_EQ(readFile(backup), original) << "the copy holds the file as the user left it";
    // The user has to be told about the copy, so the message must name its full path.
    EXPECT_TRUE(m_stderr.contains(QStringLiteral("[Configer]")) && m_stderr.contains(backup)) << m_stderr.toStdString();
    EXPECT_EQ(registrations().size(), 2);

    // Taken at this start...
    const QString rec = recordedText();
    EXPECT_TRUE(rec.contains(QStringLiteral("language en translated=Record"))) << rec.toStdString();
    // The configured port is the file's value, although the probe lets the server listen on any
    // free port.
    EXPECT_TRUE(rec.contains(QStringLiteral("configured port 18917"))) << rec.toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile(file(QStringLiteral("log.txt")))).contains(QStringLiteral("[main] 诊断日志已启用")));
    // ...and still in the file for the next.
    QSettings settings(ini(), QSettings::IniFormat);
    // Read with a plain QSettings in both cases, so the keys of the UTF-16 file too must be
    // readable that way after the registration's write.
    EXPECT_EQ(settings.value(QStringLiteral("UIConfig/Language")).toString(), QStringLiteral("en"));
    EXPECT_EQ(settings.value(QStringLiteral("IPC/WebSocketPort")).toInt(), 18917);
    EXPECT_EQ(settings.value(QStringLiteral("Diagnostics/EnableLog")).toString(), QStringLiteral("true"));
    EXPECT_EQ(settings.value(QStringLiteral("VirtualCamera/SoftcamDualArchRegistered")).toString(), QStringLiteral("true"));
}

INSTANTIATE_TEST_SUITE_P(Files, StartupHandEditedTest,
                         ::testing::Values(HandEditedStart{"CommentsAndAKeyTwice", false}, HandEditedStart{"Utf16", true}),
                         [](const ::testing::TestParamInfo<HandEditedStart> &info) { return std::string(info.param.name); });

// A FIFO in the settings file's place would hold the start in its open for good; the program
// starts on its defaults instead and leaves the FIFO as it is.
TEST_F(StartupTest, FifoAsTheSettingsFileDoesNotHoldTheStart)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(ini()).constData(), 0600), 0);
    // A start that blocks on the FIFO is killed after 30 seconds and reported as a failure,
    // instead of holding up the whole test program.
    EXPECT_EQ(run(30000), 0);
    EXPECT_TRUE(recorded().contains(QStringLiteral("window shown=1 frameless=1"))) << recordedText().toStdString();
    // 18900 is the port expected when no settings can be read.
    EXPECT_TRUE(recorded().contains(QStringLiteral("configured port 18900"))) << recordedText().toStdString();
    const QFileInfo after(ini());
    // isFile() is true for regular files only, so a settings file saved over the FIFO would fail
    // here.
    EXPECT_FALSE(after.isFile()) << "the FIFO is left in place";
    EXPECT_TRUE(m_stderr.contains(QStringLiteral("[Configer] 配置文件不是可读的普通文件")) && m_stderr.contains(ini()))
        << m_stderr.toStdString();
}

// The language names a file to load: only the program's own languages are taken.
struct LanguageCase {
    const char *name;
    const char *value;
};

void PrintTo(const LanguageCase &c, std::ostream *os) { *os << c.name; }

class StartupLanguageTest : public StartupTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(StartupLanguageTest, AnyOtherLanguageGivesChinese)
{
    installTranslations();
    // The value goes into the file exactly as the table gives it, without quotes or escapes.
    writeIni(QByteArray("[UIConfig]\nLanguage=") + GetParam().value);
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(recorded().contains(QStringLiteral("language zh translated=录制"))) << recordedText().toStdString();
    EXPECT_TRUE(m_stderr.contains(QStringLiteral("[main] 配置的界面语言不可用, 使用中文:"))) << m_stderr.toStdString();
    // Any attempt to load a translation for the raw value that reached stderr would carry this
    // file name, for example "Paxtellino_fr.qm".
    EXPECT_FALSE(m_stderr.contains(QStringLiteral("Paxtellino_") + QString::fromUtf8(GetParam().value) + QStringLiteral(".qm")))
        << "no file is looked for under that name";
    // Falling back to Chinese applies to the running program only and must not be written back to
    // the file.
    EXPECT_EQ(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("UIConfig/Language")).toString(),
              QString::fromUtf8(GetParam().value))
        << "the file keeps what the user wrote";
}

// The values range from paths that would lead out of the translations folder to a plausible
// language without a translation. "EN" differs from a valid value in case alone, so the comparison
// has to be exact.
INSTANTIATE_TEST_SUITE_P(Values, StartupLanguageTest,
                         ::testing::Values(LanguageCase{"PathOutOfTheFolder", "../../../etc/passwd"},
                                           LanguageCase{"AbsolutePath", "/tmp/x"},
                                           LanguageCase{"NotTranslated", "fr"}, LanguageCase{"UpperCase", "EN"},
                                           LanguageCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<LanguageCase> &info) { return std::string(info.param.name); });

} // namespace
