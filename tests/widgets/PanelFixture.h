#pragma once

#include "TestInput.h"

#include "support/SignalRecorder.h"
#include "widgets/BeautifyWidget.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A fresh panel with HOME in a temporary folder (the path labels start at the desktop folder,
// which need not exist) and a record of every "sig_" signal.
class Panel : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("HOME", home.path().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
        desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        panel = std::make_unique<BeautifyWidget>();
        panel->setFileChooser([this](QWidget *, const QString &caption, const QString &dir, const QString &filter) {
            lastCaption = caption;
            lastDir = dir;
            lastFilter = filter;
            return nextFile;
        });
        recorder = std::make_unique<test::SignalRecorder>(panel.get(), "sig_");
    }

    // The record, with the desktop path written as $DESKTOP so that tables stay readable.
    QStringList lines() const
    {
        QStringList out = recorder->lines();
        for (QString &line : out)
            line.replace(desktop, "$DESKTOP");
        return out;
    }

    static void click(QWidget *w) { test::press(w, {10, 10}); test::release(w, {10, 10}); }

    QTemporaryDir home;
    QString desktop;
    std::unique_ptr<BeautifyWidget> panel;
    std::unique_ptr<test::SignalRecorder> recorder;
    QString nextFile;
    QString lastCaption, lastDir, lastFilter;
};
