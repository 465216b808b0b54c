/*
 * Tests the TZavoraBusiness routes mounted beside a TZavoraManager in a temporary app folder, with
 * a fake vendor server and a settable clock. Members are built in declaration order, so dir_ and
 * vendor_ exist before the manager and business use them, and the clock lambda reads now_ only
 * when called. Call builds an HttpRequest and dispatches it through the shared route table, and
 * Record reads a stored JSON array back through the core. Each test scripts the vendor with
 * Service, posts through the routes, then checks both the answer and the record files.
 */
#include "business/TZavoraBusiness.hpp"
#include "common/Files.hpp"
#include "common/Text.hpp"
#include "suite/TZavoraManager.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>

using namespace zavora;
using namespace zavora::test;
using std::chrono::milliseconds;

namespace {

// A fixed start time for the settable clock, so no result depends on the real time.
constexpr std::chrono::system_clock::time_point kNoon{std::chrono::seconds(1797256800)};  // Dec 2026

// The business routes on a suite in a temporary app folder, with a clock the
// test sets and the maker's service as a fake server whose answers it scripts.
class BusinessTest : public ::testing::Test {
 protected:
  BusinessTest() : manager_("zavora-radio", "Zavora Radio: Live FM & World", dir_.Path() / "app", 19029) {
    TZavoraBusiness::Options options;
    options.vendor_base = vendor_.Url("");
    options.clock = [this] { return now_; };
    business_ = std::make_unique<TZavoraBusiness>(manager_.Core(), options);
    manager_.AddRoutes(routes_);
    business_->AddRoutes(routes_);
    // Every test starts with the service unavailable, so anything sent to it fails until a test
    // scripts another answer.
    Service(503, "busy");
  }

  // Every call to the service answers this from now on.
  void Service(int status, std::string body) {
    // The reply is held in a shared pointer so every copy of the route lambda returns the same
    // stored answer.
    auto answer = std::make_shared<TestHttpServer::Reply>(TestHttpServer::Reply{status, {}, std::move(body), {}});
    vendor_.Route("*", [answer](const TestHttpServer::Request &) { return *answer; });
  }
  HttpResponse Call(const std::string &method, const std::string &path, const std::string &body = "",
                    const std::string &query = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    HttpResponse response;
    // Runs the request through the route table in the same process and returns the filled
    // response.
    Dispatch(routes_, nullptr, request, response);
    return response;
  }
  json::object Post(const std::string &path, const json::object &body) {
    return ParseObjectOrEmpty(Call("POST", path, ToJson(body)).body);
  }
  // Loads a record file from the app folder as a JSON array.
  json::array Record(std::string_view file) { return manager_.Core().LoadArray(file); }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const auto &customer : Record("zavora_customers.json")) ids.push_back(JsonString(customer.as_object(), "id"));
    return ids;
  }

  TempDir dir_;
  TestHttpServer vendor_;
  TZavoraManager manager_;
  std::unique_ptr<TZavoraBusiness> business_;
  RouteTable routes_;
  std::chrono::system_clock::time_point now_ = kNoon;
};

}  // namespace

