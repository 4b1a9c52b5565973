#include "support/MessageCapture.h"
#include <QDebug>

#include <gtest/gtest.h>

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

TEST(TestEnvironmentTest, SeesEveryEnvironmentEntryOfTheHarness)
{
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    EXPECT_FALSE(qEnvironmentVariableIsEmpty("MAROVEL_SOURCE_DIR"));
}
