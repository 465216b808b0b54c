#include "suite/ProviderRequest.hpp"
#include "suite/SuiteHelpers.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace zavora;
using namespace zavora::test;

TEST(SuiteHelpers, SecretMask) {
  struct Case {
    std::string secret, mask;
  };
  const std::string e_acute = "\xC3\xA9";
  auto repeat = [](const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"", ""},
           {"  \t ", ""},
           {"abcd", "********"},
           {"Kx9#pQ2mZ", "********"},  // 9: no part of a short key is shown
           {"0123456789abcde", "********"},
           {"0123456789abcdef", "********cdef"},
           {"sk_live_0123456789abcdefghijklmnopqrstuv", "********stuv"},  // 40
           {"  sk_live_0123456789abcdef  ", "********cdef"},
           // Characters, not bytes: 15 two-byte characters are still short,
           // and the tail never splits a UTF-8 sequence.
           {repeat(e_acute, 15), "********"},
           {repeat(e_acute, 16), "********" + repeat(e_acute, 4)},
       }) {
    EXPECT_EQ(c.mask, SecretMask(c.secret)) << c.secret;
  }
}

TEST(SuiteHelpers, ScrubSecretFindsEveryFormOfTheKey) {
  const std::string key = "Kx9#pQ2mZ&</ab c";  // 16: its mask shows the last 4
  const std::string mask = "********ab c";
  struct Case {
    std::string text, scrubbed;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"key " + key + " and again " + key, "key " + mask + " and again " + mask},
           {"apikey=Kx9%23pQ2mZ%26%3C%2Fab%20c/next", "apikey=" + mask + "/next"},
           {"apikey=kx9%23pq2mz%26%3c%2fab+c", "apikey=kx9%23pq2mz%26%3c%2fab+c"},  // not the key: other letters
           {"apikey=Kx9%23pQ2mZ%26%3c%2fab+c", "apikey=" + mask},
           {"%4B%78%39%23%70%51%32%6D%5A%26%3C%2F%61%62%20%63", mask},
           {"{\"key\":\"Kx9#pQ2mZ&\u003c\\/ab c\"}", "{\"key\":\"" + mask + "\"}"},
           {"<key>Kx9#pQ2mZ&amp;&lt;/ab&#32;c</key>", "<key>" + mask + "</key>"},
           {"<key>Kx9#pQ2mZ&#x26;&#60;/ab c</key>", "<key>" + mask + "</key>"},
           {"Kx9#pQ2mZ&</ab", "Kx9#pQ2mZ&</ab"},  // a part is not the key
           {"no key here", "no key here"},
       }) {
    EXPECT_EQ(c.scrubbed, ScrubSecret(c.text, key)) << c.text;
  }
  EXPECT_EQ("any text", ScrubSecret("any text", "  "));

  json::value answer = *ParseJson(R"({"Kx9#pQ2mZ&</ab c":["Kx9%23pQ2mZ%26%3C%2Fab%20c",1]})");
  ScrubSecret(answer, key);
  EXPECT_EQ("{\"" + mask + "\":[\"" + mask + "\",1]}", ToJson(answer));
}

TEST(SuiteHelpers, PhoneNormaliser) {
  struct Case {
    const char *text, *phone;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"0712 345 678", "+254712345678"},
           {"254712345678", "+254712345678"},
           {"712345678", "+254712345678"},
           {"0112-345-678", "+254112345678"},
           {"112345678", "+254112345678"},
           {"+44 20 7946 0000", "+442079460000"},
           {"812345678", "+812345678"},
           {"07123456789", "+07123456789"},
           {"call me", ""},
           {"", ""},
       }) {
    EXPECT_EQ(c.phone, NormalisePhone(c.text)) << c.text;
  }
}

TEST(SuiteHelpers, UrlComponentAndXml) {
  EXPECT_EQ("AZaz09-._~", EncodeUrlComponent("AZaz09-._~"));
  EXPECT_EQ("a%20b%26c%3Dd%2F%3F%2B%25%C3%A9%0A", EncodeUrlComponent("a b&c=d/?+%\xC3\xA9\n"));
  EXPECT_EQ("&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;",
            EscapeXml("<a href=\"x\">Tom & Jerry's</a>"));
  EXPECT_EQ("&amp;amp;", EscapeXml("&amp;"));
}

TEST(SuiteHelpers, MachineIdentifier) {
  // SHA-256 of "ZAVORA_HW|PC|host|u|U|/opt/app/" begins 37ed756dbc54.
  EXPECT_EQ("ZVM-37ED756DBC54", MachineIdentifier("PC", "host", "u", "U", "/opt/app/"));
  EXPECT_NE(MachineIdentifier("PC", "host", "u", "U", "/opt/app/"),
            MachineIdentifier("PC", "host", "u", "U", "/opt/other/"));
  std::string from_environment = MachineIdentifierFromEnvironment("/opt/app/");
  EXPECT_EQ(16u, from_environment.size());
  EXPECT_EQ(from_environment, MachineIdentifierFromEnvironment("/opt/app/"));
}

