// Team sync and updates: one cloud sync of the shipped catalogue's state
// document through the engine's own dispatch to a fake maker's service on
// 127.0.0.1, and the checks of a 20 MB staged executable (digest and
// signature, then the install that hashes while it copies).
// Prints figures; no pass or fail.
#include "BenchUtil.hpp"
#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "startup/Engine.hpp"
#include "suite/SuiteHelpers.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"
#include "support/UpdateSigning.hpp"
#include "updates/StagedUpdate.hpp"
#include "updates/UpdateKey.hpp"
#include "updates/UpdateRules.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace zavora;
using namespace zavora::bench;
namespace fs = std::filesystem;

namespace {

// Builds a throwaway app folder holding only the shipped catalogue seed, so the engine's state
// document is the catalogue as it ships.
void BenchCloudSync() {
  test::TempDir dir;
  const fs::path app = dir.Path() / "app";
  fs::create_directories(app / "ui");
  fs::copy_file(fs::path(ZAVORA_SOURCE_DIR) / "ui" / "stations_seed.json", app / "ui" / "stations_seed.json");

  test::TestHttpServer vendor;
  std::atomic<std::size_t> pushed_bytes{0};
  // The fake service keeps only the size of each push body it receives, so the figure printed
  // later is the size of the most recent push; it answers success with no queued actions.
  vendor.Route("/api/suite/zavora-radio/cloud-sync/push", [&](const test::TestHttpServer::Request &request) {
    pushed_bytes = request.body.size();
    return test::TestHttpServer::Reply{200, {}, R"({"ok":true,"queued_actions":[]})", {}};
  });
  ::setenv("ZAVORA_API_BASE", vendor.Url("").c_str(), 1);
  // Built after ZAVORA_API_BASE points at the fake service, so the engine's cloud push reaches
  // that local server.
  Engine engine(app, 19029);

  HttpRequest request;
  request.method = "POST";
  request.path = "/api/zavora/sync/cloud-now";
  // The room code and passkey are fixed bench values; this same request object is reused by the
  // timed runs below.
  request.body = R"({"syncRoomCode":"BENCH1","syncPasskey":"bench-pass"})";
  HttpResponse response;
  engine.HandleRequest(request, response);
  // One untimed push that must succeed; on any other status the function prints the status and
  // body and skips the remaining cloud figures, while main still runs the executable bench.
  if (response.status != 200) {
    std::printf("  cloud sync failed: %d %s\n", response.status, response.body.c_str());
    return;
  }
  HttpRequest state_request;
  state_request.method = "GET";
  state_request.path = "/api/state";
  HttpResponse state;
  // The state document is fetched only so that its size can be printed beside the push body's
  // size.
  engine.HandleRequest(state_request, state);

  std::printf("cloud sync with the shipped catalogue\n");
  std::printf("  state document %.2f MB, push body %.2f MB\n", double(state.body.size()) / 1e6,
              double(pushed_bytes.load()) / 1e6);
  // Each of the 10 timed runs repeats the same push with a fresh response, so pushed_bytes ends
  // holding the size of the last push.
  PrintTiming("POST /api/zavora/sync/cloud-now (one push)", Measure(10, [&] {
                HttpResponse r;
                engine.HandleRequest(request, r);
              }));
  PrintTiming("GET /api/zavora/sync/export", Measure(10, [&] {
                HttpRequest q;
                q.method = "GET";
                q.path = "/api/zavora/sync/export";
                HttpResponse r;
                engine.HandleRequest(q, r);
              }));
}

void BenchStagedExecutable() {
  test::TempDir dir;
  const fs::path updates = dir.Path() / "updates";
  const fs::path exe = dir.Path() / "zavora-radio";
  fs::create_directories(updates);
  // 20u << 20 is 20 × 1,048,576 = 20,971,520 bytes, the 20 MiB the heading names.
  std::string binary = RandomBytes(20u << 20);
  const std::string name = "zavora-radio_1.3.0_linux-x64.bin";
  const std::string sha = Sha256Hex(binary);
  test::TestKeyPair signer;
  // The signed message covers the app name, platform, version and digest, not the file bytes; the
  // timed check below recomputes the digest from the file on disk and rebuilds the same message.
  const std::string signature = signer.SignHex(BinarySignedMessage("zavora-radio", "linux-x64", "1.3.0", sha));
  // Parses the test signer's public PEM into the key that both the timed check and the installs
  // use.
  std::optional<RsaPublicKey> key = UpdateKeyFromPem(signer.PublicPem());

  std::printf("staged executable of 20 MiB\n");
  WriteFileAtomically(updates / name, binary);
  // Times a full read and hash of the staged file plus one signature check; a mismatch only prints
  // and does not stop the timing.
  PrintTiming("file digest and signature check", Measure(10, [&] {
                bool ok = FileSha256Hex(updates / name) == sha &&
                          VerifyUpdateSignature(*key, BinarySignedMessage("zavora-radio", "linux-x64", "1.3.0", sha),
                                                signature);
                if (!ok) std::printf("  verification failed\n");
              }));
  // Each install consumes its staged file: the staging is redone between
  // runs and kept out of the timing.
  std::vector<double> runs;
  // Five installs are timed by hand rather than through Measure, so that restaging falls outside
  // the timed span.
  for (int i = 0; i < 5; ++i) {
    // The target executable is reset to a three-byte placeholder before each install.
    WriteFileAtomically(exe, "old");
    WriteFileAtomically(updates / name, binary);
    // Records the staged file's name, version, digest and signature in the updates folder, where
    // InstallStagedUpdate, given no digest of its own, looks for them.
    SaveStagedUpdate(updates, StagedUpdate{name, "1.3.0", sha, signature});
    const auto start = std::chrono::steady_clock::now();
    // Installs as if the running version were 1.2.0, older than the staged 1.3.0.
    InstallOutcome outcome = InstallStagedUpdate(exe, updates, "zavora-radio", "linux-x64", "1.2.0", &*key);
    runs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!outcome.installed) std::printf("  install failed: %s\n", outcome.error.c_str());
  }
  // With 5 sorted runs, runs[5 / 2] = runs[2] is the median and runs[0] the fastest.
  std::sort(runs.begin(), runs.end());
  std::printf("  %-44s median %8.3f ms   best %8.3f ms\n", "install (re-hash while copying, rename)",
              runs[runs.size() / 2], runs[0]);
}

}  // namespace

int main() {
  BenchCloudSync();
  BenchStagedExecutable();
  return 0;
}