TEST_F(BusinessTest, ProfileNeverKeepsSignInTokens) {
  // A file written by an older version that stored the token.
  manager_.Core().Save("zavora_business.json", json::object{{"name", "Old"}, {"_zvrToken", "ZVRSESS-OLD"}});
  // Even a profile read back from a file that holds the token leaves the token out.
  EXPECT_EQ(nullptr, JsonMember(*JsonObject(Post("/api/zavora/business-profile", {}), "profile"), "_zvrToken"));

  json::object saved = Post("/api/zavora/business-profile", {{"name", "  Duka La Redio "},
                                                             {"taxPin", "P051234567X"},
                                                             {"employees", 12},
                                                             {"_zvrToken", "ZVRSESS-ABC"},
                                                             {"_ZVR_tok", "ZVRSESS-ABC"}});
  EXPECT_EQ("Business details & Tax PIN saved.", JsonString(saved, "message"));
  const std::string file = ReadWholeFile(manager_.Core().RecordPath("zavora_business.json")).value_or("");
  // Lower-casing the file catches both _zvrToken and the _ZVR_tok spelling, so keys with that
  // prefix in either letter case are dropped before saving.
  EXPECT_FALSE(Contains(LowerAscii(file), "_zvr")) << file;
  json::object stored = manager_.Core().LoadObject("zavora_business.json");
  // The name is trimmed of its surrounding spaces.
  EXPECT_EQ("Duka La Redio", JsonString(stored, "name"));
  EXPECT_EQ("", JsonString(stored, "employees", "missing"));

  // The info answer shows the profile without them, even a hand-edited file.
  manager_.Core().Save("zavora_business.json", json::object{{"name", "X"}, {"_zvrToken", "T"}});
  json::object info = ParseObjectOrEmpty(Call("GET", "/api/zavora/info").body);
  EXPECT_EQ((json::object{{"name", "X"}}), *JsonObject(info, "businessProfile"));
  std::vector<std::string> members;
  for (const auto &member : info) members.push_back(member.key());
  // The members of the info answer must appear in exactly this order.
  EXPECT_EQ((std::vector<std::string>{"ok", "appSlug", "appName", "version", "platform", "machineId", "lanPhoneURL",
                                      "productPageURL", "update", "integrations", "businessProfile", "notifications",
                                      "hardware", "smsLogs", "tickets", "cloudService"}),
            members);
}

TEST_F(BusinessTest, CustomerSavesAndRemovals) {
  // Two saves in the same millisecond get two ids of the 17-digit form.
  Post("/api/zavora/customers", {{"name", "Amina"}, {"phone", "0712"}});
  Post("/api/zavora/customers", {{"name", "Baraka"}, {"phone", "0713"}});
  // Both saves fall in the same millisecond of the fixed clock, yet the ids must differ.
  std::vector<std::string> ids = Ids();
  ASSERT_EQ(2u, ids.size());
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string &id : ids) {
    // Each id is CUST- followed by 17 digits, 22 characters in all.
    ASSERT_EQ(22u, id.size()) << id;
    EXPECT_EQ("CUST-", id.substr(0, 5));
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789", 5)) << id;
  }

  struct Case {
    const char *label;
    json::object body;
    std::size_t count;
    const char *first_name;
  };
  // A third customer with the same name and phone as Amina, kept apart by id.
  manager_.Core().Save("zavora_customers.json",
                       json::array{json::object{{"id", "C-1"}, {"name", "Amina"}, {"phone", "0712"}},
                                   json::object{{"id", "C-2"}, {"name", "Amina"}, {"phone", "0712"}}, 7});
  // The cases run in order on shared state. Starting from C-1, C-2 and the stray 7, editing C-1
  // leaves 2 records with the non-object dropped. A save with no id matching Amina and 0712,
  // differing only in letter case, merges both into 1 named AMINA. A new phone then adds a record
  // at the front, giving 2 with Amina first.
  for (const Case &c : std::initializer_list<Case>{
           {"edit by id replaces that record only", {{"id", "C-1"}, {"name", "amina"}, {"phone", "0712"}, {"kraPin", "a1"}}, 2, "amina"},
           {"no id: same name in other case and same phone replaces", {{"name", "AMINA"}, {"phone", "0712"}}, 1, "AMINA"},
           {"no id: same name, other phone adds", {{"name", "Amina"}, {"phone", "0799"}}, 2, "Amina"},
       }) {
    json::object answer = Post("/api/zavora/customers", c.body);
    EXPECT_EQ("Customer saved for instant recall!", JsonString(answer, "message")) << c.label;
    json::array list = Record("zavora_customers.json");
    EXPECT_EQ(c.count, list.size()) << c.label;
    EXPECT_EQ(c.first_name, JsonString(list[0].as_object(), "name")) << c.label;
  }
  json::array list = Record("zavora_customers.json");
  ASSERT_EQ(2u, list.size());

  const std::string kept = ToJson(list);
  // An empty id still answers 200 but removes nothing, on both the DELETE route and the POST
  // action path.
  EXPECT_EQ(200, Call("DELETE", "/api/zavora/customers", "", "id=").status);
  Post("/api/zavora/customers", {{"action", "delete"}, {"id", " "}});
  EXPECT_EQ(kept, ToJson(Record("zavora_customers.json")));  // an empty id deletes nothing

  const std::string first = JsonString(list[0].as_object(), "id");
  const std::string second = JsonString(list[1].as_object(), "id");
  Call("DELETE", "/api/zavora/customers", "", "id=" + first);
  EXPECT_EQ((std::vector<std::string>{second}), Ids());
  // The action name is matched without regard to letter case.
  Post("/api/zavora/customers", {{"action", "DeLeTe"}, {"id", second}});
  EXPECT_TRUE(Ids().empty());

  // A customer without a name is refused with 422 and a JSON error.
  HttpResponse nameless = Call("POST", "/api/zavora/customers", R"({"phone":"0712"})");
  EXPECT_EQ(422, nameless.status);
  EXPECT_EQ(R"({"ok":false,"error":"Enter customer name."})", nameless.body);
}

