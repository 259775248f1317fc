/*
 * Filters log lines by one process-wide level and writes them to standard error. LogLine asks
 * LogEnabled, LogStartStop tests for off alone, and both end in Write, which builds the whole line
 * in memory and takes the mutex just to output it, so lines from several threads do not mix.
 */
#include "server/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace Tinderbrisk::Server {
namespace {
std::atomic<int> g_level{static_cast<int>(LogLevel::Info)};
std::mutex g_mutex;
// Indexed by LogLevel's values, so the order must match the enum.
const char* Names[] = {"debug", "info", "warn", "error", "off"};
} // namespace

bool ParseLogLevel(std::string_view text, LogLevel& level) {
    for (int i = 0; i <= static_cast<int>(LogLevel::Off); ++i)
        if (text == Names[i]) {
            level = static_cast<LogLevel>(i);
            return true;
        }
    if (text == "warning") {
        level = LogLevel::Warn;
        return true;
    }
    // On an unknown name level keeps the value it had.
    return false;
}

void SetLogLevel(LogLevel level) { g_level.store(static_cast<int>(level)); }

bool LogEnabled(LogLevel level) {
    // Off is a threshold, not a line's level: as the highest value it would otherwise pass every
    // comparison.
    return level != LogLevel::Off && static_cast<int>(level) >= g_level.load(std::memory_order_relaxed);
}

namespace {
void Write(LogLevel level, std::string_view room, std::string_view text);
}

void LogLine(LogLevel level, std::string_view room, std::string_view text) {
    if (LogEnabled(level)) Write(level, room, text);
}

void LogStartStop(std::string_view text) {
    if (g_level.load(std::memory_order_relaxed) != static_cast<int>(LogLevel::Off)) Write(LogLevel::Info, "", text);
}

namespace {
void Write(LogLevel level, std::string_view room, std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // The part below a second: 5,123 ms leaves 123, printed as .123.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // The reentrant form, because this runs before the lock is taken and gmtime shares one static
    // result between threads.
    gmtime_r(&secs, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
    std::string line;
    line.reserve(64 + text.size());
    line += stamp;
    line += ' ';
    line += Names[static_cast<int>(level)];
    line += ' ';
    line += room.empty() ? std::string_view("-") : room;
    line += ' ';
    line += text;
    line += '\n';
    std::lock_guard lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}
} // namespace

} // namespace Tinderbrisk::Server
