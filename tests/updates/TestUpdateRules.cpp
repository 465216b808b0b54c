/*
 * Exercises the update rules from outside: the Windows apply script and the paths it refuses, the
 * host taken from an address, RSA signature checks under the update key, and installing a staged
 * update. InstallTest gives each test a temporary folder with an executable file and an updates
 * folder. Stage writes a binary, signs its name, platform, version and SHA-256, and saves the
 * staged record. Install then runs InstallStagedUpdate as running version 1.2.0 on linux-x64.
 */
#include "updates/StagedUpdate.hpp"
#include "updates/UpdateKey.hpp"
#include "updates/UpdateRules.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "support/TempDir.hpp"
#include "support/UpdateSigning.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

TEST(UpdateRules, WindowsApplyScript) {
  std::optional<std::string> script = WindowsApplyScript("C:\\Apps\\Zavora\\zavora-radio.exe",
                                                         "C:\\Apps\\Zavora\\updates\\zavora-radio_1.3.0_win64.bin");
  ASSERT_TRUE(script);
  // The script pauses with ping, keeps the old executable as .bak, moves the staged binary into
  // its place, starts it, then deletes itself through %~f0; every line ends in CR LF.
  EXPECT_EQ("@echo off\r\n"
            "ping 127.0.0.1 -n 3 > nul\r\n"
            "move /Y \"C:\\Apps\\Zavora\\zavora-radio.exe\" \"C:\\Apps\\Zavora\\zavora-radio.exe.bak\" > nul 2>&1\r\n"
            "move /Y \"C:\\Apps\\Zavora\\updates\\zavora-radio_1.3.0_win64.bin\" \"C:\\Apps\\Zavora\\zavora-radio.exe\" > nul\r\n"
            "start \"\" \"C:\\Apps\\Zavora\\zavora-radio.exe\"\r\n"
            "del \"%~f0\"\r\n",
            *script);
  // Quotes, percent and exclamation signs, a line break, caret, pipe, redirection and the empty
  // string must each be refused, whether given as the executable or the staged path.
  for (const char *hostile : {"C:\\a\" & calc & \"", "C:\\%PATH%\\x.exe", "C:\\a!x!\\b.exe", "C:\\a\r\nstart calc",
                              "C:\\a^b.exe", "C:\\a|b.exe", "C:\\a>b.exe", ""}) {
    EXPECT_FALSE(WindowsApplyScript(hostile, "C:\\x.bin")) << hostile;
    EXPECT_FALSE(WindowsApplyScript("C:\\x.exe", hostile)) << hostile;
  }
}

TEST(UpdateRules, HostOfAddress) {
  EXPECT_EQ("suite.zavoracode.example", HostOfAddress("https://suite.zavoracode.example"));
  EXPECT_EQ("127.0.0.1", HostOfAddress("http://127.0.0.1:8080/base"));
  EXPECT_EQ("h.example", HostOfAddress("https://user@h.example/x"));
}

TEST(UpdateKey, SignaturesVerifyOnlyUnderTheirKey) {
  const TestKeyPair &signer = SignerKeys(), &other = StrangerKeys();
  std::optional<RsaPublicKey> key = UpdateKeyFromPem(signer.PublicPem());
  ASSERT_TRUE(key);
  EXPECT_EQ(2048, key->Bits());
  const std::string message = ShellSignedMessage(Sha256Hex("shell"));
  const std::string good = signer.SignHex(message);
  // A 2048-bit key gives a 256-byte signature, which as hex is 2 × 256 = 512 characters; the
  // length cases below use 510 and 514.
  ASSERT_EQ(512u, good.size());

  std::string flipped = good;
  // Swaps the digit at index 100 between 0 and 1 (any other digit becomes 0), so exactly one hex
  // digit differs.
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  struct Case {
    const char *label;
    std::string message;
    std::string signature;
    bool verifies;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"good", message, good, true},
           {"upper-case hex", message, UpperAscii(good), true},
           {"other key", message, other.SignHex(message), false},
           {"other message", ShellSignedMessage(Sha256Hex("shell2")), good, false},
           {"one digit changed", message, flipped, false},
           {"too short", message, good.substr(0, 510), false},
           {"too long", message, good + "00", false},
           {"not hex", message, "zz" + good.substr(2), false},
           {"empty", message, "", false}})
    EXPECT_EQ(c.verifies, VerifyUpdateSignature(*key, c.message, c.signature)) << c.label;

  EXPECT_FALSE(UpdateKeyFromPem("not a key"));
  EXPECT_FALSE(UpdateKeyFromPem(TestKeyPair(1024).PublicPem()));  // too weak to trust
  EXPECT_TRUE(UpdateKeyFromPem(BuiltInUpdateKeyPem()));
}

