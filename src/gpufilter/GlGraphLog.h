#pragma once

#include <string>
#include <string_view>

namespace glgraph {

enum class LogLevel { Debug, Info, Warn, Error };

// The graph logs to standard output, one flushed line per message, behind a fixed prefix per
// level. A message is a template whose first "{}" takes the one argument; a second "{}" stays.
class GlGraphLog {
public:
    static std::string_view Prefix(LogLevel level);
    static std::string Format(LogLevel level, std::string_view templ);
    static std::string Format(LogLevel level, std::string_view templ, std::string_view arg);
    static void Write(LogLevel level, std::string_view templ);
    static void Write(LogLevel level, std::string_view templ, std::string_view arg);

private:
    static void WriteLine(const std::string &line);
};

inline void LogDebug(std::string_view t) { GlGraphLog::Write(LogLevel::Debug, t); }
inline void LogDebug(std::string_view t, std::string_view a) { GlGraphLog::Write(LogLevel::Debug, t, a); }
inline void LogInfo(std::string_view t) { GlGraphLog::Write(LogLevel::Info, t); }
inline void LogInfo(std::string_view t, std::string_view a) { GlGraphLog::Write(LogLevel::Info, t, a); }
inline void LogWarn(std::string_view t) { GlGraphLog::Write(LogLevel::Warn, t); }
inline void LogWarn(std::string_view t, std::string_view a) { GlGraphLog::Write(LogLevel::Warn, t, a); }
inline void LogError(std::string_view t) { GlGraphLog::Write(LogLevel::Error, t); }
inline void LogError(std::string_view t, std::string_view a) { GlGraphLog::Write(LogLevel::Error, t, a); }

} // namespace glgraph