TEST(SuiteHelpers, VendorBaseAddressFollowsTheEnvironment) {
  ::unsetenv("ZAVORA_API_BASE");
  ::unsetenv("ZAVORA_BUILTIN_API_BASE");
  const std::string built_in = VendorBaseAddress();
  EXPECT_EQ(0u, built_in.rfind("https://", 0));
  EXPECT_EQ(built_in, BuiltInVendorBaseAddress());
  struct Case {
    const char *value, *base;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
           {"http://127.0.0.1:8080\\", "http://127.0.0.1:8080"},
           {"http://h//", "http://h/"},
           {"http://h", "http://h"},
       }) {
    ::setenv("ZAVORA_API_BASE", c.value, 1);
    EXPECT_EQ(c.base, VendorBaseAddress()) << c.value;
    EXPECT_EQ(built_in, BuiltInVendorBaseAddress()) << c.value;
  }
  ::setenv("ZAVORA_API_BASE", "", 1);
  EXPECT_EQ(built_in, VendorBaseAddress());
  ::setenv("ZAVORA_BUILTIN_API_BASE", "http://127.0.0.1:9/", 1);
  EXPECT_EQ("http://127.0.0.1:9", VendorBaseAddress());
  EXPECT_EQ("http://127.0.0.1:9", BuiltInVendorBaseAddress());
  ::unsetenv("ZAVORA_API_BASE");
  ::unsetenv("ZAVORA_BUILTIN_API_BASE");
}

TEST(SuiteHelpers, FileDigest) {
  TempDir dir;
  std::ofstream(dir.Path() / "abc", std::ios::binary) << "abc";
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", FileSha256Hex(dir.Path() / "abc"));
  EXPECT_EQ("", FileSha256Hex(dir.Path() / "missing"));
  EXPECT_EQ("", FileSha256Hex(dir.Path()));
}

TEST(SuiteHelpers, ProcessRunner) {
  using std::chrono::milliseconds;
  SuiteProcessResult ok = RunSuiteProcess({"sh", "-c", "printf '  hi\\n'; echo err >&2"}, milliseconds(5000));
  EXPECT_TRUE(ok.success);
  EXPECT_EQ("hi\nerr", ok.output);
  SuiteProcessResult failed = RunSuiteProcess({"sh", "-c", "echo no; exit 3"}, milliseconds(0));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ("no", failed.output);
  SuiteProcessResult late = RunSuiteProcess({"sh", "-c", "echo started; exec sleep 30"}, milliseconds(300));
  EXPECT_FALSE(late.success);
  EXPECT_EQ("started", late.output);
  EXPECT_FALSE(RunSuiteProcess({"no-such-program-zavora"}, milliseconds(1000)).success);
}

TEST(SuiteHelpers, JsonRequestNeedsAnAnswerBody) {
  TestHttpServer server;
  server.Route("/empty", [](const auto &) { return TestHttpServer::Reply{200, {}, "", {}}; });
  server.Route("/json", [](const auto &) { return TestHttpServer::Reply{404, {}, "{\"ok\":false}", {}}; });
  EXPECT_FALSE(SuiteJsonRequest("POST", server.Url("/empty"), "{}").success);
  WebReply reply = SuiteJsonRequest("post", server.Url("/json"), "{\"a\":1}");
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(404, reply.status);
  auto seen = server.Requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("POST", seen[1].method);
  EXPECT_EQ("{\"a\":1}", seen[1].body);
  EXPECT_EQ("application/json", seen[1].Header("Content-Type"));
  EXPECT_EQ("application/json", seen[1].Header("Accept"));
  EXPECT_EQ("ZavoraSuite/1.2.0 (linux-x64)", seen[1].Header("User-Agent"));
}

TEST(ProviderRequest, AddressRulesAndBaseReplacement) {
  for (auto [url, safe] : std::initializer_list<std::pair<const char *, bool>>{
           {"https://api.paystack.co/charge", true},
           {"HTTPS://api.example/x", true},
           {"http://127.0.0.1:8080/x", true},
           {"http://localhost/x", true},
           {"http://[::1]:9/x", true},
           {"http://api.example/x", false},
           {"http://127.0.0.1.evil.example/x", false},
           {"http://user@127.0.0.1/x", false},
           {"https://user:pw@api.example/x", false},
           {"ftp://api.example/x", false},
           {"https://api.example/a b", false},
           {"api.example/x", false}})
    EXPECT_EQ(safe, IsSafeProviderAddress(url)) << url;
  ::unsetenv("ZAVORA_PROVIDER_BASE");
  EXPECT_EQ("https://api.paystack.co/charge?x=1", ProviderAddress("https://api.paystack.co/charge?x=1"));
  ::setenv("ZAVORA_PROVIDER_BASE", "http://127.0.0.1:5000/", 1);
  EXPECT_EQ("http://127.0.0.1:5000/charge?x=1", ProviderAddress("https://api.paystack.co/charge?x=1"));
  EXPECT_EQ("http://127.0.0.1:5000", ProviderAddress("https://api.paystack.co"));
  ::unsetenv("ZAVORA_PROVIDER_BASE");
}
