// The Windows build's own forms of outside/ under Wine, each answer checked
// against the Linux build's: digests, HMAC, Base64, AES-256-GCM, RSA
// signatures, backup containers sealed on one system and opened on the
// other, the WinHTTP client against a server on 127.0.0.1; and the two
// engines trading a backup archive and naming their platforms.
#include "backup/BackupCipher.hpp"
#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Json.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "outside/Process.hpp"
#include "support/BackgroundProcess.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"
#include "support/UpdateSigning.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Path of the Windows self-test program, fixed at build time; the fixture's SetUp skips every test
// when the file is absent.
const fs::path kSelfTest = ZAVORA_WINDOWS_SELFTEST;

// One run of the self-test program under Wine: its "name=value" lines.
std::map<std::string, std::string> SelfTest(const std::vector<std::string> &args) {
  // Wine runs the Windows program; the arguments come after it, so the first argument picks what
  // the self-test does.
  std::vector<std::string> argv = {"/usr/bin/wine", kSelfTest.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The whole run is bounded to 60 seconds, and its output is then parsed whatever the exit code.
  ProcessResult result = RunProcess(argv, std::chrono::seconds(60));
  std::map<std::string, std::string> answers;
  // Each output line is split at its first '='; lines without one are dropped, and a later line
  // with the same name overwrites an earlier one. For example, "sha256=ab\nnoise\nmd5=cd" gives
  // two entries.
  std::size_t pos = 0;
  while (pos < result.output.size()) {
    std::size_t end = result.output.find('\n', pos);
    // The last line may lack a newline; taking the rest of the output keeps it.
    if (end == std::string::npos) end = result.output.size();
    std::string line = result.output.substr(pos, end - pos);
    if (std::size_t equals = line.find('='); equals != std::string::npos)
      answers[line.substr(0, equals)] = line.substr(equals + 1);
    pos = end + 1;
  }
  // A failed run adds an "exit" entry with the code and the full output. The tests stream
  // answers["exit"] into their messages, so the cause shows on failure; on success operator[]
  // yields an empty string.
  if (result.exit_code != 0) answers["exit"] = std::to_string(result.exit_code) + ": " + result.output;
  return answers;
}

// Bytes go to the self-test as hex. Empty input goes as "-" instead of an empty argument, the same
// marker the GCM test passes for an empty header.
std::string Hex(std::string_view bytes) { return bytes.empty() ? "-" : HexEncode(bytes); }

// Keeps ASCII letters, digits, '-', '_' and '.'. Every other byte becomes '%' plus its two hex
// digits, so the two UTF-8 bytes of "ł" become two escapes. The cast to unsigned char keeps
// std::isalnum defined for bytes above 127.
std::string PercentEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      out += '%';
      out += HexEncode(std::string(1, char(c)));
    }
  }
  return out;
}

// Runs only when the tests run under Wine and the self-test was built; otherwise every test of
// this fixture is skipped in SetUp.
class WindowsBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunsUnderWine() || !fs::exists(kSelfTest)) GTEST_SKIP() << "No Windows build to run under Wine.";
  }
  // A fresh temporary directory for each test, for key files, containers and servers' files.
  TempDir dir_;
};

