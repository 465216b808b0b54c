// Messaging routes against one fake provider server and a modem on a
// pseudo-terminal.
#include "messaging/ProviderCalls.hpp"
#include "messaging/TZavoraMessaging.hpp"
#include "support/FakeModem.hpp"
#include "support/ScopedEnv.hpp"
#include "support/SuiteFixture.hpp"
#include "support/TestHttpServer.hpp"

#include <future>
#include <thread>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

// Quotes, "&", "+", a line break and a non-ASCII character.
const std::string kMessage = "Say \"hi\" & 1+1\nJamhuri caf\xC3\xA9";
// The same text as it must appear inside a JSON string: quotes and the line break are escaped,
// while the UTF-8 bytes are left as they are.
const std::string kMessageJson = "Say \\\"hi\\\" & 1+1\\nJamhuri caf\xC3\xA9";
// The same text percent-encoded for forms and addresses: blanks become %20 rather than "+", and
// "+" itself becomes %2B, so "1+1" survives decoding.
const std::string kMessageForm = "Say%20%22hi%22%20%26%201%2B1%0AJamhuri%20caf%C3%A9";

// Short waits for each modem step, so that cases where the fake modem never answers fail within a
// fraction of a second.
ModemTimings FastModem() {
  ModemTimings timings;
  timings.command = 300ms;
  timings.prompt = 300ms;
  timings.submit = 500ms;
  timings.probe = 150ms;
  return timings;
}

class Messaging : public SuiteFixture {
 protected:
  void SetUp() override {
    Manager();
    // The messaging object shares the manager's core and adds its routes to the suite's router.
    // The hang case below expects code 0, which relies on this 1500ms limit being shorter than the
    // fake server's 2500ms sleep.
    messaging_ = std::make_unique<TZavoraMessaging>(manager_->Core(), FastModem(), 1500ms);
    messaging_->AddRoutes(*routes_);
    // One catch-all route plays every provider. The fields status_, answer_, hang_ and echo_
    // choose its reply, and the server keeps each request so tests can inspect it afterwards.
    server_.Route("*", [this](const TestHttpServer::Request &request) {
      TestHttpServer::Reply reply;
      reply.status = status_;
      reply.body = echo_ ? "Cannot " + request.method + " " + request.target : answer_;
      // A 302 points elsewhere on the same server, so a client that followed redirects would leave
      // a request for "/elsewhere" in the server's log.
      if (status_ == 302) reply.headers = {{"Location", server_.Url("/elsewhere")}};
      if (hang_) std::this_thread::sleep_for(2500ms);
      return reply;
    });
  }

  TestHttpServer server_;
  // Both overrides send provider calls to the fake server for the fixture's life. They are
  // declared after server_, so its URL exists when they are built, and they are destroyed before
  // it.
  ScopedEnv base_{"ZAVORA_PROVIDER_BASE", server_.Url("")};
  ScopedEnv mspace_{"ZAVORA_MSPACE_URL", server_.Url("/smsapi/v2/sendtext/")};
  int status_ = 200;
  std::string answer_ = "{\"ok\":true}";
  bool hang_ = false;
  bool echo_ = false;  // answer with the request line, as a web server's error page does
  std::unique_ptr<TZavoraMessaging> messaging_;
  // Saves the four settings that the mspace send reads; method picks the request form: "get" puts
  // the fields in the address, "POST_XML" sends XML, and other values send JSON.
  void SaveMspace(const std::string &method) {
    WriteData("zavora_integrations.json",
              ToJson(json::object{{"mspaceApiKey", "ms-secret-key"}, {"mspaceUsername", "shop"},
                                  {"mspaceSenderId", "ZAV"}, {"mspaceMethod", method}}));
  }
};

