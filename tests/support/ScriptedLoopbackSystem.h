#pragma once

// The machine's loopback virtual camera with its program starts scripted: every start is recorded
// and answered by the test, so no test ever runs pkexec.

#include "platform/devices/LoopbackSoftcamSystem.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace test {

class ScriptedLoopbackSystem : public platform::LoopbackSoftcamSystem {
public:
    struct Started {
        QString program;
        QStringList arguments;
        int timeoutMs = 0;
    };

    // Answers a start; by default the program is not there.
    std::function<Run(const QString &program, const QStringList &arguments)> answer;
    std::vector<Started> started;
    // Whether a program is on the search path; by default every one is, and the start answers.
    std::function<bool(const QString &program)> onSearchPath;

    bool programOnSearchPath(const QString &program) override { return !onSearchPath || onSearchPath(program); }

    Run runProgram(const QString &program, const QStringList &arguments, int timeoutMs) override
    {
        started.push_back({program, arguments, timeoutMs});
        return answer ? answer(program, arguments) : Run{};
    }

    static Run finished(int exitCode, const QString &errorOutput = QString())
    {
        Run run;
        run.outcome = Run::Outcome::Finished;
        run.exitCode = exitCode;
        run.errorOutput = errorOutput;
        return run;
    }
};

} // namespace test