TEST_F(WindowsBuild, DigestsHmacAndBase64AnswerAsOnLinux) {
  std::string long_input;
  // Because 7 is odd, i*7+3 taken modulo 256 meets every byte value once in each run of 256 values
  // (i=0 gives 3, i=1 gives 10), so the 3000 bytes hold every byte many times.
  for (int i = 0; i < 3000; ++i) long_input += char(i * 7 + 3);
  struct Case {
    const char *label;
    std::string input;
  };
  // 55 bytes is the longest SHA-256 message whose padding byte and 8-byte length still fit one
  // 64-byte block; 56 bytes forces a second block, so the two cases test both sides of that edge.
  for (const Case &c : std::initializer_list<Case>{{"empty", ""},
                                                   {"abc", "abc"},
                                                   {"one block less the padding", std::string(55, 'x')},
                                                   {"across blocks", std::string(56, 'y')},
                                                   {"long, every byte", long_input}}) {
    // One run prints every answer for the input. The four SHA-256 answers must all equal the Linux
    // one-shot digest.
    auto answers = SelfTest({"digests", Hex(c.input)});
    EXPECT_EQ(Sha256Hex(c.input), answers["sha256"]) << c.label << answers["error"] << answers["exit"];
    EXPECT_EQ(Sha256Hex(c.input), answers["sha256_parts"]) << c.label;
    EXPECT_EQ(Sha256Hex(c.input), answers["sha256_again"]) << c.label;
    EXPECT_EQ(Sha256Hex(c.input), answers["blocks"]) << c.label;
    EXPECT_EQ(Md5Hex(c.input), answers["md5"]) << c.label;
    // Both contexts are built anew for each case, so no state carries over; the empty key is a
    // valid HMAC key and must match too.
    HmacSha256Context hmac("key"), empty_key("");
    hmac.Update(c.input);
    empty_key.Update(c.input);
    EXPECT_EQ(HexEncode(hmac.Final()), answers["hmac"]) << c.label;
    EXPECT_EQ(HexEncode(empty_key.Final()), answers["hmac_empty_key"]) << c.label;
    EXPECT_EQ(Base64Encode(c.input), answers["base64"]) << c.label;
    // The Windows build decodes its own Base64 back; the result is printed as hex and must give
    // back the input.
    EXPECT_EQ(HexEncode(c.input), answers["base64_back"]) << c.label;
  }
  // And the published answers themselves (FIPS 180-2, RFC 1321, RFC 4231 2).
  EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
            SelfTest({"digests", Hex("abc")})["sha256"]);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", SelfTest({"digests", Hex("abc")})["md5"]);
}

TEST_F(WindowsBuild, AesGcmSealsAndOpensAsOnLinux) {
  // All-zero key and nonce, so the sealed 16 zero bytes can be compared with a known answer.
  const std::string key(32, '\0'), nonce(12, '\0');
  // Test case 14 of McGrew and Viega's GCM paper: key and nonce of zeros.
  EXPECT_EQ("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919",
            SelfTest({"gcm", Hex(key), Hex(nonce), "-", Hex(std::string(16, '\0'))})["sealed"]);
  // Random key and nonce, drawn on each run, so agreement does not rest on one fixed vector;
  // "header" is the associated data.
  const std::string other_key = RandomBytes(32), other_nonce = RandomBytes(12), text = "a message for the till";
  Aes256Gcm gcm;
  const std::string sealed = gcm.Seal(other_key, other_nonce, "header", text);
  // Sealed on Windows with the same inputs, the hex must match the Linux bytes exactly.
  EXPECT_EQ(HexEncode(sealed), SelfTest({"gcm", Hex(other_key), Hex(other_nonce), Hex("header"), Hex(text)})["sealed"]);
  // The bytes sealed on Linux must open on Windows to the original text.
  EXPECT_EQ(HexEncode(text), SelfTest({"gcm-open", Hex(other_key), Hex(other_nonce), Hex("header"), Hex(sealed)})["plain"]);
  std::string altered = sealed;
  // Flipping one bit of the last byte must make opening fail with "mismatch" rather than give
  // text.
  altered.back() ^= 1;
  EXPECT_EQ("mismatch", SelfTest({"gcm-open", Hex(other_key), Hex(other_nonce), Hex("header"), Hex(altered)})["plain"]);
  // The sealed bytes are unchanged, but the associated data differs, which must also fail; so the
  // header is bound to the message.
  EXPECT_EQ("mismatch", SelfTest({"gcm-open", Hex(other_key), Hex(other_nonce), Hex("other"), Hex(sealed)})["plain"]);
}

TEST_F(WindowsBuild, RsaSignaturesVerifyAsOnLinux) {
  const fs::path pem = dir_.Path() / "signer.pem";
  // The self-test reads the public key from a PEM file, so the key is written to the temporary
  // directory first.
  WriteFileAtomically(pem, SignerKeys().PublicPem());
  const std::string message = "zavora-radio|win64|1.3.0|0123abcd";
  const std::string signature = SignerKeys().SignHex(message);
  auto answers = SelfTest({"verify", pem.string(), Hex(message), signature});
  // The self-test reports the key size it read; the signer key must come out at 2048 bits.
  EXPECT_EQ("2048", answers["bits"]) << answers["error"];
  EXPECT_EQ("yes", answers["verify"]);
  // Three rejections: a message with one extra byte, a valid signature from a different key, and
  // the signature with its first two hex digits (one byte) removed. Each must answer "no".
  EXPECT_EQ("no", SelfTest({"verify", pem.string(), Hex(message + "!"), signature})["verify"]);
  EXPECT_EQ("no", SelfTest({"verify", pem.string(), Hex(message), StrangerKeys().SignHex(message)})["verify"]);
  EXPECT_EQ("no", SelfTest({"verify", pem.string(), Hex(message), signature.substr(2)})["verify"]);
  const fs::path not_a_key = dir_.Path() / "note.pem";
  WriteFileAtomically(not_a_key, "hello");
  // A file that holds no PEM key must give an error, not a verdict.
  EXPECT_FALSE(SelfTest({"verify", not_a_key.string(), Hex(message), signature})["error"].empty());
}

