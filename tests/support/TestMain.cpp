#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#if MAROVEL_TEST_APP == 1
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#elif MAROVEL_TEST_APP == 2
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

// GoogleTest parses its flags first so that listing the cases (test discovery) never needs a
// display; each case then runs in its own process with one application object.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