// One send per provider, each with freshly written settings, checking that exactly one request
// went out and that its path, auth header, content type, Accept header and body are right.
TEST_F(Messaging, EachProviderGetsItsRequestForm) {
  struct Case {
    const char *channel, *provider, *config_member;
    json::object config;
    const char *recipient, *path, *auth_header, *auth, *content_type;
    std::string body;
  };
  // The sender name expected where a provider's config gives none; its "&" and ":" show that it is
  // escaped only as each body format requires.
  const std::string app = "Zavora Radio: Live FM & World";
  const std::vector<Case> cases = {
      {"sms", "africastalking", "smsProviderConfig", {{"username", "shop"}, {"apiKey", "at-key"}, {"senderId", "ZAV"}},
       "+254712345678", "/version1/messaging", "apiKey", "at-key", "application/x-www-form-urlencoded",
       "username=shop&to=%2B254712345678&message=" + kMessageForm + "&from=ZAV"},
      {"sms", "twilio", "smsProviderConfig", {{"accountSid", "AC1"}, {"authToken", "tok"}, {"fromNumber", "+1555"}},
       "+254712345678", "/2010-04-01/Accounts/AC1/Messages.json", "Authorization", "Basic QUMxOnRvaw==",
       "application/x-www-form-urlencoded", "To=%2B254712345678&From=%2B1555&Body=" + kMessageForm},
      {"sms", "vonage", "smsProviderConfig", {{"apiKey", "vk"}, {"apiSecret", "vs"}}, "+254 712 345678", "/sms/json",
       "Authorization", "", "application/json",
       "{\"api_key\":\"vk\",\"api_secret\":\"vs\",\"from\":\"" + app + "\",\"to\":\"254712345678\",\"text\":\"" +
           kMessageJson + "\"}"},
      {"sms", "clicksend", "smsProviderConfig", {{"username", "u"}, {"apiKey", "k"}}, "+254712345678", "/v3/sms/send",
       "Authorization", "Basic dTpr", "application/json",
       "{\"messages\":[{\"source\":\"zavora\",\"body\":\"" + kMessageJson + "\",\"to\":\"+254712345678\"}]}"},
      {"email", "resend", "emailProviderConfig", {{"apiKey", "re"}, {"fromEmail", "a@b.co"}, {"fromName", "Shop"}},
       "c@d.co", "/emails", "Authorization", "Bearer re", "application/json",
       "{\"from\":\"Shop <a@b.co>\",\"to\":[\"c@d.co\"],\"subject\":\"S \\\"1\\\"\",\"text\":\"" + kMessageJson + "\"}"},
      {"email", "sendgrid", "emailProviderConfig", {{"apiKey", "sg"}, {"fromEmail", "a@b.co"}, {"fromName", "Shop"}},
       "c@d.co", "/v3/mail/send", "Authorization", "Bearer sg", "application/json",
       "{\"personalizations\":[{\"to\":[{\"email\":\"c@d.co\"}]}],\"from\":{\"email\":\"a@b.co\",\"name\":\"Shop\"},"
       "\"subject\":\"S \\\"1\\\"\",\"content\":[{\"type\":\"text/plain\",\"value\":\"" + kMessageJson + "\"}]}"},
      {"email", "brevo", "emailProviderConfig", {{"apiKey", "bk"}, {"fromEmail", "a@b.co"}}, "c@d.co",
       "/v3/smtp/email", "api-key", "bk", "application/json",
       "{\"sender\":{\"email\":\"a@b.co\",\"name\":\"" + app + "\"},\"to\":[{\"email\":\"c@d.co\"}],\"subject\":"
       "\"S \\\"1\\\"\",\"textContent\":\"" + kMessageJson + "\"}"},
      {"email", "mailgun", "emailProviderConfig",
       {{"apiKey", "mk"}, {"fromEmail", "a@b.co"}, {"fromName", "Shop"}, {"domain", "mg.b.co"}}, "c@d.co",
       "/v3/mg.b.co/messages", "Authorization", "Basic YXBpOm1r", "application/x-www-form-urlencoded",
       "from=Shop%20%3Ca%40b.co%3E&to=c%40d.co&subject=S%20%221%22&text=" + kMessageForm},
      {"email", "postmark", "emailProviderConfig", {{"apiKey", "pm"}, {"fromEmail", "a@b.co"}}, "c@d.co", "/email",
       "X-Postmark-Server-Token", "pm", "application/json",
       "{\"From\":\"a@b.co\",\"To\":\"c@d.co\",\"Subject\":\"S \\\"1\\\"\",\"TextBody\":\"" + kMessageJson + "\"}"},
      {"whatsapp", "meta_cloud", "waProviderConfig", {{"phoneNumberId", "1055"}, {"accessToken", "mt"}},
       "+254 712 345678", "/v21.0/1055/messages", "Authorization", "Bearer mt", "application/json",
       "{\"messaging_product\":\"whatsapp\",\"to\":\"254712345678\",\"type\":\"text\",\"text\":{\"body\":\"" +
           kMessageJson + "\"}}"},
      {"whatsapp", "twilio_wa", "waProviderConfig", {{"accountSid", "AC2"}, {"authToken", "t2"}, {"fromNumber", "+1555"}},
       "0712345678", "/2010-04-01/Accounts/AC2/Messages.json", "Authorization", "Basic QUMyOnQy",
       "application/x-www-form-urlencoded",
       "To=whatsapp%3A%2B0712345678&From=whatsapp%3A%2B1555&Body=" + kMessageForm},
      {"whatsapp", "ultramsg", "waProviderConfig",
       {{"instanceUrl", "https://api.ultramsg.example/instance7/messages/chat"}, {"accessToken", "ut"}},
       "+254712345678", "/instance7/messages/chat", "Authorization", "Bearer ut", "application/json",
       "{\"token\":\"ut\",\"to\":\"+254712345678\",\"body\":\"" + kMessageJson + "\"}"},
  };
  for (const Case &c : cases) {
    // Writing only this provider's member replaces the whole settings file, so no earlier case's
    // config carries over into the next.
    WriteData("zavora_integrations.json", ToJson(json::object{{c.config_member, c.config}}));
    size_t before = server_.Requests().size();
    // The message is sent with leading blanks and a trailing line break and blank, while each
    // expected body holds kMessage alone: outer whitespace is trimmed and the inner line break is
    // kept.
    SuiteAnswer answer = Post("/api/zavora/messaging/send", {{"channel", c.channel},
                                                             {"provider", c.provider},
                                                             {"recipient", c.recipient},
                                                             {"subject", "S \"1\""},
                                                             {"message", "  " + kMessage + "\n "}});
    EXPECT_EQ(200, answer.status) << c.provider << answer.body;
    EXPECT_TRUE(JsonBool(answer.Json(), "ok")) << c.provider;
    auto requests = server_.Requests();
    // ASSERT rather than EXPECT, so that requests.back() below is never read for a case that sent
    // nothing or sent twice.
    ASSERT_EQ(before + 1, requests.size()) << c.provider;
    const auto &request = requests.back();
    EXPECT_EQ("POST", request.method) << c.provider;
    EXPECT_EQ(c.path, request.path) << c.provider;
    // Each case names its own auth header. The vonage case expects Authorization to read empty,
    // because its key and secret travel in the JSON body instead.
    EXPECT_EQ(c.auth, request.Header(c.auth_header)) << c.provider;
    EXPECT_EQ(c.content_type, request.Header("Content-Type")) << c.provider;
    EXPECT_EQ("application/json", request.Header("Accept")) << c.provider;
    EXPECT_EQ(c.body, request.body) << c.provider;
  }
}

