// zavora-windows-selftest.exe: the Windows forms of outside/ driven from the
// command line, so that the Linux tests (tests/windows/TestWindowsBuild.cpp)
// run them under Wine and compare each answer with the Linux build's own.
// Binary values go in and out as hex; one "name=value" line per answer.
//
//   digests HEX                      SHA-256, MD5, HMAC-SHA256 (key "key"),
//                                    Base64 and back, SHA-256 of padded blocks
//   gcm KEY NONCE AAD PLAIN          sealed=HEX
//   gcm-open KEY NONCE AAD SEALED    plain=HEX, or plain=mismatch
//   verify PEM-FILE MESSAGE SIG      verify=yes|no, bits=N (or error=...)
//   seal PASSWORD SALT IV IN OUT     the backup container of IN in OUT
//   open PASSWORD IN OUT             the plaintext of container IN in OUT
//   get URL MAX-BYTES FOLLOW [CA]    status, ok, security, too_large, type,
//                                    body=HEX (CA: a PEM file trusted too)
//   stream URL TIMEOUT STOP MAX LOW-SPEED STOP-MS
//                                    a stream transfer (accept_icy, redirects):
//                                    status, ok, too_large, timed_out,
//                                    stopped, failure, type, url,
//                                    headers=HEX ("|" between lines),
//                                    body=HEX (its first STOP bytes; STOP 0:
//                                    never stopped)
//   random                           two 32-byte values
//   --headless ...                   started as the engine would be (a staged
//                                    update's stand-in): writes its arguments
//                                    to restarted.txt beside itself
#include "backup/BackupCipher.hpp"
#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "outside/HttpTransfer.hpp"
#include "outside/RsaPublicKey.hpp"
#include "outside/windows/WideText.hpp"
#include "StreamProbe.hpp"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

using namespace zavora;

namespace {

std::string Unhex(const std::string &hex) {
  if (hex == "-") return {};
  auto bytes = HexDecode(hex);
  if (!bytes) throw std::runtime_error("not hex: " + hex);
  return *bytes;
}

void Say(const std::string &name, const std::string &value) { std::printf("%s=%s\n", name.c_str(), value.c_str()); }

std::string PaddedSha256(std::string_view message) {
  // The message with SHA-256's padding, laid out as the backup keystream
  // lays out its blocks.
  std::string blocks(message);
  blocks += char(0x80);
  while (blocks.size() % 64 != 56) blocks += '\0';
  const std::uint64_t bits = std::uint64_t(message.size()) * 8;
  for (int i = 7; i >= 0; --i) blocks += char((bits >> (8 * i)) & 0xff);
  unsigned char out[32];
  Sha256Blocks(std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(blocks.data()), blocks.size()),
               std::span<unsigned char, 32>(out));
  return HexEncode(std::string_view(reinterpret_cast<const char *>(out), 32));
}

int Run(const std::vector<std::string> &args) {
  const std::string &command = args.at(0);
  if (command == "--headless") {
    std::string line;
    for (const std::string &arg : args) line += (line.empty() ? "" : " ") + arg;
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    WriteFileAtomically(std::filesystem::path(std::wstring(self, length)).parent_path() / "restarted.txt",
                        line + "\n");
    return 0;
  }
  if (command == "digests") {
    const std::string input = Unhex(args.at(1));
    Say("sha256", Sha256Hex(input));
    Say("md5", Md5Hex(input));
    DigestContext running(DigestAlgorithm::kSha256);
    running.Update(input.substr(0, input.size() / 2));
    running.Update(input.substr(input.size() / 2));
    Say("sha256_parts", HexEncode(running.Final()));
    running.Update(input);
    Say("sha256_again", HexEncode(running.Final()));
    HmacSha256Context hmac("key");
    hmac.Update(input);
    Say("hmac", HexEncode(hmac.Final()));
    HmacSha256Context empty_key("");
    empty_key.Update(input);
    Say("hmac_empty_key", HexEncode(empty_key.Final()));
    const std::string base64 = Base64Encode(input);
    Say("base64", base64);
    auto back = Base64Decode(base64);
    Say("base64_back", back ? HexEncode(*back) : "refused");
    Say("blocks", PaddedSha256(input));
    return 0;
  }
  if (command == "gcm" || command == "gcm-open") {
    Aes256Gcm gcm;
    if (command == "gcm") {
      Say("sealed", HexEncode(gcm.Seal(Unhex(args.at(1)), Unhex(args.at(2)), Unhex(args.at(3)), Unhex(args.at(4)))));
    } else {
      auto plain = gcm.Open(Unhex(args.at(1)), Unhex(args.at(2)), Unhex(args.at(3)), Unhex(args.at(4)));
      Say("plain", plain ? HexEncode(*plain) : "mismatch");
    }
    return 0;
  }
  if (command == "verify") {
    auto pem = ReadWholeFile(std::filesystem::path(Utf8ToWide(args.at(1))));
    RsaPublicKey key = RsaPublicKey::FromPem(pem.value_or(""));
    Say("bits", std::to_string(key.Bits()));
    Say("verify", key.VerifySha256(Unhex(args.at(2)), Unhex(args.at(3))) ? "yes" : "no");
    return 0;
  }
  if (command == "seal" || command == "open") {
    auto input = ReadWholeFile(std::filesystem::path(Utf8ToWide(args.at(command == "seal" ? 4 : 2))));
    if (!input) throw std::runtime_error("cannot read the input");
    const std::filesystem::path out(Utf8ToWide(args.at(command == "seal" ? 5 : 3)));
    if (command == "seal") {
      WriteFileAtomically(out, SealBackupWith(*input, args.at(1), Unhex(args.at(2)), Unhex(args.at(3))));
    } else {
      BackupOpenResult opened = OpenBackup(*input, args.at(1));
      if (!opened.ok) {
        Say("error", opened.error);
        return 0;
      }
      WriteFileAtomically(out, opened.plaintext);
    }
    Say("done", "yes");
    return 0;
  }
  if (command == "get") {
    TransferRequest request;
    request.url = args.at(1);
    request.max_bytes = std::stoull(args.at(2));
    request.follow_redirects = args.at(3) == "1";
    request.timeout_ms = 5000;
    request.headers = {"X-Test: selftest"};
    if (args.size() > 4) request.ca_file = args.at(4);
    TransferResult result = Transfer(request);
    Say("status", std::to_string(result.status));
    Say("ok", result.ok ? "yes" : "no");
    Say("security", result.failure == TransferFailure::kSecurity ? "yes" : "no");
    Say("reason", result.error);
    Say("too_large", result.too_large ? "yes" : "no");
    Say("type", result.content_type);
    Say("body", HexEncode(result.body));
    return 0;
  }
  if (command == "stream") {
    for (const auto &[name, value] :
         StreamProbe(args.at(1), std::stol(args.at(2)), std::stoull(args.at(3)), std::stoull(args.at(4)),
                     std::stol(args.at(5)), std::stol(args.at(6))))
      Say(name, value);
    return 0;
  }
  if (command == "random") {
    Say("a", HexEncode(RandomBytes(32)));
    Say("b", HexEncode(RandomBytes(32)));
    return 0;
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(WideToUtf8(argv[i]));
  if (args.empty()) return 2;
  try {
    return Run(args);
  } catch (const std::exception &error) {
    Say("error", error.what());
    return 1;
  }
}
