// Large request bodies against the engine's memory: two 200 MiB POSTs at
// once, one to a route behind staff access and one to the open error report,
// with staff access switched on. Prints the answers and the rise of the
// engine's peak resident memory (VmHWM, reset before each pair) over its
// resident memory before the pair.
#include "EngineFigures.hpp"
#include "common/Json.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace zavora;

namespace {

constexpr std::size_t kBodyBytes = std::size_t(200) << 20;

double StatusMiB(pid_t pid, const char *field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::string(field).size())) / 1024.0;
  return -1;
}

// Sets the peak (VmHWM) back to the current resident size.
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

std::string Request(const std::string &target) {
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n";
  // A JSON object whose one string member fills the body.
  std::string body = "{\"error_stack\":\"";
  body.resize(kBodyBytes - 2, 'a');
  body += "\"}";
  return request + body;
}

std::string StatusLine(const std::string &answer) {
  std::size_t end = answer.find("\r\n");
  return end == std::string::npos ? std::string("(closed without an answer)") : answer.substr(0, end);
}

void Pair(test::EngineProcess &engine, pid_t pid, const char *label, const std::string &gated) {
  const std::string requests[] = {Request(gated), Request("/api/zavora/error-report")};
  std::string answers[2];
  ResetPeak(pid);
  const double before = StatusMiB(pid, "VmRSS:");
  std::thread first([&] { answers[0] = test::RawRequest(engine.Port(), requests[0], 120000); });
  std::thread second([&] { answers[1] = test::RawRequest(engine.Port(), requests[1], 120000); });
  first.join();
  second.join();
  const double peak = StatusMiB(pid, "VmHWM:");
  std::printf("%s\n  %-44s %s\n  %-44s %s\n  %-44s %6.1f MiB (resident before %.1f MiB, peak %.1f MiB)\n", label,
              gated.c_str(), StatusLine(answers[0]).c_str(), "/api/zavora/error-report",
              StatusLine(answers[1]).c_str(), "peak resident memory rise", peak - before, before, peak);
}

}  // namespace

int main() {
  test::EngineProcess engine;
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  if (!engine.Start()) {
    std::printf("The engine did not start:\n%s\n", engine.Output().c_str());
    return 1;
  }
  const pid_t pid = bench::EnginePid(engine);
  json::array users{json::object{{"id", "usr-admin"}, {"name", "Owner"}, {"roleId", "admin"}, {"pin", "1234"}}};
  test::Post(engine.Url("/api/zavora/rbac/save"), ToJson(json::object{{"enabled", true}, {"users", users}}));

  std::printf("Two 200 MiB bodies at once, staff access on, nobody signed in:\n");
  Pair(engine, pid, "A settings write (JSON route) beside the error report:", "/api/settings");
  Pair(engine, pid, "An upload with a token that signs nobody in:",
       "/api/media/upload?_zvr_tok=ZVRSESS-000000000000000000000000");
  Pair(engine, pid, "An upload without a token (it could be in the body):", "/api/media/upload");
  return 0;
}
