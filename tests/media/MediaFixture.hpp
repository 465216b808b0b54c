/*
 * Test fixture that builds a TSharedMediaManager over a fresh temporary app folder and calls its
 * routes in process. Recreate replaces the manager and rebuilds routes_ from it, so a test can
 * restart it with other options over the same files. Call dispatches only paths under /api/media/.
 * When an answer hands back a file, Call reads that file's bytes into the body. Static helpers
 * write and read files and build content in which each offset can be told apart.
 */
#pragma once

#include "common/HttpMessage.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "common/Text.hpp"
#include "common/Url.hpp"
#include "media/TSharedMediaManager.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace zavora::test {

// A media manager over a fresh app folder, called directly the way the API
// server calls it.
class MediaFixture : public ::testing::Test {
 protected:
  MediaFixture() { Recreate(); }

  void Recreate(TSharedMediaManager::Options options = {}) {
    // The old manager is dropped before the new one is built over the same folder, and routes_ is
    // emptied before the new routes are added, so no route still points at the old manager.
    manager_.reset();
    manager_ = std::make_unique<TSharedMediaManager>(dir_.Path(), std::move(options));
    routes_ = RouteTable();
    manager_->AddRoutes(routes_);
  }

  struct Answer {
    bool taken = false;
    int status = 0;
    std::string content_type;
    std::string body;  // the text body, or the streamed file's bytes
    bool streamed = false;
    HttpResponse response;
    std::string Header(std::string_view name) const { return response.Header(name); }
    json::object Json() const { return ParseObjectOrEmpty(body); }
  };

  Answer Call(const std::string &method, const std::string &path, const std::string &query = {},
              const std::string &body = {}, const HttpHeaders &headers = {}) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    request.headers = headers;
    Answer answer;
    // Every path under the media folder is answered there, if only with its 404.
    answer.taken = StartsWith(path, "/api/media/");
    // Other paths are not dispatched, and the answer keeps the untouched response's status and
    // body.
    if (answer.taken) Dispatch(routes_, nullptr, request, answer.response);
    answer.status = answer.response.status;
    answer.content_type = answer.response.content_type;
    // A file answer is read with pread from file_offset for file_length bytes; a short read keeps
    // what arrived, and an error or zero-byte read leaves the body empty.
    if (answer.response.file.Valid()) {
      answer.streamed = true;
      answer.body.resize(answer.response.file_length);
      ssize_t n = ::pread(answer.response.file.Get(), answer.body.data(), answer.body.size(),
                          off_t(answer.response.file_offset));
      answer.body.resize(n > 0 ? size_t(n) : 0);
    } else {
      answer.body = answer.response.body;
    }
    return answer;
  }
  Answer Get(const std::string &path, const std::string &query = {}, const HttpHeaders &headers = {}) {
    return Call("GET", path, query, {}, headers);
  }
  Answer Post(const std::string &path, const std::string &body) { return Call("POST", path, {}, body); }

  std::filesystem::path MediaDir() const { return dir_.Path() / "data" / "media"; }
  std::filesystem::path IconDir() const { return dir_.Path() / "data" / "icon_cache"; }

  static void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Bytes 0, 1, 2, ... 255, 0, 1 ...: every offset of a file is recognisable.
  static std::string Pattern(std::size_t size, std::size_t from = 0) {
    // Each byte is (from + i) % 251, so Pattern(n, k) equals bytes k to k + n of a larger Pattern
    // started at 0, and a range test can build its expected slice directly.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = char((from + i) % 251);
    return bytes;
  }

  TempDir dir_;
  RouteTable routes_;
  std::unique_ptr<TSharedMediaManager> manager_;
};

}  // namespace zavora::test
