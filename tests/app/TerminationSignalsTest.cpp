#include "app/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>

// Each signal reaches the event loop as the Qt signal, with its number. (A second one would end
// the test program; the program-level test covers that.)
namespace {

class TerminationSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(TerminationSignalsTest, ArrivesOnTheEventLoop)
{
    QList<int> received;
    {
        TerminationSignals signalsIn;
        QObject::connect(&signalsIn, &TerminationSignals::terminationRequested, [&](int n) { received << n; });
        ASSERT_EQ(std::raise(GetParam()), 0);
        EXPECT_TRUE(received.isEmpty()) << "emitted inside the handler, not from the event loop";
        QDeadlineTimer deadline(5000);
        while (received.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(received, QList<int>{GetParam()});
    // Gone with the object: the default action is back.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(GetParam(), nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto &info) {
                             return std::string(info.param == SIGTERM ? "Term" : info.param == SIGINT ? "Int" : "Hup");
                         });

// Started under nohup: hanging up stays ignored.
TEST(TerminationSignalsIgnored, IgnoredSignalStaysIgnored)
{
    std::signal(SIGHUP, SIG_IGN);
    QList<int> received;
    {
        TerminationSignals signalsIn;
        QObject::connect(&signalsIn, &TerminationSignals::terminationRequested, [&](int n) { received << n; });
        ASSERT_EQ(std::raise(SIGHUP), 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    EXPECT_TRUE(received.isEmpty());
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    std::signal(SIGHUP, SIG_DFL);
}

} // namespace
