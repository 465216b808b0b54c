/*
 * Checks the log. FormatLogLine builds one line from a fixed prefix, the level name, the subsystem
 * and the message. ConfigureLog picks the level from the arguments and a level text, and Log drops
 * lines below that level. LogCurrentException and SendFailure describe the exception being
 * handled. CapturedLog routes lines into a vector through SetLogSinkForTests and must outlive
 * every call it captures.
 */
#include "common/HttpMessage.hpp"
#include "common/Log.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace zavora;

namespace {

// Takes the log's lines for the length of a test, and restores stderr and
// the level afterwards.
class CapturedLog {
 public:
  // The level is saved before the test changes it, so the destructor can put it back.
  CapturedLog() : level_(CurrentLogLevel()) {
    SetLogSinkForTests([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLog() {
    // Clearing the sink ends capture; a sink left in place would keep writing into this destroyed
    // object's vector.
    SetLogSinkForTests({});
    SetLogLevel(level_);
  }
  std::vector<std::string> lines;

 private:
  LogLevel level_;
};

}  // namespace

TEST(Log, OneLinePerEventWithLevelAndSubsystem) {
  EXPECT_EQ("[ZavoraCode] warning backup: The due-check failed\n",
            FormatLogLine(LogLevel::kWarning, "backup", "The due-check failed"));
  // Line breaks in a message cannot forge a second line.
  EXPECT_EQ("[ZavoraCode] error http: a  [ZavoraCode] info x: b\n",
            FormatLogLine(LogLevel::kError, "http", "a\r\n[ZavoraCode] info x: b"));
}

TEST(Log, LevelFromZavoraLogAndVerbose) {
  CapturedLog log;
  struct Case {
    std::vector<const char *> args;
    const char *zavora_log;
    LogLevel expected;
  };
  // An absent or unknown level text gives info, blanks and case are ignored, and --verbose
  // anywhere in the arguments gives debug even over an explicit level.
  for (const Case &c : std::initializer_list<Case>{
           {{"zavora-radio"}, nullptr, LogLevel::kInfo},
           {{"zavora-radio"}, "debug", LogLevel::kDebug},
           {{"zavora-radio"}, " WARNING ", LogLevel::kWarning},
           {{"zavora-radio"}, "error", LogLevel::kError},
           {{"zavora-radio"}, "loud", LogLevel::kInfo},
           {{"zavora-radio", "--headless", "--verbose"}, nullptr, LogLevel::kDebug},
           {{"zavora-radio", "--verbose"}, "error", LogLevel::kDebug},
       }) {
    std::vector<char *> argv;
    // ConfigureLog takes a mutable argv like main's, so the literals are cast to char* only to fit
    // that type.
    for (const char *arg : c.args) argv.push_back(const_cast<char *>(arg));
    ConfigureLog(int(argv.size()), argv.data(), c.zavora_log);
    EXPECT_EQ(LogLevelName(c.expected), LogLevelName(CurrentLogLevel())) << (c.zavora_log ? c.zavora_log : "-");
  }
}

TEST(Log, LinesBelowTheLevelAreDropped) {
  CapturedLog log;
  SetLogLevel(LogLevel::kWarning);
  Log(LogLevel::kDebug, "t", "debug");
  Log(LogLevel::kInfo, "t", "info");
  Log(LogLevel::kWarning, "t", "warning");
  Log(LogLevel::kError, "t", "error");
  ASSERT_EQ(2u, log.lines.size());
  EXPECT_EQ("[ZavoraCode] warning t: warning\n", log.lines[0]);
  EXPECT_EQ("[ZavoraCode] error t: error\n", log.lines[1]);
}

TEST(Log, ASwallowedFailureSaysWhatWasBeingDone) {
  CapturedLog log;
  SetLogLevel(LogLevel::kInfo);
  try {
    throw std::runtime_error("disk full");
  } catch (...) {
    // The line joins what was being done with the exception's message.
    LogCurrentException(LogLevel::kWarning, "suite", "Backup due-check");
  }
  try {
    throw 42;
  } catch (...) {
    // A thrown value that is not a std::exception still logs, as unknown failure.
    LogCurrentException(LogLevel::kWarning, "suite", "Scheduled background pass");
  }
  ASSERT_EQ(2u, log.lines.size());
  EXPECT_EQ("[ZavoraCode] warning suite: Backup due-check: disk full\n", log.lines[0]);
  EXPECT_EQ("[ZavoraCode] warning suite: Scheduled background pass: unknown failure\n", log.lines[1]);
}

TEST(Log, AFailedRequestIsAnsweredAndLoggedWithoutItsQuery) {
  CapturedLog log;
  SetLogLevel(LogLevel::kInfo);
  HttpRequest request;
  request.method = "POST";
  request.path = "/api/zavora/x";
  request.query = "_zvr_tok=ZVRSESS-SECRET";
  HttpResponse response;
  // The header is set before the failure, so its absence afterwards shows SendFailure clears
  // earlier headers.
  response.SetHeader("X-Partial", "1");
  try {
    throw std::runtime_error("The list could not be read.");
  } catch (...) {
    // SendFailure answers 500 with the exception text in a JSON body and logs the method and path
    // only, leaving the query and its token out of the line.
    SendFailure(request, response);
  }
  EXPECT_EQ(500, response.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"The list could not be read.\"}", response.body);
  EXPECT_EQ("", response.Header("X-Partial"));
  ASSERT_EQ(1u, log.lines.size());
  EXPECT_EQ("[ZavoraCode] error http: POST /api/zavora/x failed: The list could not be read.\n", log.lines[0]);
}
