#include "support/MessageCapture.h"
#include <QDebug>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

TEST(MessageCaptureTest, RecordsTypeAndText)
{
    test::MessageCapture capture;
    qWarning("hello %d", 1);
    qDebug() << "second";
    ASSERT_EQ(capture.messages().size(), 2u);
    EXPECT_EQ(capture.messages()[0].type, QtWarningMsg);
    EXPECT_EQ(capture.messages()[0].text, QStringLiteral("hello 1"));
    EXPECT_TRUE(capture.contains(QStringLiteral("second")));
}

// Window tests capture the log while the frame worker logs from its own thread; a capture that
// goes away must not be written to by a message already on its way to it.
TEST(MessageCaptureTest, GoesAwayWhileAnotherThreadLogs)
{
    // Keeps the worker's lines out of the test's output; the captures under test come and go inside it.
    test::MessageCapture quiet;
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread worker([&] {
        while (!stop.load()) {
            qDebug() << "from the worker" << sent.load();
            ++sent;
        }
    });
    while (sent.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 3000; ++round) {
        auto capture = std::make_unique<test::MessageCapture>(round % 2 == 0);
        {
            test::MessageCapture nested;
            std::this_thread::yield();
        }
        std::this_thread::yield();
    }
    stop.store(true);
    worker.join();

    test::MessageCapture capture;
    qDebug() << "after";
    EXPECT_EQ(capture.count(QStringLiteral("after")), 1);
}

TEST(TestEnvironmentTest, SeesEveryEnvironmentEntryOfTheHarness)
{
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("MAROVEL_SOURCE_DIR"));
}
