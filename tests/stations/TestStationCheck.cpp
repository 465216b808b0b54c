/*
 * Drives CheckStation, CheckStations and PlainFailure against the routes from StationServers.hpp
 * and against addresses that cannot be reached. Every case uses the short limits from FastOptions,
 * so the /hang route, which sleeps longer than the 700 ms limit, counts as dead. The stop test
 * instead sets a long limit and ends the check through its third argument.
 */
#include "stations/StationCheck.hpp"

#include "stations/StationServers.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

namespace zavora {
namespace {

// 700 ms in total and 500 ms to connect keep each check short; 700 ms shows up in the reason as
// "0.7 seconds".
CheckOptions FastOptions() {
  CheckOptions options;
  options.time_limit_ms = 700;
  options.connect_limit_ms = 500;
  return options;
}

TEST(StationCheck, TellsLiveDeadAndMovedStationsApart) {
  test::TestHttpServer server;
  test::AddStationRoutes(server);
  struct Case {
    const char *path;
    StationHealth health;
    const char *reason;      // part of it, for dead ones
    const char *new_path;    // redirected: where to
    const char *stream_path; // live: what answered
  };
  for (const Case &c : std::initializer_list<Case>{
           {"live", StationHealth::kLive, "", "", "live"},
           {"short", StationHealth::kLive, "", "", "short"},
           {"gone", StationHealth::kDead, "The station is no longer at this address (HTTP 404).", "", ""},
           {"hang", StationHealth::kDead, "The station did not answer within 0.7 seconds.", "", ""},
           {"page", StationHealth::kDead, "web page", "", ""},
           {"moved", StationHealth::kRedirected, "", "live", "live"},
           {"moved-dead", StationHealth::kDead, "HTTP 404", "", ""},
           {"balanced", StationHealth::kLive, "", "", "live"},
           {"list.pls", StationHealth::kLive, "", "", "live"},
           {"dead.m3u", StationHealth::kDead, "None of the playlist's streams answers", "", ""},
           {"hls.m3u8", StationHealth::kLive, "", "", "hls.m3u8"},
       }) {
    CheckOutcome o = CheckStation(server.Url(std::string("/") + c.path), FastOptions());
    // Health is compared by name so that a failure prints readable values. The reason only has to
    // contain c.reason, and an empty c.reason matches any reason because find("") returns 0.
    EXPECT_EQ(StationHealthName(c.health), StationHealthName(o.health)) << c.path << ": " << o.reason;
    EXPECT_NE(std::string::npos, o.reason.find(c.reason)) << c.path << ": " << o.reason;
    // An empty expected path means new_url must be empty. /moved (301) reports /live as new_url,
    // while /balanced (302) does not.
    EXPECT_EQ(*c.new_path ? server.Url(std::string("/") + c.new_path) : "", o.new_url) << c.path;
    EXPECT_EQ(*c.stream_path ? server.Url(std::string("/") + c.stream_path) : "", o.stream_url) << c.path;
  }
}

TEST(StationCheck, UnreachableAndNonWebAddressesAreDead) {
  int closed_port;
  {
    // This server is destroyed when the block ends, leaving a port number that is taken to be
    // closed, so the connection is refused.
    test::TestHttpServer gone;
    closed_port = gone.Port();
  }
  CheckOutcome refused = CheckStation("http://127.0.0.1:" + std::to_string(closed_port) + "/x", FastOptions());
  EXPECT_EQ(StationHealth::kDead, refused.health);
  EXPECT_EQ("The station's server is not taking connections.", refused.reason);
  EXPECT_FALSE(refused.name_not_found);
  // The reserved .invalid domain never resolves, which sets name_not_found; the refused connection
  // above leaves it false.
  CheckOutcome unknown = CheckStation("http://no-such-station.invalid/live", FastOptions());
  EXPECT_EQ(StationHealth::kDead, unknown.health);
  EXPECT_EQ("The station's server name could not be found.", unknown.reason);
  EXPECT_TRUE(unknown.name_not_found);
  // A file: address is reported dead rather than read.
  EXPECT_EQ(StationHealth::kDead, CheckStation("file:///etc/passwd", FastOptions()).health);
}

TEST(StationCheck, ManyAtOnceKeepTheirOrder) {
  test::TestHttpServer server;
  // 900 ms still exceeds the 700 ms limit, so every address with i % 3 == 2 is dead as well; only
  // i % 3 == 0 is live.
  test::AddStationRoutes(server, 900);
  std::vector<std::string> urls;
  std::vector<StationHealth> expected;
  for (int i = 0; i < 24; ++i) {
    const char *path = i % 3 == 0 ? "/live" : i % 3 == 1 ? "/gone" : "/hang";
    urls.push_back(server.Url(path));
    expected.push_back(i % 3 == 0 ? StationHealth::kLive : StationHealth::kDead);
  }
  // Outcomes must come back in the order of urls, whatever order the checks finish in; an empty
  // input yields an empty result.
  std::vector<CheckOutcome> outcomes = CheckStations(urls, FastOptions());
  ASSERT_EQ(urls.size(), outcomes.size());
  for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(expected[i], outcomes[i].health) << i << " " << urls[i];
  EXPECT_TRUE(CheckStations({}, FastOptions()).empty());
}

TEST(StationCheck, StopEndsAHangingCheckAtOnce) {
  test::TestHttpServer server;
  test::AddStationRoutes(server, 1500);
  CheckOptions options;
  options.time_limit_ms = 20000;
  auto started = std::chrono::steady_clock::now();
  // The predicate turns true 200 ms after the start, before the 1.5 s hang ends. The outcome is
  // expected to be dead and to arrive within 5 s, well under the 20 s limit.
  CheckOutcome o = CheckStation(server.Url("/hang"), options, [&] {
    return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(200);
  });
  EXPECT_EQ(StationHealth::kDead, o.health);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Each way a transfer can fail, in the words the listener reads.
TEST(StationCheck, FailuresInPlainWords) {
  struct Case {
    long status;
    TransferFailure failure;
    bool timed_out;
    const char *reason;
  };
  for (const Case &c : std::initializer_list<Case>{
           {404, TransferFailure::kNone, false, "The station is no longer at this address (HTTP 404)."},
           {410, TransferFailure::kNone, false, "The station is no longer at this address (HTTP 410)."},
           {403, TransferFailure::kNone, false, "The station does not let listeners in from here (HTTP 403)."},
           {400, TransferFailure::kNone, false, "The station refused the request (HTTP 400)."},
           {503, TransferFailure::kNone, false, "The station's server has a problem (HTTP 503)."},
           {0, TransferFailure::kTimedOut, true, "The station did not answer within 6 seconds."},
           {0, TransferFailure::kNameLookup, false, "The station's server name could not be found."},
           {0, TransferFailure::kRefused, false, "The station's server is not taking connections."},
           {0, TransferFailure::kReset, false, "The connection was cut before the station sent anything."},
           {0, TransferFailure::kSecurity, false, "The station's secure connection could not be verified."},
           {0, TransferFailure::kOther, false, "The station could not be reached."},
       }) {
    // Only status, failure and timed_out are set. A limit of 6000 ms appears as "6 seconds". 404
    // and 410 share one wording, 403 has its own, 400 falls to "refused the request" and 503 to a
    // server problem.
    TransferResult result;
    result.status = c.status;
    result.failure = c.failure;
    result.timed_out = c.timed_out;
    EXPECT_EQ(c.reason, PlainFailure(result, 6000)) << c.status << " " << int(c.failure);
  }
}

}  // namespace
}  // namespace zavora