// The query is read percent-decoded, as the page encodes it.
TEST_F(BusinessTest, ACustomerIdInTheQueryIsDecoded) {
  manager_.Core().Save("zavora_customers.json", json::array{json::object{{"id", "C 1+2/3"}, {"name", "Amina"}},
                                                            json::object{{"id", "C-2"}, {"name", "Baraka"}}});
  // C%201%2B2%2F3 decodes to C 1+2/3. The plus arrives encoded as %2B, so it stays a plus and is
  // not read as a space.
  EXPECT_EQ(200, Call("DELETE", "/api/zavora/customers", "", "id=C%201%2B2%2F3").status);
  EXPECT_EQ((std::vector<std::string>{"C-2"}), Ids());
}

TEST_F(BusinessTest, TicketsWaitUntilTheServiceTakesThem) {
  // Without an e-mail or phone the ticket is refused and nothing is logged.
  json::object refused = Post("/api/zavora/support-ticket", {{"name", "Wanjiru"}, {"message", "Help"}});
  EXPECT_EQ("Please include your email or WhatsApp phone so we can reply.", JsonString(refused, "error"));
  EXPECT_TRUE(Record("zavora_tickets.json").empty());

  struct Case {
    const char *label;
    int status;
    const char *body;
  };
  // Each case is a failed send: the ticket is still logged locally with a TCK-LOCAL- reference and
  // synced false. The last case shows that an ok answer counts only with a success status.
  for (const Case &c : std::initializer_list<Case>{{"service down", 503, "busy"},
                                                   {"service says no", 200, R"({"ok":false})"},
                                                   {"answer not an object", 200, "[1]"},
                                                   {"ok true with an error status", 500, R"({"ok":true})"}}) {
    Service(c.status, c.body);
    json::object answer = Post("/api/zavora/support-ticket", {{"name", "Wanjiru"}, {"phone", "0712"}, {"message", c.label}});
    EXPECT_FALSE(JsonBool(answer, "synced", true)) << c.label;
    EXPECT_TRUE(StartsWith(JsonString(answer, "ticketRef"), "TCK-LOCAL-")) << c.label;
  }
  json::array log = Record("zavora_tickets.json");
  ASSERT_EQ(4u, log.size());
  // Each logged ticket gets a subject built from the app name, and records the platform string.
  EXPECT_EQ("Zavora Radio: Live FM & World In-App Support Request", JsonString(log[0].as_object(), "subject"));
  EXPECT_EQ("linux-x64", JsonString(log[0].as_object(), "os"));

  // The service comes back: the flush sends every waiting ticket.
  Service(200, R"({"ok":true,"ticket_ref":"TCK-9"})");
  // The flush resends every unsynced ticket and marks each one synced; a new ticket afterwards
  // goes straight through and carries the service's reference.
  business_->FlushQueued();
  for (const auto &ticket : Record("zavora_tickets.json")) EXPECT_TRUE(JsonBool(ticket.as_object(), "synced"));
  json::object sent = Post("/api/zavora/support-ticket", {{"name", "W"}, {"email", "w@example.org"}, {"message", "Hi"}});
  EXPECT_EQ(R"({"ok":true,"synced":true,"ticketRef":"TCK-9"})", ToJson(sent));
}