namespace {

// An app folder with a stand-in "executable" and an update staged beside it.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() : exe_(dir_.Path() / "zavora-radio"), updates_(dir_.Path() / "updates") {
    fs::create_directories(updates_);
    WriteFileAtomically(exe_, "old engine");
    key_.emplace(*UpdateKeyFromPem(signer_.PublicPem()));
  }
  void Stage(const std::string &bytes, const std::string &version = "1.3.0", const TestKeyPair *by = nullptr) {
    // The file keeps its 1.3.0 name whatever version is passed, so only the signed and recorded
    // version differs between cases.
    WriteFileAtomically(updates_ / "zavora-radio_1.3.0_linux-x64.bin", bytes);
    const std::string sha = Sha256Hex(bytes);
    const std::string signature =
        (by ? *by : signer_).SignHex(BinarySignedMessage("zavora-radio", "linux-x64", version, sha));
    SaveStagedUpdate(updates_, StagedUpdate{"zavora-radio_1.3.0_linux-x64.bin", version, sha, signature});
  }
  InstallOutcome Install() {
    return InstallStagedUpdate(exe_, updates_, "zavora-radio", "linux-x64", "1.2.0", &*key_);
  }

  TempDir dir_;
  fs::path exe_;
  fs::path updates_;
  const TestKeyPair &signer_ = SignerKeys();
  std::optional<RsaPublicKey> key_;
};

}  // namespace

TEST_F(InstallTest, InstallsAVerifiedUpdateOnce) {
  Stage("new engine");
  ASSERT_TRUE(HasStagedUpdate(updates_));
  InstallOutcome outcome = Install();
  ASSERT_TRUE(outcome.installed) << outcome.error;
  EXPECT_EQ("new engine", ReadWholeFile(exe_).value_or(""));
  // The replaced executable stays beside it with a .bak suffix, which RestorePreviousExecutable
  // puts back below.
  EXPECT_EQ("old engine", ReadWholeFile(dir_.Path() / "zavora-radio.bak").value_or(""));
  struct stat st {};
  ASSERT_EQ(0, ::stat(exe_.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);
  // A successful install removes both the record and the binary, so the second Install finds
  // nothing.
  EXPECT_FALSE(HasStagedUpdate(updates_));
  EXPECT_FALSE(fs::exists(updates_ / "zavora-radio_1.3.0_linux-x64.bin"));
  EXPECT_FALSE(Install().installed);  // nothing staged any more

  ASSERT_TRUE(RestorePreviousExecutable(exe_));
  EXPECT_EQ("old engine", ReadWholeFile(exe_).value_or(""));
}

TEST_F(InstallTest, RefusesWhatDoesNotVerify) {
  const TestKeyPair &stranger = StrangerKeys();
  struct Case {
    const char *label;
    std::function<void()> stage;
  };
  // All cases share one fixture, so each refusal must also clear what was staged; otherwise the
  // next case could install the previous one's leftovers.
  for (const Case &c : std::initializer_list<Case>{
           {"changed after staging",
            [&] {
              Stage("new engine");
              WriteFileAtomically(updates_ / "zavora-radio_1.3.0_linux-x64.bin", "evil engine");
            }},
           {"signed by another key", [&] { Stage("new engine", "1.3.0", &stranger); }},
           // Signed, but not newer than the running 1.2.0.
           {"the running version", [&] { Stage("new engine", "v1.2.0"); }},
           {"an older version", [&] { Stage("new engine", "1.1.9"); }},
           {"version not plain", [&] { Stage("new engine", "1.3.0/../x"); }},
           {"record names a path", [&] {
              Stage("new engine");
              // Overwrites a correctly signed record with one whose file name climbs out of the
              // updates folder.
              WriteFileAtomically(updates_ / "staged_update.json", R"({"file":"../zavora-radio","version":"1.3.0"})");
            }}}) {
    c.stage();
    InstallOutcome outcome = Install();
    EXPECT_FALSE(outcome.installed) << c.label;
    EXPECT_FALSE(outcome.error.empty()) << c.label;
    EXPECT_EQ("old engine", ReadWholeFile(exe_).value_or("")) << c.label;
    EXPECT_FALSE(fs::exists(dir_.Path() / "zavora-radio.bak")) << c.label;
    EXPECT_FALSE(HasStagedUpdate(updates_)) << c.label;
  }
}
