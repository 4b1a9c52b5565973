/*
 * Checks the exact text produced by the log formatter, the framebuffer key builder and the
 * printf-style string helper, then how the resource path is chosen with and without a root. Log
 * output is read by capturing standard output around the calls, so a capture has to begin before
 * the call it observes. The resource root, the working directory and the locale belong to the
 * whole process. A case that changes the directory therefore puts it back, and the cases that
 * expect no root need a process in which none has been set.
 */
#include "gpufilter/FramebufferFactory.h"
#include "gpufilter/GlGraph.h"
#include "gpufilter/GlGraphLog.h"
#include "gpufilter/Util.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using glgraph::GlGraphLog;
using glgraph::LogLevel;

namespace {

struct LogCase {
    LogLevel level;
    const char *templ;
    const char *arg; // null: the template alone
    const char *expected;
};

class LogFormat : public testing::TestWithParam<LogCase> {};

// mkdtemp writes the generated name over the X's, so the pattern has to be a writable array, not a
// pointer to a literal. Failure comes back as an empty path, which the callers assert against
// before they use it.
std::filesystem::path makeTempDir()
{
    char pattern[] = "/tmp/glgraph-test-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

} // namespace

TEST_P(LogFormat, LineIsPrefixAndTemplateWithTheArgumentInTheFirstBraces)
{
    const LogCase &c = GetParam();
    // A null argument picks the overload without one. An empty argument is still an argument: "{}"
    // with "" leaves just the prefix and its trailing space.
    const std::string line =
        c.arg ? GlGraphLog::Format(c.level, c.templ, c.arg) : GlGraphLog::Format(c.level, c.templ);
    EXPECT_EQ(line, c.expected);
}

// Only the first braces are filled: "a {} b {}" with "x" gives "a x b {}". An argument without
// braces to receive it is dropped. Cases are named by index because the templates hold characters
// that a test name may not contain.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormat,
    testing::Values(
        LogCase{LogLevel::Debug, "Creating GlGraphContext", nullptr,
                "[GlGraph][ DEBUG ] Creating GlGraphContext"},
        LogCase{LogLevel::Info, "SetResourcePath: {}", "abc", "[GlGraph][ INFO  ] SetResourcePath: abc"},
        LogCase{LogLevel::Warn, "a {} b {}", "x", "[GlGraph][ WARN  ] a x b {}"},
        LogCase{LogLevel::Error, "no braces", "ignored", "[GlGraph][ERROR  ] no braces"},
        LogCase{LogLevel::Error, "{}", "", "[GlGraph][ERROR  ] "},
        LogCase{LogLevel::Info, "{} at start", "x", "[GlGraph][ INFO  ] x at start"}),
    [](const testing::TestParamInfo<LogCase> &info) { return "case" + std::to_string(info.index); });

TEST(GlGraphLog, WritesOneLinePerMessageToStandardOutput)
{
    testing::internal::CaptureStdout();
    glgraph::LogDebug("Creating GlGraphContext");
    glgraph::LogInfo("SetResourcePath: {}", "abc");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[GlGraph][ DEBUG ] Creating GlGraphContext\n"
                   "[GlGraph][ INFO  ] SetResourcePath: abc\n");
}

TEST(FramebufferKey, NamesSizeAttributesAndTextureOnlyKind)
{
    using glgraph::FramebufferFactory;
    const auto a = glgraph::kDefaultTextureAttributes;
    EXPECT_EQ(FramebufferFactory::GenerateUuid(1280, 720, false, a),
              "1280x720-9729:9729:33071:33071:6408:6408:5121");
    EXPECT_EQ(FramebufferFactory::GenerateUuid(1280, 720, true, a),
              "1280x720-9729:9729:33071:33071:6408:6408:5121-NOFB");
    EXPECT_EQ(FramebufferFactory::GenerateUuid(1, 1, true, a),
              "1x1-9729:9729:33071:33071:6408:6408:5121-NOFB");
    // Changing two attributes shows where they sit in the key: min_filter 0x2600 appears as 9728
    // in the first field, type 0x1406 as 5126 in the last. The zero width is written out like any
    // other size.
    glgraph::TextureAttributes nearest = a;
    nearest.min_filter = 0x2600;
    nearest.type = 0x1406;
    EXPECT_EQ(FramebufferFactory::GenerateUuid(0, 7, false, nearest),
              "0x7-9728:9729:33071:33071:6408:6408:5126");
}

