#pragma once

#include "WindowFixture.h"
#include "mainwindow/IIpcServer.h"
#include "platform/SoftcamSystem.h"
#include "support/MessageCapture.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace switchestest {

using A = MainWindowTestAccess;

// What the plug-in server heard from the window.
struct ServerLog {
    int stateEvents = 0;
    // Runs at each state event, so a case can see what the window looked like at that moment.
    std::function<void()> onState;
};

class CountingServer : public QObject, public IIpcServer {
public:
    CountingServer(QObject *parent, std::shared_ptr<ServerLog> log) : QObject(parent), m_log(std::move(log)) {}
    bool start() override { return true; }
    void notifyStateChanged() override
    {
        ++m_log->stateEvents;
        if (m_log->onState)
            m_log->onState();
    }
    void notifyPropertyValueChanged(const QString &, int) override {}
    QString apiNameForDisplayName(const QString &name) const override { return name; }

private:
    std::shared_ptr<ServerLog> m_log;
};

// The window on the simulated camera with a server that counts state events, started and ready.
class SwitchWindow : public windowtest::WindowFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    MainWindow *startWindow();
    SceneData &liveScene();
    ServerLog &server() { return *m_serverLog; }

    std::shared_ptr<ServerLog> m_serverLog = std::make_shared<ServerLog>();
    // The virtual camera's filter and its registration run on the rig's scripted system, with the
    // filter DLLs present in a folder of the case's own.
    std::optional<ScopedSoftcamSystem> m_softcam;
    QTemporaryDir m_appDir;
};

bool waitUntil(const std::function<bool()> &condition, int ms = 5000);

// The captured lines that start with one of `prefixes`, in the order they were logged.
QStringList orderedLines(const test::MessageCapture &log, const QStringList &prefixes);

// Once the box has settled (its pending events handled), every text label of it shows its whole
// text inside the box: a label that does not wrap is as wide as its longest line, one that wraps
// is as high as its text needs at its width.
::testing::AssertionResult textsWhole(QMessageBox *box);

} // namespace switchestest