TEST_F(WindowsBuild, BackupContainersOpenOnTheOtherSystemByteForByte) {
  std::string document = "{\"favorites\":[\"st_ke_001\"],\"note\":\"Z\u00fcrich\"}";
  // 2000 bytes of char(i) wrap modulo 256, so the document also holds NUL and every other byte
  // value.
  for (int i = 0; i < 2000; ++i) document += char(i);
  const fs::path plain = dir_.Path() / "plain.json", from_windows = dir_.Path() / "windows.zvrbkp",
                 from_linux = dir_.Path() / "linux.zvrbkp", opened = dir_.Path() / "opened.json";
  WriteFileAtomically(plain, document);
  // A 16-byte salt and a 16-byte IV, passed to both systems so that their outputs can be compared.
  const std::string salt = RandomBytes(16), iv = RandomBytes(16);
  // ASSERT, because every later step reads the container the Windows build wrote.
  ASSERT_EQ("yes", SelfTest({"seal", "shop pass", Hex(salt), Hex(iv), plain.string(), from_windows.string()})["done"]);
  // The same salt and IV give the same container on both systems.
  EXPECT_EQ(SealBackupWith(document, "shop pass", salt, iv), ReadWholeFile(from_windows).value_or(""));
  // value_or("") turns a missing file into an empty container, which OpenBackup reports through
  // its error field instead of stopping the test.
  BackupOpenResult on_linux = OpenBackup(ReadWholeFile(from_windows).value_or(""), "shop pass");
  ASSERT_TRUE(on_linux.ok) << on_linux.error;
  EXPECT_EQ(document, on_linux.plaintext);

  // SealBackup is given no salt or IV here; the Windows build must open whatever the Linux side
  // chose.
  WriteFileAtomically(from_linux, SealBackup(document, "shop pass"));
  ASSERT_EQ("yes", SelfTest({"open", "shop pass", from_linux.string(), opened.string()})["done"]);
  EXPECT_EQ(document, ReadWholeFile(opened).value_or(""));
  // With a wrong passphrase, the error text must be the same string on both systems.
  EXPECT_EQ(OpenBackup(ReadWholeFile(from_linux).value_or(""), "wrong").error,
            SelfTest({"open", "wrong", from_linux.string(), opened.string()})["error"]);
}

TEST_F(WindowsBuild, WinHttpClientSpeaksToAServerHere) {
  TestHttpServer server;
  server.Route("/hello", [](const TestHttpServer::Request &request) {
    TestHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    // The reply echoes the X-Test header, so "hi selftest" shows that the self-test sent "X-Test:
    // selftest".
    reply.body = "hi " + request.Header("X-Test");
    return reply;
  });
  // Captures the server by reference so that the redirect can name its absolute URL.
  server.Route("/moved", [&](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.status = 302;
    reply.headers = {{"Location", server.Url("/hello")}};
    return reply;
  });
  server.Route("/big", [](const TestHttpServer::Request &) {
    TestHttpServer::Reply reply;
    reply.body = std::string(5000, 'b');
    return reply;
  });
  // The last two arguments are a size bound and a redirect switch. The /big call (bound 1000)
  // shows the first; the two /moved calls, which follow with "1" and stop at 302 with "0", show
  // the second.
  auto hello = SelfTest({"get", server.Url("/hello"), "0", "1"});
  EXPECT_EQ("200", hello["status"]) << hello["error"] << hello["exit"];
  EXPECT_EQ("yes", hello["ok"]);
  EXPECT_EQ("text/plain; charset=utf-8", hello["type"]);
  EXPECT_EQ(HexEncode("hi selftest"), hello["body"]);
  EXPECT_EQ(HexEncode("hi selftest"), SelfTest({"get", server.Url("/moved"), "0", "1"})["body"]);
  EXPECT_EQ("302", SelfTest({"get", server.Url("/moved"), "0", "0"})["status"]);
  // The 5000-byte body is past the 1000-byte bound, so the transfer reports too_large and is not
  // ok.
  auto big = SelfTest({"get", server.Url("/big"), "1000", "1"});
  EXPECT_EQ("yes", big["too_large"]);
  EXPECT_EQ("no", big["ok"]);
  // Nobody listens on a port just freed.
  auto refused = SelfTest({"get", "http://127.0.0.1:" + std::to_string(FreePort()) + "/", "0", "1"});
  EXPECT_EQ("no", refused["ok"]);
  // Status "0" means no HTTP answer arrived at all.
  EXPECT_EQ("0", refused["status"]);
}

