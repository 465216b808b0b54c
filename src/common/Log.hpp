#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The engine's log: one line per event on stderr, which the systemd units
// hand to journald. A line names its level and the subsystem that wrote it:
//   [ZavoraCode] warning backup: The due-check failed: <what was thrown>
// No line may carry a secret, a token, a PIN or a proof: callers log what
// was being done and the failure's message, never the data they handled.
//
// Any thread may log at any time, static destruction included; a line is
// written whole, never interleaved with another.
namespace zavora {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

// "debug", "info", "warning", "error".
std::string_view LogLevelName(LogLevel level) noexcept;
// The level a ZAVORA_LOG value names ("debug", "info", "warning", "error",
// any case), or nullopt for anything else.
std::optional<LogLevel> ParseLogLevel(std::string_view text) noexcept;

// Lines below this level are dropped. kInfo unless set: `--verbose` or
// ZAVORA_LOG=debug lower it to kDebug (see ConfigureLog).
void SetLogLevel(LogLevel level) noexcept;
LogLevel CurrentLogLevel() noexcept;
bool LogEnabled(LogLevel level) noexcept;
// Sets the level from the program's arguments and the ZAVORA_LOG value
// (may be null): `--verbose` wins, then a ZAVORA_LOG level, else kInfo.
void ConfigureLog(int argc, char **argv, const char *zavora_log) noexcept;

// The whole line, newline included; line breaks inside `message` become
// spaces, so one event is always one line.
std::string FormatLogLine(LogLevel level, std::string_view subsystem, std::string_view message);

// Writes one line when `level` is enabled. Never throws.
void Log(LogLevel level, std::string_view subsystem, std::string_view message) noexcept;

// For use inside a catch block: logs "<doing>: <message of the exception in
// flight>" at `level` (a non-standard exception says "unknown failure").
// The one way a swallowed failure leaves its trace.
void LogCurrentException(LogLevel level, std::string_view subsystem, std::string_view doing) noexcept;

// Where lines go instead of stderr, for tests; an empty function restores
// stderr. Not for use while other threads log.
void SetLogSinkForTests(std::function<void(std::string_view line)> sink);

}  // namespace zavora
