#pragma once

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

namespace test {

// Whether a case asks for the performance lines (through CAMERA_PERF; the setting "Perf/Enable"
// stays at its default, off, so that cases running side by side never see each other's).
enum class PerfAsk { Off, Environment };

inline auto allPerfAsks()
{
    return ::testing::Values(PerfAsk::Off, PerfAsk::Environment);
}
inline std::string perfAskName(const ::testing::TestParamInfo<PerfAsk> &info)
{
    return info.param == PerfAsk::Off ? "Off" : "Environment";
}

// Sets CAMERA_PERF for one scope and puts it back afterwards.
class ScopedPerf {
public:
    explicit ScopedPerf(PerfAsk ask) : m_had(qEnvironmentVariableIsSet("CAMERA_PERF")), m_old(qgetenv("CAMERA_PERF"))
    {
        if (ask == PerfAsk::Environment)
            qputenv("CAMERA_PERF", "1");
        else
            qunsetenv("CAMERA_PERF");
    }
    ~ScopedPerf()
    {
        if (m_had)
            qputenv("CAMERA_PERF", m_old);
        else
            qunsetenv("CAMERA_PERF");
    }
    ScopedPerf(const ScopedPerf &) = delete;
    ScopedPerf &operator=(const ScopedPerf &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

} // namespace test
