#pragma once

#include "support/TestHttpServer.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zavora::test {

// A whole answer at once.
inline TestHttpServer::Reply Answer(int status, std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  TestHttpServer::Reply reply;
  reply.status = status;
  reply.headers = std::move(headers);
  reply.body = std::move(body);
  return reply;
}

// Station hosts on 127.0.0.1: audio that keeps coming, a dead path, one that
// hangs for `hang_ms` before answering, redirects, playlists and a web page.
inline void AddStationRoutes(TestHttpServer &server, int hang_ms = 1500) {
  using Reply = TestHttpServer::Reply;
  server.Route("/live", [](const TestHttpServer::Request &) {
    Reply reply;
    reply.headers = {{"Content-Type", "audio/mpeg"}};
    // Sends 4096-byte chunks of 'a' while fewer than 1 MiB (1u << 20) have gone out, which is 256
    // chunks, then returns an empty string.
    reply.stream = [](std::uint64_t sent) { return sent < (1u << 20) ? std::string(4096, 'a') : std::string(); };
    return reply;
  });
  server.Route("/short", [](const TestHttpServer::Request &) {
    return Answer(200, {{"Content-Type", "audio/aac"}}, std::string(300, 'b'));
  });
  server.Route("/gone", [](const TestHttpServer::Request &) { return Answer(404, {}, "not here"); });
  // hang_ms is captured by value; the default of 1500 ms outlasts a 700 ms check limit.
  server.Route("/hang", [hang_ms](const TestHttpServer::Request &) {
    std::this_thread::sleep_for(std::chrono::milliseconds(hang_ms));
    return Answer(200, {{"Content-Type", "audio/mpeg"}}, "late");
  });
  server.Route("/page", [](const TestHttpServer::Request &) {
    return Answer(200, {{"Content-Type", "text/html; charset=utf-8"}}, "<!doctype html><html><body>Listen live!</body></html>");
  });
  // Copied into each lambda below by value, because the routes are called after this function has
  // returned.
  const std::string base = server.Url("/");
  server.Route("/moved", [base](const TestHttpServer::Request &) { return Answer(301, {{"Location", base + "live"}}, ""); });
  server.Route("/moved-dead", [base](const TestHttpServer::Request &) { return Answer(308, {{"Location", base + "gone"}}, ""); });
  // Same target as /moved, but 302 is a temporary redirect, and the check tests expect it to be
  // reported as live rather than moved.
  server.Route("/balanced", [base](const TestHttpServer::Request &) { return Answer(302, {{"Location", base + "live"}}, ""); });
  // The first entry is the 404 route and the second the live one, so a reader must go on past a
  // dead entry.
  server.Route("/list.pls", [base](const TestHttpServer::Request &) {
    return Answer(200, {{"Content-Type", "audio/x-scpls"}}, "[playlist]\nFile1=" + base + "gone\nFile2=" + base + "live\nNumberOfEntries=2\n");
  });
  server.Route("/dead.m3u", [base](const TestHttpServer::Request &) {
    return Answer(200, {{"Content-Type", "audio/x-mpegurl"}}, "#EXTM3U\n" + base + "gone\n");
  });
  server.Route("/hls.m3u8", [](const TestHttpServer::Request &) {
    return Answer(200, {{"Content-Type", "application/vnd.apple.mpegurl"}}, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n");
  });
}

}  // namespace zavora::test
