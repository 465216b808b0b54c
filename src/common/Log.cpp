/*
 * Filters and writes one-line log messages. LogEnabled compares each level with a global atomic
 * level, which SetLogLevel or ConfigureLog sets. Log formats the line with FormatLogLine and,
 * under one mutex, hands it to a test sink if one is set or otherwise writes it to stderr.
 * LogCurrentException turns the exception being handled into such a message. Failures inside
 * logging are swallowed.
 */
#include "common/Log.hpp"

#include "common/Text.hpp"

#include <atomic>
#include <exception>
#include <mutex>

#include <unistd.h>

namespace zavora {

namespace {

// Atomic, so the level can change while other threads read it without taking the mutex.
std::atomic<LogLevel> g_level{LogLevel::kInfo};

// Guards the sink and keeps lines whole. A function-local static would be
// destroyed before late loggers run, so it is never destroyed.
std::mutex &SinkLock() {
  static auto *lock = new std::mutex;
  return *lock;
}

// An empty function means lines go to stderr. It is read and replaced only while SinkLock is held.
std::function<void(std::string_view)> &Sink() {
  static auto *sink = new std::function<void(std::string_view)>;
  return *sink;
}

// Writes straight to file descriptor 2, looping over partial writes. An error or a zero-byte write
// drops the rest of the line.
void WriteToStderr(std::string_view line) noexcept {
  while (!line.empty()) {
    ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written <= 0) return;
    line.remove_prefix(size_t(written));
  }
}

}  // namespace

std::string_view LogLevelName(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::kDebug: return "debug";
    case LogLevel::kInfo: return "info";
    case LogLevel::kWarning: return "warning";
    case LogLevel::kError: return "error";
  }
  // Reached only for values outside the four enumerators.
  return "unknown";
}

std::optional<LogLevel> ParseLogLevel(std::string_view text) noexcept {
  for (LogLevel level : {LogLevel::kDebug, LogLevel::kInfo, LogLevel::kWarning, LogLevel::kError})
    if (EqualsIgnoreCase(TrimView(text), LogLevelName(level))) return level;
  return std::nullopt;
}

void SetLogLevel(LogLevel level) noexcept { g_level.store(level); }

LogLevel CurrentLogLevel() noexcept { return g_level.load(); }

bool LogEnabled(LogLevel level) noexcept { return level >= g_level.load(); }

// The environment name is read first and --verbose after it, so --verbose anywhere after argv[0]
// wins. An unknown name leaves kInfo.
void ConfigureLog(int argc, char **argv, const char *zavora_log) noexcept {
  LogLevel level = LogLevel::kInfo;
  if (zavora_log)
    if (std::optional<LogLevel> named = ParseLogLevel(zavora_log)) level = *named;
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string_view(argv[i]) == "--verbose") level = LogLevel::kDebug;
  SetLogLevel(level);
}

std::string FormatLogLine(LogLevel level, std::string_view subsystem, std::string_view message) {
  std::string line = "[ZavoraCode] ";
  line += LogLevelName(level);
  line += ' ';
  line += subsystem;
  line += ": ";
  // Line breaks become spaces, so each message stays on one output line. For example, level
  // warning, subsystem net and message "a\nb" end in "warning net: a b\n".
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  return line;
}

void Log(LogLevel level, std::string_view subsystem, std::string_view message) noexcept {
  // Checked before formatting, so a disabled level costs no allocation.
  if (!LogEnabled(level)) return;
  try {
    const std::string line = FormatLogLine(level, subsystem, message);
    // The lock is held across the sink call so lines from different threads do not interleave. A
    // sink must not log itself, because the mutex is not recursive.
    std::lock_guard<std::mutex> guard(SinkLock());
    if (Sink()) Sink()(line);
    else WriteToStderr(line);
  } catch (...) {
    // Out of memory, or a test's sink threw: nowhere left to report it.
  }
}

void LogCurrentException(LogLevel level, std::string_view subsystem, std::string_view doing) noexcept {
  if (!LogEnabled(level)) return;
  // If building the combined message throws, only `doing` is logged.
  auto log = [&](std::string_view what) noexcept {
    try {
      std::string message(doing);
      message.append(": ").append(what);
      Log(level, subsystem, message);
    } catch (...) {
      Log(level, subsystem, doing);
    }
  };
  try {
    // Rethrowing is how the exception's type and what() are reached. With no active exception, the
    // message is "unknown failure".
    if (std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
    log("unknown failure");
  } catch (const std::exception &error) {
    log(error.what());
  } catch (...) {
    log("unknown failure");
  }
}

void SetLogSinkForTests(std::function<void(std::string_view line)> sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  // Assigned under the lock, so a concurrent Log never sees a half-assigned function. An empty
  // sink sends lines back to stderr.
  Sink() = std::move(sink);
}

}  // namespace zavora