TEST_F(Messaging, OutcomesAndMissingCredentials) {
  WriteData("zavora_integrations.json",
            ToJson(json::object{{"smsProviderConfig", {{"accountSid", "AC1"}, {"authToken", "secret-token"},
                                                       {"fromNumber", "+1555"}}}}));
  struct Case {
    int provider_status;
    bool hang;
    int status;
    const char *error;
  };
  // Each case holds the fake provider's status, whether it hangs, and the route's expected status
  // and error. A 201 counts as success; 400, 503 and an unfollowed 302 each become 502 quoting
  // that code, and a hang past the call limit reports code 0.
  for (const Case &c : std::initializer_list<Case>{
           {201, false, 200, ""},
           {400, false, 502, "Could not send via Twilio (code 400). Please check your settings."},
           {503, false, 502, "Could not send via Twilio (code 503). Please check your settings."},
           {302, false, 502, "Could not send via Twilio (code 302). Please check your settings."},
           {200, true, 502, "Could not send via Twilio (code 0). Please check your settings."}}) {
    status_ = c.provider_status;
    hang_ = c.hang;
    // A reply that is not JSON, so success rests on the status code alone and no failure message
    // can draw on the provider's text.
    answer_ = "not json \"at all";
    SuiteAnswer answer = Post("/api/zavora/messaging/send",
                              {{"provider", "twilio"}, {"recipient", "+254712345678"}, {"message", "hello"}});
    EXPECT_EQ(c.status, answer.status) << c.provider_status;
    EXPECT_EQ(c.error, JsonString(answer.Json(), "error")) << c.provider_status;
    // The saved auth token must never appear in the answer, whatever the outcome.
    EXPECT_FALSE(Contains(answer.body, "secret-token"));
  }
  hang_ = false;
  // The redirect was answered as it stood: nothing reached its target.
  for (const auto &request : server_.Requests()) EXPECT_NE("/elsewhere", request.path);

  // A server that refuses connections.
  {
    // Port 1 on loopback refuses the connection, which is reported like a hang: 502 with code 0.
    ScopedEnv nowhere("ZAVORA_PROVIDER_BASE", "http://127.0.0.1:1");
    SuiteAnswer answer = Post("/api/zavora/messaging/send",
                              {{"provider", "twilio"}, {"recipient", "+254712345678"}, {"message", "hello"}});
    EXPECT_EQ(502, answer.status);
    EXPECT_EQ("Could not send via Twilio (code 0). Please check your settings.", JsonString(answer.Json(), "error"));
  }
  // Plain http to another host is never used for a credentialed call.
  {
    // A documentation-range address over plain http is refused with 422 before any connection is
    // made, as a settings problem rather than a provider failure.
    ScopedEnv remote("ZAVORA_PROVIDER_BASE", "http://192.0.2.1");
    SuiteAnswer answer = Post("/api/zavora/messaging/send",
                              {{"provider", "twilio"}, {"recipient", "+254712345678"}, {"message", "hello"}});
    EXPECT_EQ(422, answer.status);
  }

  // Counted here so that the check after the loop can show none of the refused sends reached the
  // provider.
  const size_t before = server_.Requests().size();
  struct Missing {
    json::object settings;
    json::object body;
    const char *error;
  };
  const json::object sms{{"recipient", "+254712345678"}, {"message", "hi"}};
  // Copies the base body and adds the given members; because body is taken by value, sms stays
  // unchanged between cases.
  auto with = [&](json::object body, std::initializer_list<std::pair<const char *, const char *>> extra) {
    for (auto [name, value] : extra) body[name] = value;
    return body;
  };
  // Each case holds the saved settings, the request body and the expected 422 error. With no
  // channel the send is SMS, and with no SMS provider the mspace credentials are asked for; a
  // missing recipient is refused as well.
  for (const Missing &m : std::initializer_list<Missing>{
           {{}, with(sms, {}), "Enter your MSpace Username, Secret Key, and Sender ID first."},
           {{}, with(sms, {{"provider", "twilio"}}), "Save your SMS provider credentials first."},
           {{{"smsProviderConfig", {{"username", "u"}}}}, with(sms, {{"provider", "africastalking"}}),
            "Save your Africa's Talking Username & Secret Key first."},
           {{{"smsProviderConfig", {{"accountSid", "a"}, {"authToken", "t"}}}}, with(sms, {{"provider", "twilio"}}),
            "Save your Twilio Account ID, Secret Key & From Number first."},
           {{{"smsProviderConfig", {{"apiKey", "k"}}}}, with(sms, {{"provider", "vonage"}}),
            "Save your Vonage Key & Secret first."},
           {{{"smsProviderConfig", {{"apiKey", "k"}}}}, with(sms, {{"provider", "clicksend"}}),
            "Save your ClickSend Username & Secret Key first."},
           {{{"smsProviderConfig", json::object{}}}, with(sms, {{"provider", "textit"}}), "Unsupported SMS provider."},
           {{}, with(sms, {{"channel", "email"}}), "Save your Email provider settings first."},
           {{{"emailProviderConfig", {{"apiKey", "k"}}}}, with(sms, {{"channel", "email"}}),
            "Save your Email Service Key and From Email first."},
           {{{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b"}}}},
            with(sms, {{"channel", "email"}, {"provider", "mailgun"}}), "Enter your Mailgun domain."},
           {{{"emailProviderConfig", {{"apiKey", "k"}, {"fromEmail", "a@b"}}}},
            with(sms, {{"channel", "email"}, {"provider", "smtp"}}),
            "Choose Resend, SendGrid, Brevo, Mailgun, or Postmark."},
           {{}, with(sms, {{"channel", "whatsapp"}, {"provider", "meta_cloud"}}),
            "Save your WhatsApp Business settings first."},
           {{{"waProviderConfig", {{"phoneNumberId", "1"}}}}, with(sms, {{"channel", "whatsapp"}, {"provider", "meta_cloud"}}),
            "Save your Meta WhatsApp Phone Number ID & Access Key first."},
           {{{"waProviderConfig", {{"accountSid", "1"}}}}, with(sms, {{"channel", "whatsapp"}, {"provider", "twilio_wa"}}),
            "Save Twilio WhatsApp credentials first."},
           {{{"waProviderConfig", {{"accessToken", "1"}}}}, with(sms, {{"channel", "whatsapp"}, {"provider", "ultramsg"}}),
            "Save your WhatsApp Service Link & Access Key first."},
           {{{"waProviderConfig", json::object{}}}, with(sms, {{"channel", "whatsapp"}, {"provider", "x"}}),
            "Unsupported WhatsApp provider."},
           {{}, with(sms, {{"channel", "fax"}}), "Unknown messaging channel."},
           {{}, {{"message", "hi"}}, "Enter recipient and message first."},
       }) {
    WriteData("zavora_integrations.json", ToJson(m.settings));
    SuiteAnswer answer = Post("/api/zavora/messaging/send", m.body);
    EXPECT_EQ(422, answer.status) << m.error;
    EXPECT_EQ(m.error, JsonString(answer.Json(), "error"));
  }
  // No refused send made a request, so every credential and channel check happens before any
  // provider call.
  EXPECT_EQ(before, server_.Requests().size());

  // The whatsapp channel, here in mixed case and with no provider, is answered at once with
  // directWa, telling the client to open the app itself; no provider is called.
  SuiteAnswer direct = Post("/api/zavora/messaging/send", with(sms, {{"channel", "WhatsApp"}}));
  EXPECT_EQ("{\"ok\":true,\"directWa\":true,\"message\":\"Opening WhatsApp directly.\"}", direct.body);
}

TEST_F(Messaging, MspaceFormsCountsAndLog) {
  SaveMspace("get");
  // Three recipient results, two with status 111. Only 111 counts as confirmed, so the answer
  // reports 2 sent out of 3.
  answer_ = "{\"message\":[{\"status\":111},{\"status\":111},{\"status\":402}]}";
  // The singular member wins; the GET form carries the key in the address.
  SuiteAnswer answer = Post("/api/zavora/sms/send",
                            {{"recipient", "0712345678"}, {"recipients", "0799999999"}, {"message", kMessage}});
  EXPECT_EQ(200, answer.status);
  json::object sent = answer.Json();
  EXPECT_TRUE(JsonBool(sent, "ok"));
  EXPECT_EQ(2, JsonInt(sent, "sentCount"));
  EXPECT_EQ(3, JsonInt(sent, "totalCount"));
  EXPECT_EQ("MSpace Bulk SMS v2 dispatched: 2/3 recipient(s) confirmed (status 111).", JsonString(sent, "message"));
  auto request = server_.Requests().back();
  EXPECT_EQ("GET", request.method);
  // In the GET form every field is its own path segment, and the message is percent-encoded the
  // same way as in forms.
  EXPECT_EQ("/smsapi/v2/sendtext/apikey=ms-secret-key/username=shop/senderId=ZAV/recipient=0712345678/message=" +
                kMessageForm,
            request.target);

  // The key never comes back, not even when the provider quotes it.
  answer_ = "Accepted for ms-secret-key";
  status_ = 200;
  // POST_XML sends the key in an apikey header and the other fields as an XML body, while the
  // reply text, though it quotes the key, must not come back.
  SaveMspace("POST_XML");
  answer = Post("/api/zavora/sms/send", {{"recipients", "0712345678"}, {"message", "hi"}});
  EXPECT_EQ(200, answer.status);
  EXPECT_FALSE(Contains(answer.body, "ms-secret-key")) << answer.body;
  // A reply that is not JSON still counts as sent and gets the generic success message.
  EXPECT_EQ("Message sent via MSpace.", JsonString(answer.Json(), "message"));
  request = server_.Requests().back();
  EXPECT_EQ("ms-secret-key", request.Header("apikey"));
  EXPECT_EQ("application/xml", request.Header("Content-Type"));
  EXPECT_EQ("<sms><username>shop</username><senderId>ZAV</senderId><recipient>0712345678</recipient>"
            "<message>hi</message></sms>",
            request.body);

  answer_ = "{\"message\":[{\"status\":402}]}";
  // Any method value other than the GET and XML forms falls back to a JSON body with the quotes in
  // the message escaped. A lone 402 result gives 200 with ok false rather than an HTTP error.
  SaveMspace("x");
  answer = Post("/api/zavora/sms/send", {{"recipients", "0712345678"}, {"message", "a \"b\""}});
  EXPECT_EQ(200, answer.status);
  EXPECT_FALSE(JsonBool(answer.Json(), "ok", true));
  EXPECT_EQ("{\"username\":\"shop\",\"senderId\":\"ZAV\",\"recipient\":\"0712345678\",\"message\":\"a \\\"b\\\"\"}",
            server_.Requests().back().body);

  // An HTTP error from the provider becomes 502 with httpStatus and a fixed message instead of the
  // provider's body.
  status_ = 401;
  answer = Post("/api/zavora/sms/send", {{"recipients", "0712345678"}, {"message", "hi"}});
  EXPECT_EQ(502, answer.status);
  EXPECT_EQ("{\"ok\":false,\"httpStatus\":401,\"error\":\"Could not send via MSpace (error 401). Check your Username, "
            "Secret Key, and Sender ID.\"}",
            answer.body);

  // Four sends so far, logged newest first, each outcome with its own status text.
  json::array log = ReadJson("zavora_sms_log.json").as_array();
  ASSERT_EQ(4u, log.size());
  const json::object &newest = log[0].as_object();
  EXPECT_EQ("Failed (HTTP 401)", JsonString(newest, "status"));
  EXPECT_EQ("Rejected", JsonString(log[1].as_object(), "status"));
  EXPECT_EQ("Dispatched", JsonString(log[2].as_object(), "status"));
  const json::object &first = log[3].as_object();
  EXPECT_EQ("Sent (111)", JsonString(first, "status"));
  EXPECT_EQ("2/3 message(s) accepted by MSpace v2", JsonString(first, "summary"));
  EXPECT_EQ(3, JsonInt(first, "recipients"));
  std::vector<std::string> names;
  // The first entry's member names are checked in order; since they are exactly these five, the
  // log stores neither the message text nor the key.
  for (const auto &member : first) names.push_back(member.key());
  EXPECT_EQ((std::vector<std::string>{"createdAt", "channel", "recipients", "status", "summary"}), names);

  status_ = 200;
  // Fifty-five more sends push the log past its limit, and only the newest 50 entries are kept.
  for (int i = 0; i < 55; ++i) Post("/api/zavora/sms/send", {{"recipients", "0712345678"}, {"message", "hi"}});
  EXPECT_EQ(50u, ReadJson("zavora_sms_log.json").as_array().size());
}

TEST_F(Messaging, MspaceTakesItsRequestFromTheSettingsAndNeverEchoesTheKey) {
  // A key containing "#", which must be percent-encoded in an address; its two halves around that
  // sign are checked separately below.
  const std::string key = "Kx9#pQ2mZ";
  WriteData("zavora_integrations.json",
            ToJson(json::object{{"mspaceApiKey", key}, {"mspaceUsername", "shop"}, {"mspaceSenderId", "ZAV"},
                                {"mspaceMethod", "POST_JSON"}}));
  // echo_ makes the fake reply quote the request line, so a key carried in the address would come
  // back inside the provider's answer.
  echo_ = true;
  // A send cannot choose the form, key or account: the saved ones are used.
  SuiteAnswer answer = Post("/api/zavora/sms/send", {{"recipients", "0712345678"},
                                                      {"message", "hi"},
                                                      {"mspaceMethod", "GET"},
                                                      {"mspaceApiKey", "someone-elses"},
                                                      {"mspaceUsername", "other"},
                                                      {"mspaceSenderId", "OTHER"}});
  EXPECT_EQ(200, answer.status) << answer.body;
  TestHttpServer::Request request = server_.Requests().back();
  EXPECT_EQ("POST", request.method);
  // The saved POST_JSON form posts to the endpoint without the environment URL's trailing slash.
  // The key travels only in the header, and none of the body's account members from the request
  // are used.
  EXPECT_EQ("/smsapi/v2/sendtext", request.target);
  EXPECT_EQ(key, request.Header("apikey"));
  EXPECT_EQ("{\"username\":\"shop\",\"senderId\":\"ZAV\",\"recipient\":\"0712345678\",\"message\":\"hi\"}", request.body);

  // Saved as GET, the key travels percent-encoded in the address, and an
  // answer that quotes the address gives back neither form of it.
  WriteData("zavora_integrations.json",
            ToJson(json::object{{"mspaceApiKey", key}, {"mspaceUsername", "shop"}, {"mspaceSenderId", "ZAV"},
                                {"mspaceMethod", "GET"}}));
  // Both routes send through the same saved GET form when the body names no channel.
  for (const char *route : {"/api/zavora/sms/send", "/api/zavora/messaging/send"}) {
    answer = Post(route, {{"recipient", "0712345678"}, {"message", "hi"}});
    EXPECT_EQ(200, answer.status) << answer.body;
    EXPECT_EQ("/smsapi/v2/sendtext/apikey=Kx9%23pQ2mZ/username=shop/senderId=ZAV/recipient=0712345678/message=hi",
              server_.Requests().back().target);
    // The echoed request line comes back in "raw" with the key replaced by asterisks.
    EXPECT_EQ("Cannot GET /smsapi/v2/sendtext/apikey=********/username=shop/senderId=ZAV/recipient=0712345678/"
              "message=hi",
              JsonString(answer.Json(), "raw"))
        << route;
    // Neither half of the key appears anywhere in the answer, so no partly encoded form survives
    // either (the address carries "%23" between them).
    for (const char *form : {"Kx9", "pQ2mZ"}) EXPECT_FALSE(Contains(answer.body, form)) << route << " " << form;
  }
}

// Posts to the SMS route with the modem channel and a named port, so nothing reaches the provider
// server.
class Modem : public Messaging {
 protected:
  SuiteAnswer Send(const std::string &port, const std::string &recipients, const std::string &message) {
    return Post("/api/zavora/sms/send",
                {{"channel", "MODEM"}, {"modemPort", port}, {"recipients", recipients}, {"message", message}});
  }
};

TEST_F(Modem, SendsTheExactAtExchangeAndCountsRecipients) {
  FakeModem modem;
  // ZAVORA_SERIAL_PORTS lists the allowed ports separated by ":", and a send's port must appear in
  // this list.
  ScopedEnv ports("ZAVORA_SERIAL_PORTS", "/dev/ttyFAKE0:" + modem.Path());
  // Three recipient fields, one empty: two sends and a total of three. Both numbers gain +254,
  // even "712345679" without its leading 0. The message holds a CR LF, an AT command, Ctrl-Z and
  // ESC.
  SuiteAnswer answer = Send(modem.Path(), "0712345678,,712345679", "it's \"ok\"\r\nAT+CMGD=1,4\x1A\x1B done");
  EXPECT_EQ(200, answer.status) << answer.body;
  json::object sent = answer.Json();
  EXPECT_EQ(2, JsonInt(sent, "sentCount"));
  EXPECT_EQ(3, JsonInt(sent, "totalCount"));
  EXPECT_EQ("modem", JsonString(sent, "channel"));
  // The text goes only after the prompt, its Ctrl-Z and ESC removed: the
  // injected command stays message text.
  const std::string one = "ATE0\rAT+CMGF=1\rAT+CMGS=\"+254712345678\"\rit's \"ok\"\r\nAT+CMGD=1,4 done\x1A";
  const std::string two = "ATE0\rAT+CMGF=1\rAT+CMGS=\"+254712345679\"\rit's \"ok\"\r\nAT+CMGD=1,4 done\x1A";
  EXPECT_EQ(one + two, modem.Received());
  json::object entry = ReadJson("zavora_sms_log.json").as_array()[0].as_object();
  EXPECT_EQ("Sent", JsonString(entry, "status"));
  // The log counts all three recipient fields, the empty one included, although only two messages
  // were sent.
  EXPECT_EQ(3, JsonInt(entry, "recipients"));
}

TEST_F(Modem, SilentRefusingUnlistedAndMissingPorts) {
  FakeModem silent(FakeModem::Mode::kSilent);
  FakeModem refusing(FakeModem::Mode::kRefusesSend);
  ScopedEnv ports("ZAVORA_SERIAL_PORTS", silent.Path() + ":" + refusing.Path());
  // Both modems are listed, yet each send must fail with 422 at the send command: one never
  // answers, and the other does not confirm the send.
  for (const std::string &port : {silent.Path(), refusing.Path()}) {
    SuiteAnswer answer = Send(port, "0712345678", "hi");
    EXPECT_EQ(422, answer.status) << port;
    EXPECT_TRUE(Contains(JsonString(answer.Json(), "error"), "did not answer the send command")) << answer.body;
  }
  // The refusing modem still received one message, so that send got past the prompt before it
  // failed.
  EXPECT_EQ(1, refusing.Messages());
  // "/dev/null" exists but is not in the list, so it is refused like a missing port.
  EXPECT_EQ(422, Send("/dev/null", "0712345678", "hi").status);  // not a listed port
  // No modemPort given: the 422 asks the user to scan for hardware.
  SuiteAnswer none = Post("/api/zavora/sms/send", {{"channel", "modem"}, {"recipients", "0712"}, {"message", "hi"}});
  EXPECT_EQ(422, none.status);
  EXPECT_TRUE(Contains(JsonString(none.Json(), "error"), "Scan the connected hardware"));
  // The setting's channel applies when the body names none.
  WriteData("zavora_integrations.json", ToJson(json::object{{"defaultSmsChannel", "modem"}}));
  // With the saved default channel, a body that names no channel also goes to the modem and fails
  // for lack of a port.
  EXPECT_EQ(422, Post("/api/zavora/sms/send", {{"recipients", "0712"}, {"message", "hi"}}).status);
  // None of the modem cases fell through to the provider server.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(Modem, ParallelSendsOnOnePortTakeTurns) {
  FakeModem modem;
  ScopedEnv ports("ZAVORA_SERIAL_PORTS", modem.Path());
  std::vector<std::future<SuiteAnswer>> sends;
  // Four threads send to the same port at once, each with its own number and message so its
  // exchange can be found in the modem's input.
  for (int i = 0; i < 4; ++i)
    sends.push_back(std::async(std::launch::async, [&, i] {
      return Send(modem.Path(), "07123456" + std::to_string(70 + i), "message " + std::to_string(i));
    }));
  for (auto &send : sends) EXPECT_EQ(200, send.get().status);
  // Each exchange whole, one after the other.
  std::string received = modem.Received();
  EXPECT_EQ(4, modem.Messages());
  for (int i = 0; i < 4; ++i) {
    std::string exchange = "ATE0\rAT+CMGF=1\rAT+CMGS=\"+2547123456" + std::to_string(70 + i) + "\"\rmessage " +
                           std::to_string(i) + "\x1A";
    // Each exchange appears unbroken, from ATE0 to Ctrl-Z, so a send holds the port for its whole
    // exchange and sends are never interleaved.
    EXPECT_TRUE(Contains(received, exchange)) << i;
  }
}

TEST_F(Modem, ASentSmsStaysSentWhenTheLogCannotBeSaved) {
  FakeModem modem;
  ScopedEnv ports("ZAVORA_SERIAL_PORTS", modem.Path());
  // A folder at the log's path makes the log write fail; the send still reports success because
  // the message had already gone.
  std::filesystem::create_directories(DataFile("zavora_sms_log.json"));  // a folder where the file should be
  SuiteAnswer answer = Send(modem.Path(), "0712345678", "hi");
  EXPECT_EQ(200, answer.status);
  EXPECT_TRUE(JsonBool(answer.Json(), "ok"));
}

TEST(ProviderCalls, MspaceEndpointAndRecipientsStayInTheirSegment) {
  // A blank environment URL is ignored, so the settings member or the built-in default decides the
  // endpoint.
  ScopedEnv none("ZAVORA_MSPACE_URL", " ");
  // The endpoint from settings is trimmed of surrounding blanks and its trailing slash.
  EXPECT_EQ("https://sms.example/send", MspaceEndpoint(json::object{{"mspaceEndpoint", " https://sms.example/send/ "}}));
  EXPECT_EQ("https://api.mspace.co.ke/smsapi/v2/sendtext", MspaceEndpoint(json::object{}));
  MspaceCredentials k{"k", "u", "s", "GET"};
  // Recipients are encoded within their own segment: "/" and "?" become %2F and %3F, so "/.."
  // cannot add a path step, while "+" and "," stay as they are.
  EXPECT_EQ("https://e/apikey=k/username=u/senderId=s/recipient=+2547,0712%2F..%3Fx/message=m",
            MspaceCall("https://e", k, "+2547,0712/..?x", "m").url);
}

}  // namespace
