#pragma once
// One line per notable event on standard error: UTC time, level, room code (or "-"), text. Callers never
// pass a message's text from the wire, only names and codes the server has already cleaned.

#include <string>
#include <string_view>

namespace Tinderbrisk::Server {

enum class LogLevel { Debug = 0, Info = 1, Warn = 2, Error = 3, Off = 4 };

bool ParseLogLevel(std::string_view text, LogLevel& level);
void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);
void LogLine(LogLevel level, std::string_view room, std::string_view text);
// An info line written at every level but off: where the server listens, and that it stopped.
void LogStartStop(std::string_view text);

inline void LogInfo(std::string_view room, std::string_view text) { LogLine(LogLevel::Info, room, text); }
inline void LogWarn(std::string_view room, std::string_view text) { LogLine(LogLevel::Warn, room, text); }
inline void LogDebug(std::string_view room, std::string_view text) { LogLine(LogLevel::Debug, room, text); }
inline void LogError(std::string_view room, std::string_view text) { LogLine(LogLevel::Error, room, text); }

} // namespace Tinderbrisk::Server
