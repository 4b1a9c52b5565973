/*
 * Runs a returning, two throwing and one empty task directly on a worker and checks that each run
 * ends in exactly one finished signal with the effect id and a success flag, plus one warning if
 * it failed and none if it succeeded.
 */
#include "mainwindow/CameraEffectWorker.h"
#include "support/MessageCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

namespace {

struct TaskCase {
    const char *name;
    DeviceTask task;
    bool success;
};

void PrintTo(const TaskCase &c, std::ostream *os)
{
    *os << c.name;
}

class WorkerTask : public ::testing::TestWithParam<TaskCase> {};

TEST_P(WorkerTask, ReportsItsOutcomeAndLogsAFailure)
{
    const TaskCase &c = GetParam();
    CameraEffectWorker worker;
    QSignalSpy finished(&worker, &CameraEffectWorker::taskFinished);
    test::MessageCapture capture;

    // The outcome is checked as soon as this call returns, without an event loop, so the signal
    // must be emitted before it comes back.
    worker.executeTask(7, c.task);

    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), 7);
    EXPECT_EQ(finished.at(0).at(1).toBool(), c.success);
    const QStringList warnings = capture.texts(QtWarningMsg);
    if (c.success) {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    } else {
        // Must end the test on failure, because front() on an empty list is undefined.
        ASSERT_EQ(warnings.size(), 1);
        EXPECT_EQ(warnings.front(), "CameraEffectWorker: task failed for effectId 7");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tasks, WorkerTask,
    ::testing::Values(TaskCase{"Returns", [] {}, true},
                      TaskCase{"ThrowsAStandardException", [] { throw std::runtime_error("device gone"); }, false},
                      TaskCase{"ThrowsSomethingElse", [] { throw 42; }, false},
                      TaskCase{"IsEmpty", DeviceTask(), false}),
    [](const ::testing::TestParamInfo<TaskCase> &info) { return std::string(info.param.name); });

} // namespace