// A certificate file trusted beside the system's store (a shop's own Zavora
// Cloud): a server whose certificate it holds is reached, any other server
// is not, and a file that holds nothing trusts nothing. (The name is
// "localhost": Wine's WinHTTP matches DNS names only, not IP addresses.)
TEST_F(WindowsBuild, WinHttpTrustsTheCertificateFileBesideTheSystem) {
  const fs::path cert = dir_.Path() / "server.pem", key = dir_.Path() / "server.key",
                 other = dir_.Path() / "other.pem", other_key = dir_.Path() / "other.key",
                 empty = dir_.Path() / "empty.pem";
  // Two separate self-signed certificates for the name localhost, made fresh on each run by
  // openssl. Only the first is served; the second must not be trusted in its place.
  for (const auto &[c, k] : {std::pair{cert, key}, std::pair{other, other_key}}) {
    ProcessResult made = RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", k.string(),
                                     "-out", c.string(), "-days", "2", "-subj", "/CN=localhost", "-addext",
                                     "subjectAltName=DNS:localhost"},
                                    std::chrono::seconds(60));
    // ASSERT inside the loop ends the test if openssl is absent or fails.
    ASSERT_EQ(0, made.exit_code) << made.output;
  }
  // A file with text but no certificate in it.
  WriteFileAtomically(empty, "no certificate here\n");
  // openssl's test server answers a file that holds the whole HTTP answer.
  WriteFileAtomically(dir_.Path() / "hello", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
                                            "Connection: close\r\n\r\nhello");
  const int port = FreePort();
  // The directory, port, certificate and key reach the script as $0 to $3 rather than being
  // spliced into its text, so spaces in paths are not reparsed. The server runs in that directory,
  // so /hello is answered from the file written above.
  Background server({"sh", "-c",
                     "cd \"$0\" && exec openssl s_server -quiet -accept 127.0.0.1:$1 -cert \"$2\" -key \"$3\" -HTTP",
                     dir_.Path().string(), std::to_string(port), cert.string(), key.string()});
  const std::string url = "https://localhost:" + std::to_string(port) + "/hello";
  std::map<std::string, std::string> trusted;
  // The server needs time to start: up to 50 tries, 100 ms apart, ending at the first 200. On the
  // first check, operator[] gives an empty status.
  for (int i = 0; i < 50 && trusted["status"] != "200"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The fifth argument is the certificate file to trust beside the system store.
    trusted = SelfTest({"get", url, "0", "1", cert.string()});
  }
  EXPECT_EQ("200", trusted["status"]) << trusted["reason"] << trusted["exit"];
  EXPECT_EQ("yes", trusted["ok"]) << trusted["reason"];
  EXPECT_EQ(HexEncode("hello"), trusted["body"]);
  struct Case {
    const char *label;
    std::vector<std::string> args;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"the system's store alone", {"get", url, "0", "1"}},
           {"another certificate", {"get", url, "0", "1", other.string()}},
           {"a file without one", {"get", url, "0", "1", empty.string()}},
           {"a missing file", {"get", url, "0", "1", (dir_.Path() / "gone.pem").string()}}}) {
    auto refused = SelfTest(c.args);
    EXPECT_EQ("no", refused["ok"]) << c.label;
    EXPECT_EQ("0", refused["status"]) << c.label;
    // Each refusal must be flagged as a security failure, with status 0 because no HTTP answer
    // arrived.
    EXPECT_EQ("yes", refused["security"]) << c.label << ": " << refused["reason"];
  }
}