TEST(StringFormat, FormatsToTheExactLengthAndRejectsANullFormat)
{
    EXPECT_EQ(glgraph::Util::StringFormat("%d-%s-%.2f", 7, "x", 1.5), "7-x-1.50");
    // The result is 5002 characters long, so a formatter with a small fixed buffer would cut it
    // short.
    const std::string longText(5000, 'q');
    EXPECT_EQ(glgraph::Util::StringFormat("<%s>", longText.c_str()), "<" + longText + ">");
    const char *none = nullptr;
    EXPECT_EQ(glgraph::Util::StringFormat(none), "");
}

TEST(StringFormat, KeepsTheDecimalPointUnderADecimalCommaLocale)
{
    // The machine ships only the C locales; build a German one into a private folder.
    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                                "' >/dev/null 2>&1";
    // localedef can exit with an error status over mere warnings and still write the locale, so
    // the case is skipped only when the output is missing as well.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(dir / "de_DE.UTF-8"))
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
    // The C library looks in LOCPATH when a locale is selected, so this has to come before
    // setlocale.
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 could not be selected";
    char plain[32];
    std::snprintf(plain, sizeof(plain), "%f", 1.5);
    // Proves that the comma is really in force. Without it the checks below would pass even for a
    // formatter that follows the locale.
    ASSERT_STREQ(plain, "1,500000") << "the locale does not use a decimal comma";

    EXPECT_EQ(glgraph::Util::StringFormat("%f", 1.5), "1.500000");
    EXPECT_EQ(glgraph::Util::StringFormat("x * %f;", 0.111111), "x * 0.111111;");
    // The calling thread's locale is back afterwards.
    std::snprintf(plain, sizeof(plain), "%f", 2.25);
    EXPECT_STREQ(plain, "2,250000");
    // The locale would otherwise stay in force for later cases in this process, and the folder it
    // came from is about to go.
    std::setlocale(LC_NUMERIC, "C");
    std::filesystem::remove_all(dir);
}

TEST(ResourcePath, WithoutARootIsTheWorkingDirectoryLoggedOnEveryCall)
{
    testing::internal::CaptureStdout();
    const auto first = glgraph::Util::GetResourcePath();
    const auto second = glgraph::Util::GetResourcePath();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, std::filesystem::current_path());
    EXPECT_EQ(second, first);
    // The notice is not limited to the first call: two calls have to give the same line twice.
    const std::string line = "[GlGraph][ INFO  ] resource_root_path_ is empty, using default path: " +
                             first.string() + "\n";
    EXPECT_EQ(out, line + line);
}

TEST(ResourcePath, ASetRootIsReturnedUnchangedWithoutReadingTheWorkingDirectory)
{
    const std::filesystem::path gone = makeTempDir();
    ASSERT_FALSE(gone.empty());
    // Read while the working directory still exists, because current_path throws once it has been
    // removed.
    const std::filesystem::path before = std::filesystem::current_path();

    testing::internal::CaptureStdout();
    glgraph::GlGraph::SetResourcePath("/opt/some root/res");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[GlGraph][ INFO  ] SetResourcePath: /opt/some root/res\n");

    // A working directory that no longer exists must not matter once a root is set.
    ASSERT_EQ(chdir(gone.c_str()), 0);
    std::filesystem::remove(gone);
    testing::internal::CaptureStdout();
    std::filesystem::path got;
    EXPECT_NO_THROW(got = glgraph::Util::GetResourcePath());
    EXPECT_NO_THROW(got = glgraph::Util::GetResourcePath());
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, std::filesystem::path("/opt/some root/res"));
    // The fallback logs a line whenever it is taken, so silence shows that both calls used the
    // root.
    EXPECT_EQ(out, "");
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(ResourcePath, AnUnreadableWorkingDirectoryWithoutARootGivesAnEmptyPathNotAThrow)
{
    const std::filesystem::path gone = makeTempDir();
    ASSERT_FALSE(gone.empty());
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_EQ(chdir(gone.c_str()), 0);
    std::filesystem::remove(gone);
    // Starts out non-empty, so the emptiness check below can pass only if the call returned and
    // assigned its result.
    std::filesystem::path got("unset");
    EXPECT_NO_THROW(got = glgraph::Util::GetResourcePath());
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(chdir(before.c_str()), 0);
}