TEST_F(BusinessTest, ATicketLoggedDuringAFlushSurvivesIt) {
  Post("/api/zavora/support-ticket", {{"name", "First"}, {"phone", "0712"}, {"message", "One"}});
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // Only the first service call, made by the flush, blocks until released. Later calls answer 503,
  // so the ticket posted meanwhile stays unsynced.
  vendor_.Route("*", [&](const TestHttpServer::Request &) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
      return TestHttpServer::Reply{200, {}, R"({"ok":true})", {}};
    }
    return TestHttpServer::Reply{503, {}, "busy", {}};
  });
  // The flush runs on another thread, and the test waits until it is inside the service call
  // before posting the second ticket.
  auto flush = std::async(std::launch::async, [&] { business_->FlushQueued(); });
  entered.get_future().wait();
  Post("/api/zavora/support-ticket", {{"name", "Second"}, {"phone", "0713"}, {"message", "Two"}});
  release.set_value();
  flush.get();

  json::array log = Record("zavora_tickets.json");
  // Both tickets remain, newest first: the flush records First as synced without losing Second,
  // which was written while it waited.
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ("Second", JsonString(log[0].as_object(), "name"));
  EXPECT_FALSE(JsonBool(log[0].as_object(), "synced"));
  EXPECT_EQ("First", JsonString(log[1].as_object(), "name"));
  EXPECT_TRUE(JsonBool(log[1].as_object(), "synced"));
}

TEST_F(BusinessTest, ProviderRequestIsATicket) {
  // A request with only a channel is refused with 422.
  EXPECT_EQ(422, Call("POST", "/api/zavora/provider-request", R"({"channel":"SMS"})").status);
  Service(200, R"({"ok":true})");
  // A full request is forwarded as an ordinary support ticket, with its subject and message built
  // from the channel, provider name, country and contact. The missing notes leave the message
  // ending in an empty Notes field.
  Post("/api/zavora/provider-request",
       {{"channel", "WhatsApp"}, {"providerName", "Twiga"}, {"country", "KE"}, {"contact", "+254712345678"}});
  json::object sent = ParseObjectOrEmpty(vendor_.Requests().back().body);
  EXPECT_EQ("/api/suite/support-ticket", vendor_.Requests().back().path);
  EXPECT_EQ("providers@zavoracode.example", JsonString(sent, "email"));
  EXPECT_EQ("+254712345678", JsonString(sent, "phone"));
  EXPECT_EQ("Zavora Radio: Live FM & World User", JsonString(sent, "name"));
  EXPECT_EQ("[PROVIDER REQUEST] WhatsApp: Twiga (KE)", JsonString(sent, "subject"));
  EXPECT_EQ("Channel: WhatsApp | Provider: Twiga | Region: KE | Contact: +254712345678 | Notes: ",
            JsonString(sent, "message"));
}