TEST_F(WindowsBuild, RandomBytesDiffer) {
  auto answers = SelfTest({"random"});
  // Two draws of 64 characters each; equal draws would mean the generator repeats itself.
  EXPECT_EQ(64u, answers["a"].size());
  EXPECT_NE(answers["a"], answers["b"]);
}

// Both engines: a backup archive made by one is restored by the other, and
// each names its own platform.
class TwoEngines : public ::testing::Test {
 protected:
  // Only Wine is checked; EngineProcess starts the Windows engine itself.
  void SetUp() override {
    if (!RunsUnderWine()) GTEST_SKIP() << "No Windows build to run under Wine.";
  }
  // Both engines of a case get config_ as HOME and XDG_CONFIG_HOME. EXPECT is used rather than
  // ASSERT, because gtest's fatal assertions only work in functions that return void.
  std::unique_ptr<EngineProcess> Started(bool wine) {
    EngineProcess::Options options;
    options.wine = wine;
    options.env = {{"XDG_CONFIG_HOME", config_.Path().string()}, {"HOME", config_.Path().string()}};
    auto engine = std::make_unique<EngineProcess>(options);
    fs::remove(engine->AppDir() / "ui" / "stations_seed.json");
    EXPECT_TRUE(engine->Start()) << engine->Output();
    return engine;
  }
  // Returns the favorites section as JSON text, or "<missing>" so that a failure message shows an
  // absent member rather than an empty string.
  static std::string Favorites(EngineProcess &engine) {
    json::object state = ParseObjectOrEmpty(Get(engine.Url("/api/state")).body);
    const json::value *value = JsonMember(state, "favorites");
    return value ? ToJson(*value) : "<missing>";
  }
  // Shared by both engines within a test and kept for the whole test, so the copied archive stays
  // reachable.
  TempDir config_;
};

TEST_F(TwoEngines, ArchivesMadeByOneAreRestoredByTheOther) {
  struct Case {
    const char *label;
    bool maker_on_wine;
  };
  for (const Case &c : std::initializer_list<Case>{{"Linux to Windows", false}, {"Windows to Linux", true}}) {
    auto maker = Started(c.maker_on_wine);
    auto taker = Started(!c.maker_on_wine);
    // Each engine must name its own platform: win64 under Wine and linux-x64 otherwise.
    EXPECT_EQ(c.maker_on_wine ? "win64" : "linux-x64",
              JsonString(ParseObjectOrEmpty(Get(maker->Url("/api/zavora/info")).body), "platform")) << c.label;
    EXPECT_EQ(c.maker_on_wine ? "linux-x64" : "win64",
              JsonString(ParseObjectOrEmpty(Get(taker->Url("/api/zavora/info")).body), "platform")) << c.label;
    ASSERT_EQ(200, Post(maker->Url("/api/state/put"), R"({"section":"favorites","data":["made","here"]})").status);
    HttpResult run = Post(maker->Url("/api/zavora/backup/run-now"), R"({"passphrase":"two systems"})");
    ASSERT_EQ(200, run.status) << c.label << run.body;
    // localPath is the path as the maker sees it, in Windows form when the maker runs under Wine.
    std::string archive = JsonString(ParseObjectOrEmpty(run.body), "localPath");
    if (c.maker_on_wine) {
      // The Windows engine names its file with its drive letter.
      std::string path = archive;
      // Dropping the drive letter and flipping backslashes maps, for instance, "Z:\tmp\a\b.zvrbkp"
      // to "/tmp/a/b.zvrbkp". This holds only for a drive that maps to /.
      if (path.size() > 2 && path[1] == ':') path.erase(0, 2);
      for (char &ch : path)
        if (ch == '\\') ch = '/';
      archive = path;
    }
    ASSERT_TRUE(fs::exists(archive)) << c.label << archive;
    // The first five characters of the label, "Linux" or "Windo", keep the two cases' copies
    // apart.
    const fs::path copy = config_.Path() / (std::string(c.label).substr(0, 5) + ".zvrbkp");
    fs::copy_file(archive, copy, fs::copy_options::overwrite_existing);
    json::object body;
    body["filePath"] = copy.string();
    body["passphrase"] = "two systems";
    HttpResult restored = Post(taker->Url("/api/zavora/backup/restore"), ToJson(body));
    EXPECT_EQ(200, restored.status) << c.label << restored.body;
    // The favourites written on the maker must come back on the taker exactly.
    EXPECT_EQ(R"(["made","here"])", Favorites(*taker)) << c.label;
    // Both engines stop with exit code 0 before the next case starts two new ones.
    EXPECT_EQ(0, taker->Stop()) << c.label;
    EXPECT_EQ(0, maker->Stop()) << c.label;
  }
}

