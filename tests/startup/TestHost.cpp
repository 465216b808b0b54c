/*
 * Tests the startup helpers that read the command line, environment variables and the network
 * before the engine runs. They cover when a run counts as headless, which port is parsed from an
 * address or a variable, and how a base address is moved to the first listening port. They also
 * cover when listening stays on loopback and which data folder and self-update choice an app
 * folder gets. The folder test changes process-wide state (environment and working folder) and
 * puts it back before it ends.
 */
#include "startup/Host.hpp"

#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace zavora;

// A switch counts in any letter case and with surrounding whitespace, and in any position among
// the arguments. A switch carrying a value such as "--headless=1" does not count. The variable
// must be exactly "1", with no spaces and no other true-like word.
TEST(Host, HeadlessSwitchesAndVariable) {
  struct Case {
    std::vector<std::string> args;
    const char *env;
    bool headless;
  };
  for (const Case &c : std::initializer_list<Case>{
           {{"--HEADLESS"}, nullptr, true},
           {{"  --Server-Only\t"}, nullptr, true},
           {{"x", "--headless-server"}, nullptr, true},
           {{"--headless=1"}, nullptr, false},
           {{}, "1", true},
           {{}, " 1", false},
           {{}, "1 ", false},
           {{}, "true", false},
           {{}, nullptr, false}}) {
    // The label shows only the first argument and the variable, which is enough to tell these
    // cases apart.
    EXPECT_EQ(c.headless, IsHeadless(c.args, c.env)) << (c.args.empty() ? "" : c.args[0]) << (c.env ? c.env : "");
  }
}

// 19000 is the fallback passed in: it is returned for no port, port 0, a port past 65535, a
// non-numeric port and an empty address. Spaces around the digits are tolerated (" 81 " gives 81),
// and an address without a scheme still yields its port.
TEST(Host, PortFromUrlTable) {
  struct Case {
    const char *address;
    int port;
  };
  for (const Case &c : std::initializer_list<Case>{{"http://127.0.0.1:19030/", 19030},
                                                   {"http://127.0.0.1/", 19000},
                                                   {"127.0.0.1:8080", 8080},
                                                   {"http://h: 81 /x", 81},
                                                   {"http://h:0/", 19000},
                                                   {"http://h:65536/", 19000},
                                                   {"http://h:abc/", 19000},
                                                   {"", 19000}}) {
    EXPECT_EQ(c.port, PortFromUrl(c.address, 19000)) << c.address;
  }
}

// Only base+3 listens, so the expected answer shows WaitForServer stepping past base, base+1 and
// base+2 to the first port that accepts, and rewriting the address with that port.
TEST(Host, WaitForServerFindsTheFirstPortThatAccepts) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int base = 0;
  // Find a port p with p free and p+3 bindable.
  for (int attempt = 0; attempt < 50 && base == 0; ++attempt) {
    // p is skipped when p+3 could overflow the 16-bit port range. The same unbound socket is
    // retried with a new port on each failed bind, up to 50 times.
    int p = test::FreePort();
    if (p > 65500) continue;
    addr.sin_port = htons(std::uint16_t(p + 3));
    if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) base = p;
  }
  ASSERT_NE(0, base);
  ASSERT_EQ(0, ::listen(listener, 4));
  // listen is needed as well as bind: a port that is only bound does not accept connections.
  EXPECT_EQ(LocalAddress(std::uint16_t(base + 3)), WaitForServer(LocalAddress(std::uint16_t(base)), 500));
  ::close(listener);
  // With nothing listening at port 1, the address comes back unchanged, path included.
  EXPECT_EQ("http://127.0.0.1:1/x", WaitForServer("http://127.0.0.1:1/x", 80));
}

// 19029 is the default for an unset variable, for "0" and for text that is not a number.
TEST(Host, ConfiguredPort) {
  EXPECT_EQ(19029, ConfiguredPort(nullptr));
  EXPECT_EQ(20000, ConfiguredPort("20000"));
  EXPECT_EQ(19029, ConfiguredPort("0"));
  EXPECT_EQ(19029, ConfiguredPort("port"));
}

// An unset or blank variable follows lan_access: loopback only when LAN access is off. "loopback"
// and "all" win over lan_access in any letter case and with whitespace around them. Any other
// value, addresses included, throws invalid_argument.
TEST(Host, ListenOnLoopbackOnly) {
  struct Case {
    const char *env;
    bool lan_access;
    bool loopback_only;
  };
  for (const Case &c : std::initializer_list<Case>{
           {nullptr, true, false},
           {nullptr, false, true},
           {"", false, true},
           {"  ", true, false},
           {"loopback", true, true},
           {" LOOPBACK\t", true, true},
           {"all", false, false},
           {"All", true, false},
       }) {
    EXPECT_EQ(c.loopback_only, zavora::ListenOnLoopbackOnly(c.env, c.lan_access))
        << (c.env ? c.env : "(unset)") << " " << c.lan_access;
  }
  for (const char *bad : {"lan", "127.0.0.1", "0.0.0.0", "none"})
    EXPECT_THROW(zavora::ListenOnLoopbackOnly(bad, true), std::invalid_argument) << bad;
}

// The environment and the package's mark reach the folder choice.
TEST(Host, AppFoldersFromTheEnvironmentAndThePackagesMark) {
  test::TempDir dir;
  const std::filesystem::path app = dir.Path() / "app";
  std::filesystem::create_directories(app);
  // Put back for the tests after this one.
  struct Restore {
    std::string name;
    std::optional<std::string> value;
    // Each saved variable is set back if it had a value and unset if it had none; this runs when
    // the three Restore objects leave scope at the end of the test.
    ~Restore() { value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str()); }
  };
  const auto saved = [](const char *name) {
    const char *value = std::getenv(name);
    return Restore{name, value ? std::optional<std::string>(value) : std::nullopt};
  };
  // The values are saved before any setenv below, so the destructors bring back what the process
  // had before the test.
  const Restore home = saved("HOME"), xdg = saved("XDG_DATA_HOME"), data_dir = saved("ZAVORA_DATA_DIR");
  ::setenv("HOME", (dir.Path() / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", "", 1);
  ::unsetenv("ZAVORA_DATA_DIR");
  // With no mark file and no ZAVORA_DATA_DIR, the data stays in the app folder and self-update is
  // on.
  AppFolders own = FindAppFolders(app);
  EXPECT_EQ(app, own.data_root);
  EXPECT_TRUE(own.self_update);

  // The mark file alone moves the data to HOME/.local/share/zavora-radio and turns self-update
  // off. HOME is used because XDG_DATA_HOME was set to empty.
  std::ofstream(app / "installed-by-package") << "mark";
  AppFolders packaged = FindAppFolders(app);
  EXPECT_EQ(dir.Path() / "home/.local/share/zavora-radio", packaged.data_root);
  EXPECT_FALSE(packaged.self_update);

  // A relative ZAVORA_DATA_DIR is taken from the working folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  ::setenv("ZAVORA_DATA_DIR", " state ", 1);
  // " state " is trimmed and resolved against the working folder, giving dir/state. The mark file
  // from above is still present here.
  AppFolders named = FindAppFolders(app);
  // The working folder is put back before the checks, so a failing EXPECT cannot leave the rest of
  // the run in the temporary folder.
  std::filesystem::current_path(before);
  ::unsetenv("ZAVORA_DATA_DIR");
  EXPECT_EQ(dir.Path() / "state", named.data_root);
  EXPECT_FALSE(named.self_update);
}
