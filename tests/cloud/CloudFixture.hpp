/*
 * Runs the cloud service inside the test process. Each fixture opens a store, a context whose
 * clock reads now_, and a server, then hands hand-built requests straight to the server's request
 * handler and gathers each reply into an Answer. Open destroys the server, context and store in
 * that order before building new ones, so a test can reopen with other settings over the same
 * temporary folder and data. Call splits the target into path and query, drains a streamed body
 * when the response has a reader, and parses the body as a JSON object when the content type says
 * JSON.
 */
#pragma once

// A service in the test's own process: a store (SQLite in a temporary folder,
// or PostgreSQL given database_url_) and the server's request handling,
// called without a socket.
#include "cloud/CloudServer.hpp"
#include "cloud/PgCloudStore.hpp"
#include "cloud/SqliteCloudStore.hpp"
#include "common/Json.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zavora::cloud::test {

// A reply as a test sees it: status, whole body, headers, and the body parsed as a JSON object,
// left empty unless the content type was JSON.
struct Answer {
  int status = 0;
  std::string body;
  HttpHeaders headers;
  json::object json;
  // Compares names byte by byte with ASCII case folded and returns the first match's value; a
  // missing header and a present but empty one both give an empty string.
  std::string Header(std::string_view name) const {
    for (const auto &[key, value] : headers)
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          }))
        return value;
    return {};
  }
};

class CloudFixture : public ::testing::Test {
 protected:
  // The constructor already opens with the default test settings, so a derived fixture that calls
  // Open again replaces this first service.
  CloudFixture() { Open(); }

  // Cheap hashes: the tests check the rules, not the cost.
  static CloudSettings TestSettings(const std::filesystem::path &data) {
    CloudSettings settings;
    settings.data_dir = data;
    settings.hash_cost = ScryptCost{1024, 8, 1};
    return settings;
  }

  void Open(CloudSettings settings) {
    // The server is built from *context_ and the context from *store_, so they are released newest
    // first, before the store they refer to.
    server_.reset();
    context_.reset();
    store_.reset();
    // With database_url_ empty the SQLite file sits at a fixed path in dir_, so reopening with new
    // settings keeps all data written so far.
    if (database_url_.empty()) store_ = std::make_unique<SqliteCloudStore>(dir_.Path() / "cloud.db");
    else store_ = std::make_unique<PgCloudStore>(database_url_);
    // The lambda reads now_ on each call, so a test moves the clock by changing now_ without
    // reopening.
    context_ = std::make_unique<CloudContext>(*store_, std::move(settings), [this] { return now_; });
    server_ = std::make_unique<CloudServer>(*context_, "http://cloud.test", dir_.Path() / "ui");
  }
  void Open() { Open(TestSettings(dir_.Path())); }

  Answer Call(const std::string &method, const std::string &target, const std::string &body = {},
              HttpHeaders headers = {}, const std::string &address = "10.0.0.1") {
    HttpRequest request;
    request.method = method;
    // Everything after the first '?' becomes the query; without a '?', substr up to npos keeps the
    // whole target as the path.
    std::size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    request.headers = std::move(headers);
    request.body = body;
    request.remote_address = address;
    HttpResponse response;
    server_->HandleRequest(request, response);
    Answer answer;
    answer.status = response.status;
    answer.headers = response.headers;
    if (response.reader) {
      char buffer[7000];
      // A streamed body is read in pieces of up to 7000 bytes until the reader returns kBodyEnd;
      // any other negative value throws, and the loop stops after a million pieces.
      for (int guard = 0; guard < 1000000; ++guard) {
        long n = response.reader(buffer, sizeof buffer);
        if (n == kBodyEnd) break;
        if (n < 0) throw std::runtime_error("stream broke");
        answer.body.append(buffer, std::size_t(n));
      }
    } else {
      answer.body = response.body;
    }
    // The prefix test lets types with parameters, such as a charset, still count as JSON.
    if (StartsWithJson(response.content_type)) answer.json = ParseObjectOrEmpty(answer.body);
    return answer;
  }
  Answer Post(const std::string &target, const std::string &body, HttpHeaders headers = {},
              const std::string &address = "10.0.0.1") {
    return Call("POST", target, body, std::move(headers), address);
  }
  static bool StartsWithJson(const std::string &type) { return type.rfind("application/json", 0) == 0; }

  zavora::test::TempDir dir_;
  // The fake clock's starting value; tests step it forward by adding to it.
  std::int64_t now_ = 1'800'000'000;
  std::string database_url_;  // PostgreSQL when set, else SQLite in dir_
  std::unique_ptr<CloudStore> store_;
  std::unique_ptr<CloudContext> context_;
  std::unique_ptr<CloudServer> server_;
};

// The entries of a folder (archives and any temporary beside them).
inline std::size_t FilesIn(const std::filesystem::path &folder) {
  // Counts only the folder's own entries, not those of subfolders; directory_iterator throws if
  // the folder does not exist.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace zavora::cloud::test