// Names beyond the system's ANSI code page ("Ł" is in none of the Western
// ones, "🎵" takes two UTF-16 units) in every place a folder comes from text: the data folder's
// variable, a music folder typed in the page and the tracks its scan finds,
// a backup folder. Each must reach the very file Linux sees by that name.
TEST_F(TwoEngines, FoldersNamedInAnyScriptAreReached) {
  // The root mixes Polish, German and an emoji, so every folder below it carries those characters.
  const fs::path root = config_.Path() / "Łódź Zürich ☕";
  const fs::path data = root / "dane", music = root / "Música 🎵", backups = root / "Kopie zapasowe";
  // Only the music folder is made here; the data and backup folders are left for the engine to
  // reach by name.
  fs::create_directories(music / "Ścieżki");
  const std::string audio(4096, 'a');
  WriteFileAtomically(music / "Ścieżki" / "Café – Łza.mp3", audio);

  EngineProcess::Options options;
  options.wine = true;
  options.env = {{"ZAVORA_DATA_DIR", data.string()}, {"HOME", config_.Path().string()},
                 {"XDG_CONFIG_HOME", config_.Path().string()}};
  auto engine = std::make_unique<EngineProcess>(options);
  fs::remove(engine->AppDir() / "ui" / "stations_seed.json");
  ASSERT_TRUE(engine->Start()) << engine->Output();
  // A favourite with non-ASCII characters in its id, read back after the restart.
  ASSERT_EQ(200, Post(engine->Url("/api/state/put"), R"({"section":"favorites","data":["st_pl_łódź"]})").status);
  // The database must land under the host folder named by ZAVORA_DATA_DIR.
  EXPECT_TRUE(fs::exists(data / "data" / "zavora_radio.sqlite3")) << engine->Output();

  json::object body;
  body["folder"] = music.string();
  HttpResult scan = Post(engine->Url("/api/media/scan-folder"), ToJson(body));
  json::object scanned = ParseObjectOrEmpty(scan.body);
  ASSERT_EQ(1, JsonInt(scanned, "count")) << scan.body;
  const json::value *tracks = JsonMember(scanned, "tracks");
  ASSERT_TRUE(tracks && tracks->is_array() && tracks->as_array().size() == 1) << scan.body;
  const json::object &track = tracks->as_array()[0].as_object();
  EXPECT_EQ("Café – Łza.mp3", JsonString(track, "fileName"));
  // The track id goes into the URL percent-encoded byte by byte, and the served bytes must be the
  // 4096 written.
  HttpResult file = Get(engine->Url("/api/media/local/" + PercentEncoded(JsonString(track, "id"))));
  EXPECT_EQ(200, file.status) << file.body;
  EXPECT_EQ(audio, file.body);

  json::object run;
  run["passphrase"] = "any script";
  run["localFolder"] = backups.string();
  HttpResult made = Post(engine->Url("/api/zavora/backup/run-now"), ToJson(run));
  ASSERT_EQ(200, made.status) << made.body;
  const fs::path archive = HostPath(JsonString(ParseObjectOrEmpty(made.body), "localPath"));
  // The archive must sit directly in the folder that was asked for.
  EXPECT_EQ(backups, archive.parent_path()) << made.body;
  EXPECT_TRUE(fs::exists(archive)) << archive;
  EXPECT_EQ(0, engine->Stop());

  // The same folder again after a restart: the favourite was kept there.
  auto again = std::make_unique<EngineProcess>(options);
  ASSERT_TRUE(again->Start()) << again->Output();
  // A second engine with the same options must read the favourite from the same data folder.
  EXPECT_EQ(R"(["st_pl_łódź"])", Favorites(*again));
  EXPECT_EQ(0, again->Stop());
}

}  // namespace
