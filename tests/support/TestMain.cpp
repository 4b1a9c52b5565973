#include <gtest/gtest.h>

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#if MAROVEL_TEST_APP == 1
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#elif MAROVEL_TEST_APP == 2
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

namespace {
// The harness writes the test's environment beside the executable (see MarovelTesting.cmake).
void applyHarnessEnvironment()
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return;
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + "marovel_test.env";
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (value.empty())
            unsetenv(key.c_str());
        else
            setenv(key.c_str(), value.c_str(), 1);
    }
}
} // namespace

// GStreamer's PulseAudio device provider, which the media stack's device monitor starts, keeps its
// client's allocations until the process ends; those leaks are the library's, not ours.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libpulse.so\n";
}
#endif

// GoogleTest parses its flags first so that listing the cases (test discovery) never needs a
// display; each case then runs in its own process with one application object.
int main(int argc, char **argv)
{
    applyHarnessEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