TEST_F(BusinessTest, ErrorReportsAreKeptUntilSent) {
  // With the service busy, each report is queued and the answer says it was kept locally.
  for (int i = 0; i < 27; ++i) {
    json::object answer = Post("/api/zavora/error-report", {{"section", "s" + std::to_string(i)}});
    EXPECT_FALSE(JsonBool(answer, "sent", true));
    EXPECT_EQ("Error saved locally; will notify support@zavoracode.example when back online.",
              JsonString(answer, "message"));
  }
  json::array queued = Record("zavora_error_reports.json");
  // The queue keeps only the newest kMaxQueuedReports entries, newest first, and a report without
  // a message gets a default one.
  ASSERT_EQ(TZavoraBusiness::kMaxQueuedReports, queued.size());
  EXPECT_EQ("s26", JsonString(queued[0].as_object(), "section"));
  EXPECT_EQ("Unexpected display issue", JsonString(queued[0].as_object(), "error_message"));

  Service(200, R"({"ok":true})");
  const std::size_t before = vendor_.Requests().size();
  business_->FlushQueued();
  // The flush sends one request per queued report, 25 here, and empties the queue once the service
  // accepts them.
  EXPECT_EQ(before + 25, vendor_.Requests().size());
  EXPECT_TRUE(Record("zavora_error_reports.json").empty());

  // With the service up, a new report is sent at once and never queued.
  json::object answer = Post("/api/zavora/error-report", {{"error_message", "boom"}});
  EXPECT_TRUE(JsonBool(answer, "sent"));
  EXPECT_EQ("Our team at support@zavoracode.example has been notified.", JsonString(answer, "message"));
  EXPECT_TRUE(Record("zavora_error_reports.json").empty());
}

TEST_F(BusinessTest, ErrorReportsAreBoundedInEachTextAndInTheQueue) {
  // A queue an older version wrote: one report with a 20 MB stack.
  manager_.Core().Save("zavora_error_reports.json",
                       json::array{json::object{{"section", "old"}, {"error_stack", std::string(20u << 20, 'x')}}});
  const std::string huge(2u << 20, 'x');

  const std::string e_acute = "\xC3\xA9";
  std::string long_message;
  while (long_message.size() < 10000) long_message += e_acute;
  // Each huge text is cut: the stack to kMaxReportStackBytes and the other fields to
  // kMaxReportFieldBytes.
  Post("/api/zavora/error-report",
       {{"error_stack", huge}, {"error_message", long_message}, {"url", huge}, {"user_agent", huge}, {"section", huge}});
  json::array queued = Record("zavora_error_reports.json");
  ASSERT_EQ(2u, queued.size());
  const json::object &report = queued[0].as_object();
  EXPECT_EQ(TZavoraBusiness::kMaxReportStackBytes, JsonString(report, "error_stack").size());
  for (const char *name : {"section", "url", "user_agent"})
    EXPECT_EQ(TZavoraBusiness::kMaxReportFieldBytes, JsonString(report, name).size()) << name;
  // Cut between characters, never inside one.
  const std::string message = JsonString(report, "error_message");
  EXPECT_EQ(TZavoraBusiness::kMaxReportFieldBytes, message.size());
  EXPECT_TRUE(IsValidUtf8(message));
  // The older report's 20 MB stack is cut to the same stack limit.
  EXPECT_EQ(TZavoraBusiness::kMaxReportStackBytes, JsonString(queued[1].as_object(), "error_stack").size());

  // The queue keeps what fits its bytes, newest first: reports whose every
  // text is full (control characters take six bytes each in JSON).
  std::string controls(TZavoraBusiness::kMaxReportStackBytes, '\x01');
  controls.front() = controls.back() = 'a';  // blanks around a text are removed
  // Three such reports exceed the byte budget together, so only the newest, full 2, remains.
  for (int i = 0; i < 3; ++i)
    Post("/api/zavora/error-report", {{"section", "full " + std::to_string(i)}, {"error_stack", controls}});
  std::error_code error;
  // The file may exceed the report budget only by a small allowance for the JSON around it.
  EXPECT_LE(std::filesystem::file_size(manager_.Core().RecordPath("zavora_error_reports.json"), error),
            TZavoraBusiness::kMaxQueuedReportBytes + 4096);
  queued = Record("zavora_error_reports.json");
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ("full 2", JsonString(queued[0].as_object(), "section"));
  EXPECT_EQ(1u, queued.size());

  // What the service is sent again is the bounded report.
  Service(200, R"({"ok":true})");
  business_->FlushQueued();
  // Every resent body is no larger than the queue's byte budget.
  for (const auto &request : vendor_.Requests()) EXPECT_LE(request.body.size(), TZavoraBusiness::kMaxQueuedReportBytes);
}
