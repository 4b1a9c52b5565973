/*
 * Builds each log line as prefix plus message and writes it to standard output. Formatting is kept
 * apart from writing and touches no shared state, so only the write itself needs the lock.
 */
#include "gpufilter/GlGraphLog.h"

#include <cstdio>
#include <mutex>

namespace glgraph {

std::string_view GlGraphLog::Prefix(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug:
        return "[GlGraph][ DEBUG ] ";
    case LogLevel::Info:
        return "[GlGraph][ INFO  ] ";
    case LogLevel::Warn:
        return "[GlGraph][ WARN  ] ";
    // Error leaves the switch to share the final return, which also covers a value outside the
    // enum.
    case LogLevel::Error:
        break;
    }
    return "[GlGraph][ERROR  ] ";
}

std::string GlGraphLog::Format(LogLevel level, std::string_view templ)
{
    std::string line(Prefix(level));
    line.append(templ);
    return line;
}

std::string GlGraphLog::Format(LogLevel level, std::string_view templ, std::string_view arg)
{
    std::string line(Prefix(level));
    // The argument is inserted as is and not scanned again: "a {} b {}" with "x" gives "a x b {}".
    // A template without a placeholder drops the argument.
    const auto at = templ.find("{}");
    if (at == std::string_view::npos) {
        line.append(templ);
    } else {
        line.append(templ.substr(0, at));
        line.append(arg);
        line.append(templ.substr(at + 2));
    }
    return line;
}

void GlGraphLog::Write(LogLevel level, std::string_view templ)
{
    WriteLine(Format(level, templ));
}

void GlGraphLog::Write(LogLevel level, std::string_view templ, std::string_view arg)
{
    WriteLine(Format(level, templ, arg));
}

void GlGraphLog::WriteLine(const std::string &line)
{
    // The render thread and its callers log at the same time; a line must never be split.
    static std::mutex mutex;
    // Text, line break and flush share one lock, so another thread's line cannot land between
    // them.
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace glgraph
