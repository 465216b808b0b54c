// Messaging and hardware against local stand-ins: an SMS to 100 recipients
// through MSpace (one request) and through a provider (one request each),
// and a hardware scan with three silent serial ports, whose stated budget is
// two probe waits (2 x 400 ms) plus the printer listing, under 1 s in all.
// Prints figures; no pass or fail.
#include "BenchUtil.hpp"
#include "access/TZavoraStaffAccess.hpp"
#include "hardware/TZavoraHardware.hpp"
#include "messaging/TZavoraMessaging.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/FakeModem.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <cstdio>
#include <fstream>

using namespace zavora;
using namespace zavora::bench;

namespace {

// Builds a POST with only method, path and body set, and runs it through Dispatch with nullptr
// where bench_suite passes the staff access object, so no remote address, query or token reaches
// the routes.
HttpResponse Call(RouteTable &routes, const std::string &path, const std::string &body) {
  HttpRequest request;
  request.method = "POST";
  request.path = path;
  request.body = body;
  HttpResponse response;
  Dispatch(routes, nullptr, request, response);
  return response;
}

}  // namespace

int main() {
  zavora::test::TempDir dir;
  zavora::test::TestHttpServer server;
  // The catch-all route gives every request the same JSON body, and both endpoints set below point
  // at this server, so the MSpace and provider sends both land here and are counted by Requests().
  server.Route("*", [](const zavora::test::TestHttpServer::Request &) {
    zavora::test::TestHttpServer::Reply reply;
    reply.body = "{\"message\":[{\"status\":111}]}";
    return reply;
  });
  ::setenv("ZAVORA_PROVIDER_BASE", server.Url("").c_str(), 1);
  ::setenv("ZAVORA_MSPACE_URL", server.Url("/smsapi/v2/sendtext").c_str(), 1);

  TZavoraManager manager("zavora-radio", "Zavora Radio: Live FM & World", dir.Path(), 19029);
  TZavoraMessaging messaging(manager.Core());
  TZavoraHardware hardware(manager.Core());
  RouteTable routes;
  manager.AddRoutes(routes);
  messaging.AddRoutes(routes);
  hardware.AddRoutes(routes);
  // Writes the MSpace fields and a provider config into the data folder's integrations file before
  // the first send is made.
  std::ofstream(dir.Path() / "data" / "zavora_integrations.json")
      << "{\"mspaceApiKey\":\"k\",\"mspaceUsername\":\"u\",\"mspaceSenderId\":\"s\",\"smsProviderConfig\":"
         "{\"accountSid\":\"AC1\",\"authToken\":\"t\",\"fromNumber\":\"+1555\"}}";

  std::string recipients;
  // The suffix 10 + i % 90 runs 10..99 and then 10..19 again, so the last ten numbers repeat the
  // first ten; the ternary leaves out the comma before the first number.
  for (int i = 0; i < 100; ++i) recipients += (i ? "," : "") + std::string("07123456") + std::to_string(10 + i % 90);
  std::printf("messaging and hardware\n");
  size_t before = server.Requests().size();
  Timing mspace = Measure(20, [&] {
    Call(routes, "/api/zavora/sms/send", "{\"recipients\":\"" + recipients + "\",\"message\":\"Sale today\"}");
  });
  PrintTiming("MSpace, 100 recipients in one call", mspace);
  // The requests recorded since the baseline, divided by the 20 measured calls, give requests per
  // call; integer division drops any remainder.
  std::printf("  %-44s %zu per call\n", "requests made", (server.Requests().size() - before) / 20);

  before = server.Requests().size();
  Timing provider = Measure(5, [&] {
    for (int i = 0; i < 100; ++i)
      Call(routes, "/api/zavora/messaging/send",
           "{\"provider\":\"twilio\",\"recipient\":\"+2547123456" + std::to_string(10 + i % 90) +
               "\",\"message\":\"Sale today\"}");
  });
  PrintTiming("provider, 100 recipients one by one", provider);
  // Each of the 5 runs sends to 100 recipients, so dividing by 5 gives requests per 100
  // recipients.
  std::printf("  %-44s %zu per 100 recipients\n", "requests made", (server.Requests().size() - before) / 5);

  // Three modems in silent mode, joined with ':' into ZAVORA_SERIAL_PORTS so that the scan probes
  // all three.
  zavora::test::FakeModem a(zavora::test::FakeModem::Mode::kSilent), b(zavora::test::FakeModem::Mode::kSilent),
      c(zavora::test::FakeModem::Mode::kSilent);
  ::setenv("ZAVORA_SERIAL_PORTS", (a.Path() + ":" + b.Path() + ":" + c.Path()).c_str(), 1);
  Timing scan = Measure(3, [&] { hardware.Scan(); });
  PrintTiming("hardware scan, three silent ports", scan);
  // Compares the p99 of the three measured scans with the 1000 ms budget and prints "NO" if it is
  // over.
  std::printf("  %-44s %s (budget 1000 ms)\n", "within budget", scan.p99_ms < 1000 ? "yes" : "NO");
  manager.Stop();
  return 0;
}
