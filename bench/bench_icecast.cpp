// The engine's stream relay beside icecast2 relaying the same station to the
// same listeners. ffmpeg feeds a 320 kbit/s MP3 (a tone) to a master
// icecast2 on 127.0.0.1; the engine relays the master's mount
// (/api/media/relay?url=...) and a second icecast2 in relay mode relays it
// too. For 1, 10 and 50 listeners on each, one after the other: CPU time of
// the relaying process per listener-second, the ratio engine / icecast2, the
// resident memory each listener adds, and the slowest listener's rate.
// ZAVORA_BENCH_SECONDS sets each measured run (default 20 s).
#include "EngineFigures.hpp"
#include "RelayListeners.hpp"
#include "outside/Process.hpp"
#include "support/BackgroundProcess.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace zavora;
using namespace std::chrono_literals;

namespace {

using bench::Listeners;
using bench::RssMiB;

constexpr const char *kMount = "/live";
constexpr const char *kSourcePassword = "bench-source";

// Time on a processor of the process's threads, in seconds, to the
// nanosecond (the scheduler's own count; /proc/<pid>/stat counts in clock
// ticks, too coarse for one listener). Threads that end are not counted:
// while a run is measured, neither process starts or ends any.
double ThreadsCpuSeconds(pid_t pid) {
  double total = 0;
  for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total / 1e9;
}

// An icecast2 configuration on 127.0.0.1:`port`, logs in `dir`; with
// `relay_from` a relay of the master's mount on that port.
std::string IcecastConfig(const std::filesystem::path &dir, int port, int relay_from) {
  std::string relay;
  if (relay_from)
    relay = "<relay><server>127.0.0.1</server><port>" + std::to_string(relay_from) + "</port><mount>" + kMount +
            "</mount><local-mount>" + kMount +
            "</local-mount><on-demand>0</on-demand><relay-shoutcast-metadata>1</relay-shoutcast-metadata></relay>";
  // Icecast refuses to run as root unless it changes to its own account.
  std::string owner =
      getuid() == 0 ? "<changeowner><user>icecast2</user><group>icecast</group></changeowner>" : "";
  return "<icecast><limits><clients>256</clients><sources>4</sources><burst-size>65536</burst-size></limits>"
         "<authentication><source-password>" + std::string(kSourcePassword) +
         "</source-password><relay-password>bench-relay</relay-password><admin-user>admin</admin-user>"
         "<admin-password>bench-admin</admin-password></authentication>"
         "<hostname>127.0.0.1</hostname><listen-socket><port>" + std::to_string(port) +
         "</port><bind-address>127.0.0.1</bind-address></listen-socket>" + relay +
         "<fileserve>0</fileserve><paths><basedir>/usr/share/icecast2</basedir><logdir>" + dir.string() +
         "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>"
         "</paths><logging><accesslog>access-" + std::to_string(port) + ".log</accesslog><errorlog>error-" +
         std::to_string(port) + ".log</errorlog><loglevel>2</loglevel></logging><security><chroot>0</chroot>" +
         owner + "</security></icecast>";
}

std::unique_ptr<test::Background> StartIcecast(const std::filesystem::path &dir, int port, int relay_from) {
  const std::filesystem::path conf = dir / ("icecast-" + std::to_string(port) + ".xml");
  std::ofstream(conf) << IcecastConfig(dir, port, relay_from);
  return std::make_unique<test::Background>(std::vector<std::string>{"icecast2", "-c", conf.string()});
}

// Waits until the mount on 127.0.0.1:`port` sends audio (it has its source).
bool WaitForMount(int port) {
  for (int i = 0; i < 100; ++i) {
    {
      Listeners probe(port, kMount, 1);
      std::this_thread::sleep_for(300ms);
      if (probe.Max() > 1000) return true;
    }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

struct Figures {
  double cpu_per_listener_second = 0;  // seconds
  double kib_per_listener = 0;
  double slowest_kbit = 0;
};

Figures Measure(pid_t pid, int port, const std::string &target, int count, int seconds) {
  double rss_before = RssMiB(pid);
  Listeners listeners(port, target, count);
  std::this_thread::sleep_for(3s);  // connected, the joining burst sent
  double cpu_before = ThreadsCpuSeconds(pid);
  std::uint64_t low_before = listeners.Min();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  Figures f;
  f.cpu_per_listener_second = (ThreadsCpuSeconds(pid) - cpu_before) / (double(count) * seconds);
  f.slowest_kbit = double(listeners.Min() - low_before) * 8 / 1000 / seconds;
  f.kib_per_listener = (RssMiB(pid) - rss_before) * 1024 / count;
  return f;
}

}  // namespace

int main() {
  int seconds = 20;
  if (const char *text = std::getenv("ZAVORA_BENCH_SECONDS")) seconds = std::max(5, std::atoi(text));
  if (!FindProgram("icecast2") || !FindProgram("ffmpeg")) {
    std::printf("icecast2 or ffmpeg is not installed (make bench installs them)\n");
    return 0;
  }
  test::TempDir dir;
  if (getuid() == 0) {
    // icecast2 writes its logs as its own account.
    if (passwd *account = getpwnam("icecast2")) {
      if (::chown(dir.Path().c_str(), account->pw_uid, account->pw_gid) != 0) std::perror("chown");
    }
  }
  const int master_port = test::FreePort();
  const int relay_port = test::FreePort();
  auto master = StartIcecast(dir.Path(), master_port, 0);
  std::this_thread::sleep_for(500ms);
  const std::string source = "http://127.0.0.1:" + std::to_string(master_port) + kMount;
  test::Background ffmpeg({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "320k",
                "-content_type", "audio/mpeg", "-f", "mp3",
                "icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" + std::to_string(master_port) +
                    kMount});
  if (!WaitForMount(master_port)) {
    std::printf("the master icecast2 got no source (logs in %s)\n", dir.Path().c_str());
    return 1;
  }
  auto relay = StartIcecast(dir.Path(), relay_port, master_port);
  if (!WaitForMount(relay_port)) {
    std::printf("the relaying icecast2 does not relay (logs in %s)\n", dir.Path().c_str());
    return 1;
  }
  test::EngineProcess engine;
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  if (!engine.Start()) {
    std::printf("engine did not start: %s\n", engine.Output().c_str());
    return 1;
  }
  const pid_t engine_pid = bench::EnginePid(engine);
  const std::string engine_target = "/api/media/relay?url=" + source;

  std::printf("One 320 kbit/s MP3 station relayed, engine beside icecast2 in relay mode (%d s per run):\n", seconds);
  std::printf("  %-9s %-34s %-34s %s\n", "listeners", "engine: CPU/listener-s, memory", "icecast2: CPU/listener-s, memory",
              "ratio");
  for (int count : {1, 10, 50}) {
    Figures ours = Measure(engine_pid, engine.Port(), engine_target, count, seconds);
    Figures theirs = Measure(relay->Pid(), relay_port, kMount, count, seconds);
    std::printf("  %-9d %7.1f us %7.0f KiB %6.0f kbit/s   %7.1f us %7.0f KiB %6.0f kbit/s   %.2f\n", count,
                ours.cpu_per_listener_second * 1e6, ours.kib_per_listener, ours.slowest_kbit,
                theirs.cpu_per_listener_second * 1e6, theirs.kib_per_listener, theirs.slowest_kbit,
                theirs.cpu_per_listener_second > 0 ? ours.cpu_per_listener_second / theirs.cpu_per_listener_second
                                                   : 0.0);
  }
  std::printf("  (memory: resident memory the listeners add, per listener; kbit/s: the slowest listener)\n");
  engine.Stop();
  return 0;
}
